/*
 * Adapts a layout algorithm to the node tree, and builds the vertical, horizontal and depth stacks
 * on that one adapter. The content is wrapped in a Group, whose entries become the node's
 * children; sizing, placing and spacing then hand those children to the layout as subviews. These
 * three calls share one cache kept in the node's storage, so what the layout stores while
 * measuring is there when it places. Horizontal and vertical stacks also tell their children the
 * stack's axis through the environment.
 */
#pragma once

#include "Platform/Foundation/TypeName.h"
#include "Platform/UI/Declarative/Core/EnvironmentKeys.h"
#include "Platform/UI/Declarative/Core/Node.h"
#include "Platform/UI/Declarative/Views/Lists.h"
#include "Platform/UI/Layout/AnyLayout.h"
#include "Platform/UI/Layout/StackLayouts.h"

#include <string>
#include <utility>
#include <vector>

namespace platform::ui::declarative {

namespace detail {
template <typename L>
std::string layoutName() {
    if constexpr (std::is_same_v<L, VStackLayout>) {
        return "VStack";
    } else if constexpr (std::is_same_v<L, HStackLayout>) {
        return "HStack";
    } else if constexpr (std::is_same_v<L, ZStackLayout>) {
        return "ZStack";
    } else if constexpr (std::is_same_v<L, AnyLayout>) {
        return "AnyLayout";
    } else {
        return platform::typeName<L>();
    }
}
} // namespace detail

/// A container laid out by `L`: its content's children are its subviews, each a node of its own.
/// The layout's cache lives in the node; it is brought up to date (`updateCache`) in the first
/// layout call of a pass after the children or the layout changed.
template <Layout L>
class LayoutView final : public ViewKind<LayoutView<L>> {
public:
    LayoutView(L layout, AnyView content) : layout(std::move(layout)), content(std::move(content)) {}
    L layout;
    AnyView content;

    struct Storage {
        std::optional<typename L::Cache> cache;
        // The addresses are kept only to be compared with the current children and are not
        // dereferenced.
        std::vector<const Node*> children;
        const LayoutView* layoutOfCache = nullptr;
        std::uint64_t checkedPass = 0;
        // The environment last received and the one derived from it, kept as a pair so that an
        // unchanged input gives back the same derived value.
        EnvironmentValues inherited;
        EnvironmentValues given;
    };

    std::string kindName() const override { return detail::layoutName<L>(); }
    void update(ViewContext& context) const override { context.addContent(content); }

    EnvironmentValues childEnvironment(Node& node, const EnvironmentValues& inherited) const override {
        constexpr bool isH = std::is_same_v<L, HStackLayout>, isV = std::is_same_v<L, VStackLayout>;
        if constexpr (isH || isV) {
            auto& s = node.storage<Storage>();
            // Setting the axis anew on each call would give the children a new environment each
            // time, so it is done only when the inherited one differs. The second test covers the
            // first call, when the stored inherited value is still the default and could match an
            // incoming default, leaving the axis unset.
            if (!s.inherited.isIdentical(inherited) || s.given.isIdentical(EnvironmentValues())) {
                s.inherited = inherited;
                s.given = inherited.setting<StackAxisKey>(isH ? Axis::horizontal : Axis::vertical);
            }
            return s.given;
        } else {
            return inherited;
        }
    }

    Size sizeThatFits(Node& node, ProposedViewSize proposal) const override {
        auto subviews = node.subviews();
        // The subviews are a named local because the layout and the cache check both use them; the
        // cache is passed by reference, so the layout can write to it.
        return layout.sizeThatFits(proposal, subviews, cache(node, subviews));
    }
    void placeChildren(Node& node, Rect frame, ProposedViewSize proposal) const override {
        auto subviews = node.subviews();
        layout.placeSubviews(frame, proposal, subviews, cache(node, subviews));
    }
    ViewSpacing spacing(Node& node) const override {
        auto subviews = node.subviews();
        return layoutSpacing(layout, subviews, cache(node, subviews));
    }
    // The container answers with neutral values here and in the next two methods, and does not
    // pass on those of its children.
    Float layoutPriority(Node&) const override { return 0; }
    const Any* layoutValue(Node&, std::type_index) const override { return nullptr; }
    std::shared_ptr<const std::vector<ViewDimensions::Override>> guideOverrides(Node&) const override {
        return nullptr;
    }

    friend bool operator==(const LayoutView& a, const LayoutView& b) {
        // A layout type without operator== makes two views compare unequal, even when their
        // content is equal, as no sameness can be shown.
        if constexpr (requires(const L& l) { l == l; }) {
            return a.layout == b.layout && a.content.isEqual(b.content);
        } else {
            return false;
        }
    }

private:
    typename L::Cache& cache(Node& node, const LayoutSubviews& subviews) const {
        auto& s = node.storage<Storage>();
        // The check runs once per layout pass: if sizing, spacing and placing all happen in one
        // pass, the first call does it and the others return the cache at once. A child change
        // within the pass is therefore picked up in the next one. The test for a missing cache
        // covers a first call whose pass number equals the initial 0.
        if (s.checkedPass != node.graph().layoutPass() || !s.cache) {
            s.checkedPass = node.graph().layoutPass();
            if (!s.cache) {
                s.cache = makeLayoutCache(layout, subviews);
                s.layoutOfCache = this;
                // An empty cache type has nothing to update, so the branch below, which collects
                // and compares the children, is compiled out for it.
                s.children = currentChildren(node);
            } else if constexpr (!std::is_empty_v<typename L::Cache>) {
                auto children = currentChildren(node);
                // Order counts in this comparison, so children {a, b} becoming {b, a} update the
                // cache just as an insertion or removal does. The layout is compared by the
                // address of its view description, so a new description triggers an update even if
                // its layout has equal values.
                if (children != s.children || s.layoutOfCache != this) {
                    updateLayoutCache(layout, *s.cache, subviews);
                    s.children = std::move(children);
                    s.layoutOfCache = this;
                }
            }
        }
        return *s.cache;
    }
    static std::vector<const Node*> currentChildren(Node& node) {
        std::vector<const Node*> result;
        for (const auto& child : node.children()) {
            result.push_back(child.get());
        }
        return result;
    }
};

/// A container laid out by any layout.
template <Layout L>
AnyView layoutView(L layout, std::vector<AnyView> content) {
    // As the Group dissolves into its entries, a Group or ForEach nested in the content adds its
    // views as direct children of this container.
    return makeView<LayoutView<L>>(std::move(layout), Group(std::move(content)));
}

inline AnyView VStack(VStackLayout layout, std::vector<AnyView> content) {
    return layoutView(layout, std::move(content));
}
inline AnyView VStack(std::vector<AnyView> content) {
    return VStack(VStackLayout{}, std::move(content));
}
inline AnyView HStack(HStackLayout layout, std::vector<AnyView> content) {
    return layoutView(layout, std::move(content));
}
inline AnyView HStack(std::vector<AnyView> content) {
    return HStack(HStackLayout{}, std::move(content));
}
inline AnyView ZStack(ZStackLayout layout, std::vector<AnyView> content) {
    return layoutView(layout, std::move(content));
}
inline AnyView ZStack(std::vector<AnyView> content) {
    return ZStack(ZStackLayout{}, std::move(content));
}

} // namespace platform::ui::declarative
