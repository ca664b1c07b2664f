/*
 * Supplies what a view kind does when it overrides nothing, along with path hashing and the shared
 * empty view. Sizing, placing and layout traits look for a sole content child and forward to it.
 * Failing that, sizing and placing use a vertical stack over the node's subviews, while the traits
 * return neutral values. Containers get their children through entries, which lets the description
 * append them to a list.
 */
#include "Platform/UI/Declarative/Core/AnyView.h"

#include "Platform/Foundation/Hasher.h"
#include "Platform/UI/Declarative/Core/Node.h"
#include "Platform/UI/Layout/StackLayouts.h"

namespace platform::ui::declarative {
namespace {

/// Shows nothing and takes no room in a container.
class EmptyView final : public ViewKind<EmptyView> {
public:
    std::string kindName() const override { return "EmptyView"; }
    // With nothing appended, entries returns an empty list and the container has no child to size
    // or space.
    void appendEntries(const AnyView&, const ChildPath&, std::vector<ChildEntry>&) const override {}
    friend bool operator==(const EmptyView&, const EmptyView&) { return true; }
};

// Several content children stand in an implicit vertical stack.
const VStackLayout implicitStack{};

// Returns null for no content child as well as for several, so callers must tell those cases apart
// themselves; children in other roles don't count.
Node* onlyContent(Node& node) {
    Node* only = nullptr;
    for (const auto& child : node.children()) {
        if (child->role() == Node::content) {
            if (only) {
                return nullptr;
            }
            only = child.get();
        }
    }
    return only;
}

} // namespace

std::size_t ChildPath::hashValue() const {
    // Starting from the length and mixing in the running seed makes the order of components
    // matter: a, b and b, a normally hash differently, while equal paths hash equally if their
    // components do.
    std::size_t seed = components.size();
    for (const auto& component : components) {
        seed ^= component.hashValue() + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}

std::string ChildPath::description() const {
    std::string text;
    for (const auto& component : components) {
        text += "/" + component.description();
    }
    // Components a and b give "/a/b"; a path without components gives "/".
    return text.empty() ? "/" : text;
}

AnyView::AnyView() {
    // Built once on first use and then shared, so isEqual on two default views ends at the pointer
    // comparison.
    static const auto empty = std::make_shared<const EmptyView>();
    description_ = empty;
}

std::vector<ChildEntry> AnyView::entries(const ChildPath& path) const {
    std::vector<ChildEntry> out;
    description_->appendEntries(*this, path, out);
    return out;
}

void ViewDescription::appendEntries(const AnyView& self, const ChildPath& path,
                                    std::vector<ChildEntry>& out) const {
    // The path goes in unchanged and without an explicit id; a kind that stands for several
    // children overrides this.
    out.push_back({path, self, std::nullopt});
}

EnvironmentValues ViewDescription::childEnvironment(Node&, const EnvironmentValues& inherited) const {
    return inherited;
}

void ViewDescription::update(ViewContext&) const {}

Size ViewDescription::sizeThatFits(Node& node, ProposedViewSize proposal) const {
    if (Node* only = onlyContent(node)) {
        return only->sizeThatFits(proposal);
    }
    auto subviews = node.subviews();
    if (subviews.empty()) {
        return {};
    }
    VStackLayout::Cache cache;
    return implicitStack.sizeThatFits(proposal, subviews, cache);
}

void ViewDescription::placeChildren(Node& node, Rect frame, ProposedViewSize proposal) const {
    if (Node* only = onlyContent(node)) {
        // Only the frame's origin is used: the child gets the incoming proposal, not the frame's
        // size.
        only->place(frame.origin, UnitPoint::topLeading(), proposal);
        return;
    }
    auto subviews = node.subviews();
    if (!subviews.empty()) {
        // This cache is separate from the one used in sizing, so placing relies on nothing
        // computed there.
        VStackLayout::Cache cache;
        implicitStack.placeSubviews(frame, proposal, subviews, cache);
    }
}

ViewSpacing ViewDescription::spacing(Node& node) const {
    Node* only = onlyContent(node);
    return only ? only->spacing() : ViewSpacing{};
}

// Two content children with priorities 1 and 2 give 0, not the higher one, because neither speaks
// for the group.
Float ViewDescription::layoutPriority(Node& node) const {
    Node* only = onlyContent(node);
    return only ? only->priority() : 0;
}

const Any* ViewDescription::layoutValue(Node& node, std::type_index key) const {
    Node* only = onlyContent(node);
    // The pointer is borrowed from the child; null means no value, or no sole content child to
    // ask.
    return only ? only->layoutValue(key) : nullptr;
}

std::shared_ptr<const std::vector<ViewDimensions::Override>>
ViewDescription::guideOverrides(Node& node) const {
    Node* only = onlyContent(node);
    return only ? only->guideOverrides() : nullptr;
}

void ViewDescription::record(Node&, RenderTraits&) const {}
void ViewDescription::unmount(Node&) const {}
std::optional<PlatformContainer> ViewDescription::platformContainer(Node&) const {
    return std::nullopt;
}
bool ViewDescription::performPrimaryAction(Node&) const {
    return false;
}

} // namespace platform::ui::declarative
