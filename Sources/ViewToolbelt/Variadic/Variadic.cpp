/*
 * Splits a view into its children, lets a callback rearrange them and splices the result into the
 * surrounding container. Building the view only stores the input and the callback; the split
 * happens when the processor is asked for its entries. Each child is handed out wrapped with an id
 * made from its path, and that id joins the path again when the wrapper is asked for entries. The
 * remaining functions are layers over this one mechanism.
 */
#include "ViewToolbelt/Variadic/Variadic.h"

#include "Platform/UI/Application/MainThread.h"

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;

/// Shows one child in place: the child's id joins the path of what it shows, so that it keeps its
/// node wherever the output puts it.
class ChildView final : public ui::ViewKind<ChildView> {
public:
    ChildView(platform::Any id, AnyView view) : id(std::move(id)), view(std::move(view)) {}
    platform::Any id;
    AnyView view;

    std::string kindName() const override { return "VariadicChild"; }
    void appendEntries(const AnyView&, const ui::ChildPath& path,
                       std::vector<ui::ChildEntry>& out) const override {
        // Only the path changes: the wrapped view still appends its own entries, so the wrapper
        // adds none itself.
        view.description().appendEntries(view, path.appending(platform::Any(ui::ExplicitMark{id})), out);
    }
    friend bool operator==(const ChildView& a, const ChildView& b) {
        return a.id == b.id && a.view.isEqual(b.view);
    }
};

/// The root `Variadic` places over its input: its output is spliced into the enclosing list.
class VariadicViewProcessor final : public ui::ViewKind<VariadicViewProcessor> {
public:
    VariadicViewProcessor(AnyView input, std::function<AnyView(const VariadicChildren&)> body)
        : input(std::move(input)), _body(std::move(body)) {}
    AnyView input;
    std::function<AnyView(const VariadicChildren&)> _body;

    std::string kindName() const override { return "Variadic"; }
    void appendEntries(const AnyView&, const ui::ChildPath& path,
                       std::vector<ui::ChildEntry>& out) const override {
        // No result is kept, so each call splits the input and runs the callback again. An empty
        // callback throws `std::bad_function_call` here.
        const AnyView output = _body(VariadicChildren::of(input));
        output.description().appendEntries(output, path, out);
    }
};

} // namespace

VariadicChildren VariadicChildren::of(const AnyView& content) {
    std::vector<VariadicChild> children;
    for (auto& entry : content.entries()) {
        // The record and its wrapper share this id, so the id a caller reads is the one the child
        // is placed under.
        platform::Any id(entry.path);
        children.push_back({id, ui::makeView<ChildView>(id, std::move(entry.view))});
    }
    return VariadicChildren(std::move(children));
}

AnyView Variadic(AnyView input, std::function<AnyView(const VariadicChildren&)> outputProvider) {
    return ui::makeView<VariadicViewProcessor>(std::move(input), std::move(outputProvider));
}

AnyView VariadicMultiViewRoot::body(const VariadicChildren& children) const {
    platform::ui::preconditionMainThread();
    return content(children);
}

AnyView VariadicTree(std::shared_ptr<const VariadicMultiViewRoot> root, AnyView content) {
    // The captured pointer keeps the root alive as long as the view. It is called without a check,
    // so it must not be null.
    return Variadic(std::move(content),
                    [root](const VariadicChildren& children) { return root->body(children); });
}

AnyView ChildrenCountReader(const std::function<AnyView()>& content,
                            std::function<AnyView(const VariadicChildren&, int)> withChildrenCount) {
    // `content` is called once, right here, not each time the children are read.
    return Variadic(
        content(), [withChildrenCount = std::move(withChildrenCount)](const VariadicChildren& children) {
            return withChildrenCount(
                children, static_cast<int>(children.distance(children.startIndex(), children.endIndex())));
        });
}

AnyView EmptyConditionalContent(AnyView content, std::function<AnyView(const VariadicChildren&)> nonEmpty,
                                AnyView empty) {
    return ChildrenCountReader([content] { return content; },
                               [nonEmpty = std::move(nonEmpty),
                                empty = std::move(empty)](const VariadicChildren& children, int count) {
                                   // `nonEmpty` is not called for a count of 0, so it can rely on
                                   // having a first child.
                                   return count < 1 ? ui::either(false, AnyView(), empty)
                                                    : ui::either(true, nonEmpty(children), AnyView());
                               });
}

} // namespace vtr
