/*
 * Turns grouped, repeated, conditional and closure-built views into a flat list of child entries.
 * Group, ForEach and either add no entry of their own: their appendEntries calls that of the views
 * they hold with a longer path, so nested ones dissolve into the same output list. The path
 * carries the position, row id or branch passed on the way down. A ViewBody ends that descent by
 * adding one entry for itself, and its closure runs later, in update.
 */
#include "Platform/UI/Declarative/Views/Lists.h"

#include "Platform/UI/Declarative/Core/Node.h"
#include "Platform/UI/Declarative/Views/CustomView.h"

namespace platform::ui::declarative {
namespace {

class TupleView final : public ViewKind<TupleView> {
public:
    explicit TupleView(std::vector<AnyView> views) : views(std::move(views)) {}
    std::vector<AnyView> views;

    std::string kindName() const override { return "Group"; }
    void appendEntries(const AnyView&, const ChildPath& path, std::vector<ChildEntry>& out) const override {
        // For Group({a, Group({b, c})}) the path grows by 0 for a, by 1 then 0 for b, and by 1
        // then 1 for c. An empty group appends nothing.
        for (std::size_t i = 0; i < views.size(); ++i) {
            views[i].description().appendEntries(views[i], path.appending(Any(i)), out);
        }
    }
    friend bool operator==(const TupleView& a, const TupleView& b) {
        // The sizes must be compared first: this form of std::equal is given no end for b and
        // would read past a shorter vector.
        return a.views.size() == b.views.size() &&
               std::equal(a.views.begin(), a.views.end(), b.views.begin(),
                          [](const AnyView& x, const AnyView& y) { return x.isEqual(y); });
    }
};

class ForEachView final : public ViewKind<ForEachView> {
public:
    explicit ForEachView(std::vector<std::pair<Any, AnyView>> rows) : rows(std::move(rows)) {}
    std::vector<std::pair<Any, AnyView>> rows;

    std::string kindName() const override { return "ForEach"; }
    void appendEntries(const AnyView&, const ChildPath& path, std::vector<ChildEntry>& out) const override {
        for (const auto& [id, row] : rows) {
            const std::size_t first = out.size();
            // The path takes the row's id, not its index, so a row that moves keeps its path.
            row.description().appendEntries(row, path.appending(Any(ExplicitMark{id})), out);
            // A row may append several entries or none. With 2 entries already in out and 2 added
            // by the row, indexes 2 and 3 are visited. An id that is already set, as by a ForEach
            // nested in the row, is kept, so the innermost one wins.
            for (std::size_t i = first; i < out.size(); ++i) {
                if (!out[i].explicitID) {
                    out[i].explicitID = id;
                }
            }
        }
    }
    friend bool operator==(const ForEachView& a, const ForEachView& b) {
        return a.rows.size() == b.rows.size() &&
               std::equal(a.rows.begin(), a.rows.end(), b.rows.begin(), [](const auto& x, const auto& y) {
                   return x.first == y.first && x.second.isEqual(y.second);
               });
    }
};

class EitherView final : public ViewKind<EitherView> {
public:
    EitherView(bool first, AnyView view) : first(first), view(std::move(view)) {}
    bool first;
    AnyView view;

    std::string kindName() const override { return "either"; }
    void appendEntries(const AnyView&, const ChildPath& path, std::vector<ChildEntry>& out) const override {
        // The flag is part of the path, so the same view gets different paths in the two branches.
        view.description().appendEntries(view, path.appending(Any(BranchMark{first})), out);
    }
    friend bool operator==(const EitherView& a, const EitherView& b) {
        return a.first == b.first && a.view.isEqual(b.view);
    }
};

class ClosureView final : public ViewKind<ClosureView> {
public:
    ClosureView(std::string name, std::function<AnyView(ViewContext&)> body)
        : name(std::move(name)), body(std::move(body)) {}
    std::string name;
    std::function<AnyView(ViewContext&)> body;

    std::string kindName() const override { return name; }
    void appendEntries(const AnyView& self, const ChildPath& path,
                       std::vector<ChildEntry>& out) const override {
        out.push_back({path.appending(Any(name)), self, std::nullopt});
    }
    void update(ViewContext& context) const override { context.addContent(body(context)); }
};

} // namespace

AnyView Group(std::vector<AnyView> views) {
    return makeView<TupleView>(std::move(views));
}
AnyView ForEach(std::vector<std::pair<Any, AnyView>> rows) {
    return makeView<ForEachView>(std::move(rows));
}
AnyView either(bool condition, AnyView first, AnyView second) {
    // Both views are built by the caller, but only the chosen one is moved into the result.
    return makeView<EitherView>(condition, condition ? std::move(first) : std::move(second));
}
AnyView ViewBody(std::string name, std::function<AnyView(ViewContext&)> body) {
    return makeView<ClosureView>(std::move(name), std::move(body));
}

} // namespace platform::ui::declarative
