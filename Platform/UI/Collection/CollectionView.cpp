/*
 * Keeps a map from index path to item, filled from the data source, and a layout base that stores
 * one frame per path. Both reload methods go through fetch for each item and prepare the layout
 * afterwards. Items point back to their view weakly, so the view owns the items without a
 * reference cycle. A preferred size reaches the layout by way of an invalidation context, which
 * overwrites the stored frame.
 */
#include "Platform/UI/Collection/CollectionView.h"

#include "Platform/UI/Application/MainThread.h"

namespace platform::ui {

// Each call builds a new object from the stored frame, so resizing the result changes nothing in
// the layout until the frame is set again.
std::shared_ptr<CollectionViewLayoutAttributes>
CollectionViewLayout::layoutAttributesForItem(IndexPath indexPath) const {
    auto found = frames_.find(indexPath);
    return found == frames_.end()
               ? nullptr
               : std::make_shared<CollectionViewLayoutAttributes>(indexPath, found->second);
}

std::shared_ptr<CollectionViewLayoutInvalidationContext>
CollectionViewLayout::invalidationContextForPreferredLayoutAttributes(
    std::shared_ptr<CollectionViewLayoutAttributes> preferred,
    std::shared_ptr<CollectionViewLayoutAttributes> original) {
    return std::make_shared<CollectionViewLayoutInvalidationContext>(
        CollectionViewLayoutInvalidationContext{std::move(preferred), std::move(original)});
}

void CollectionViewLayout::invalidateLayout(
    std::shared_ptr<CollectionViewLayoutInvalidationContext> context) {
    // A null context, or one without preferred attributes, changes no frame but is still recorded
    // below.
    if (context && context->preferred) {
        setFrame(context->preferred->indexPath, context->preferred->frame);
    }
    invalidations_.push_back(std::move(context));
}

void CollectionView::fetch(IndexPath indexPath) {
    auto source = dataSource.lock();
    if (!source) {
        return;
    }
    auto item = source->itemForRepresentedObjectAt(*this, indexPath);
    // An item the source no longer supplies must leave the map, or lookups would go on returning
    // the old one.
    if (!item) {
        visibleItems_.erase(indexPath);
        return;
    }
    // shared_from_this needs the view to be owned by a shared_ptr already; otherwise it throws.
    item->collectionView_ = std::static_pointer_cast<CollectionView>(shared_from_this());
    visibleItems_[indexPath] = std::move(item);
}

void CollectionView::reloadData() {
    preconditionMainThread();
    // Cleared before the source is checked, so a view whose source is gone ends up empty.
    visibleItems_.clear();
    auto source = dataSource.lock();
    if (!source) {
        return;
    }
    // With a limit of 1000, a source of 3 items gives paths {0, 0} to {0, 2}, and one of 5000
    // stops at {0, 999}.
    const std::size_t count = std::min(visibleItemCount, source->numberOfItemsInSection(*this, 0));
    for (std::size_t i = 0; i < count; ++i) {
        fetch({0, i});
    }
    if (collectionViewLayout) {
        collectionViewLayout->prepare();
    }
}

void CollectionView::reloadItems(const std::set<IndexPath>& indexPaths) {
    preconditionMainThread();
    reloads_.push_back(indexPaths);
    for (const auto& indexPath : indexPaths) {
        fetch(indexPath);
    }
    if (collectionViewLayout) {
        collectionViewLayout->prepare();
    }
}

std::set<IndexPath> CollectionView::indexPathsForVisibleItems() const {
    std::set<IndexPath> paths;
    for (const auto& [path, item] : visibleItems_) {
        paths.insert(path);
    }
    return paths;
}

std::shared_ptr<CollectionViewItem> CollectionView::item(IndexPath indexPath) const {
    auto found = visibleItems_.find(indexPath);
    return found == visibleItems_.end() ? nullptr : found->second;
}

std::optional<IndexPath> CollectionView::indexPath(const CollectionViewItem& item) const {
    for (const auto& [path, visible] : visibleItems_) {
        // Compares identity, not content: an item made by makeItem but not kept in the map has no
        // path.
        if (visible.get() == &item) {
            return path;
        }
    }
    return std::nullopt;
}

std::shared_ptr<CollectionViewLayoutAttributes>
CollectionView::layoutAttributesForItem(IndexPath indexPath) const {
    return collectionViewLayout ? collectionViewLayout->layoutAttributesForItem(indexPath) : nullptr;
}

void CollectionView::registerItem(std::string identifier,
                                  std::function<std::shared_ptr<CollectionViewItem>()> make) {
    // Registering an identifier again replaces its earlier factory.
    registrations_[std::move(identifier)] = std::move(make);
}

std::shared_ptr<CollectionViewItem> CollectionView::makeItem(const std::string& identifier,
                                                             IndexPath indexPath) {
    (void)indexPath;
    auto found = registrations_.find(identifier);
    if (found == registrations_.end()) {
        return nullptr;
    }
    auto item = found->second();
    if (item) {
        item->collectionView_ = std::static_pointer_cast<CollectionView>(shared_from_this());
    }
    return item;
}

} // namespace platform::ui
