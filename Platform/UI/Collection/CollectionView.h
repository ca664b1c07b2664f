#pragma once

#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Views/View.h"
#include "Platform/UI/Views/ViewController.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform::ui {

class CollectionView;

/// An item's place: its section and its index in the section.
struct IndexPath {
    std::size_t section = 0;
    std::size_t item = 0;
    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};

/// Where the layout puts one item. A reference type: an item may resize the attributes it is given.
class CollectionViewLayoutAttributes {
public:
    CollectionViewLayoutAttributes(IndexPath indexPath, Rect frame) : indexPath(indexPath), frame(frame) {}
    IndexPath indexPath;
    Rect frame;
    Size size() const { return frame.size; }
    void setSize(Size size) { frame.size = size; }
};

/// What a layout must redo because an item prefers other attributes.
struct CollectionViewLayoutInvalidationContext {
    std::shared_ptr<CollectionViewLayoutAttributes> preferred;
    std::shared_ptr<CollectionViewLayoutAttributes> original;
};

/// Places a collection view's items.
class CollectionViewLayout {
public:
    virtual ~CollectionViewLayout() = default;

    /// The attributes of the item at `indexPath`, or none when the layout has no such item.
    virtual std::shared_ptr<CollectionViewLayoutAttributes>
    layoutAttributesForItem(IndexPath indexPath) const;
    /// The size of everything laid out.
    virtual Size collectionViewContentSize() const { return {}; }
    /// Lays out anew; the collection view calls it when items are reloaded.
    virtual void prepare() {}
    virtual std::shared_ptr<CollectionViewLayoutInvalidationContext>
    invalidationContextForPreferredLayoutAttributes(std::shared_ptr<CollectionViewLayoutAttributes> preferred,
                                                    std::shared_ptr<CollectionViewLayoutAttributes> original);
    virtual void invalidateLayout(std::shared_ptr<CollectionViewLayoutInvalidationContext> context);

    /// Sets the frame the layout gives the item at `indexPath`.
    void setFrame(IndexPath indexPath, Rect frame) { frames_[indexPath] = frame; }
    /// The invalidations asked of the layout, in order.
    const std::vector<std::shared_ptr<CollectionViewLayoutInvalidationContext>>& invalidations() const {
        return invalidations_;
    }

private:
    std::map<IndexPath, Rect> frames_;
    std::vector<std::shared_ptr<CollectionViewLayoutInvalidationContext>> invalidations_;
};

/// A layout that sizes items itself. Its content height is scripted: each `prepare` takes the next
/// height of the script, and the last one stays.
class CollectionViewCompositionalLayout : public CollectionViewLayout {
public:
    explicit CollectionViewCompositionalLayout(std::deque<Float> contentHeights = {0})
        : heights_(std::move(contentHeights)) {}

    Size collectionViewContentSize() const override { return {0, heights_.empty() ? 0 : heights_.front()}; }
    void prepare() override {
        if (heights_.size() > 1) {
            heights_.pop_front();
        }
    }

private:
    std::deque<Float> heights_;
};

/// A layout of rows of items whose frames are set.
class CollectionViewFlowLayout : public CollectionViewLayout {};

/// One item of a collection view: a view controller with a selection state.
class CollectionViewItem : public ViewController {
public:
    bool isSelected = false;
    std::shared_ptr<CollectionView> collectionView() const { return collectionView_.lock(); }

    /// The attributes the item wants, given those the layout proposes; by default the proposed ones.
    virtual std::shared_ptr<CollectionViewLayoutAttributes>
    preferredLayoutAttributesFitting(std::shared_ptr<CollectionViewLayoutAttributes> attributes) {
        return attributes;
    }

private:
    friend class CollectionView;
    std::weak_ptr<CollectionView> collectionView_;
};

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual std::size_t numberOfItemsInSection(CollectionView& collectionView, std::size_t section) = 0;
    /// The item for `indexPath`, configured for its data.
    virtual std::shared_ptr<CollectionViewItem> itemForRepresentedObjectAt(CollectionView& collectionView,
                                                                           IndexPath indexPath) = 0;
};

/// A scrolling list of items in one section. The data source makes the items; those on screen (the
/// first `visibleItemCount`) are kept and can be found by path and back. Made with make_shared; main
/// thread only.
class CollectionView : public View {
public:
    using View::View;

    std::weak_ptr<CollectionViewDataSource> dataSource;
    std::shared_ptr<CollectionViewLayout> collectionViewLayout;
    /// How many items fit on screen.
    std::size_t visibleItemCount = 1000;

    /// Asks the data source for the items on screen anew.
    void reloadData();
    /// Fetches the items at `indexPaths` anew and lets the layout prepare again.
    void reloadItems(const std::set<IndexPath>& indexPaths);

    std::set<IndexPath> indexPathsForVisibleItems() const;
    std::shared_ptr<CollectionViewItem> item(IndexPath indexPath) const;
    std::optional<IndexPath> indexPath(const CollectionViewItem& item) const;
    std::shared_ptr<CollectionViewLayoutAttributes> layoutAttributesForItem(IndexPath indexPath) const;

    /// Registers how to make items under `identifier`.
    void registerItem(std::string identifier, std::function<std::shared_ptr<CollectionViewItem>()> make);
    /// A new item of the kind registered under `identifier`, or none when nothing is registered.
    std::shared_ptr<CollectionViewItem> makeItem(const std::string& identifier, IndexPath indexPath);

    /// Every `reloadItems` call's paths, in order.
    const std::vector<std::set<IndexPath>>& reloads() const { return reloads_; }

private:
    void fetch(IndexPath indexPath);

    std::map<IndexPath, std::shared_ptr<CollectionViewItem>> visibleItems_;
    std::map<std::string, std::function<std::shared_ptr<CollectionViewItem>()>> registrations_;
    std::vector<std::set<IndexPath>> reloads_;
};

} // namespace platform::ui
