/*
 * Hosts configurable content in list cells and supplementary views, and corrects an item's height
 * when its content outgrows or underfills it. Assigning a configuration first tries to update the
 * present content, and only then builds and pins new content. After layout, a cell whose height
 * has changed asks for its own reconfiguration, which has the data source configure the item again
 * and the layout take its preferred height. A flag attached to the collection view is raised for
 * that time, so item providers can tell this from ordinary requests.
 */
#include "AppKitToolbelt/CollectionViewCells.h"

#include <cmath>

namespace vtr {

using platform::ui::CollectionView;
using platform::ui::CollectionViewLayoutAttributes;
using platform::ui::IndexPath;
using platform::ui::LayoutConstraint;
using platform::ui::View;

namespace {

// Pins `content` to `container` on the leading, trailing and top sides, and on the bottom one point
// below required, so that a content height the container cannot take gives way.
void pin(View& content, const View& container) {
    using Attribute = LayoutConstraint::Attribute;
    // Otherwise the view's autoresizing mask would be turned into constraints that compete with
    // the four added here.
    content.translatesAutoresizingMaskIntoConstraints = false;
    for (Attribute attribute : {Attribute::leading, Attribute::trailing, Attribute::top, Attribute::bottom}) {
        LayoutConstraint constraint;
        constraint.firstAttribute = attribute;
        constraint.secondItem = &container;
        constraint.secondAttribute = attribute;
        constraint.priority = attribute == Attribute::bottom ? 999 : 1000;
        content.addConstraint(constraint);
    }
}

using ReconfiguringFlag =
    AssociatedObjectSendableWrapper<bool, CollectionViewIsReconfiguringItemsAssociatedObjectKey>;

} // namespace

void PlatformAgnosticCollectionViewCell::removeContent() {
    if (contentView_) {
        // Undoes both links made by the set-up, controller to parent and view to superview.
        // Without content it does nothing.
        contentView_->removeFromParent();
        contentView_->view()->removeFromSuperview();
    }
    contentView_.reset();
}

void PlatformAgnosticCollectionViewCell::setUpContentView(const ContentConfiguration& configuration) {
    contentView_ = configuration.makeContentView();
    addChild(contentView_);
    view()->addSubview(contentView_->view());
    // Pinning ties the content's view to the item's view, so it follows the step that puts one
    // inside the other.
    pin(*contentView_->view(), *view());
}

void PlatformAgnosticCollectionViewCell::setContentConfiguration(
    std::shared_ptr<const ContentConfiguration> configuration) {
    // Stored before it is applied, so later size questions go to the new configuration even when
    // the old content is kept.
    configuration_ = std::move(configuration);
    if (!configuration_) {
        removeContent();
        return;
    }
    // False from the update means content of another kind, which is then replaced; a first
    // assignment has no content and skips the update.
    if (contentView_ && configuration_->updateContentView(*contentView_)) {
        return;
    }
    removeContent();
    setUpContentView(*configuration_);
}

void PlatformAgnosticCollectionViewCell::setConfigurationUpdateHandler(UpdateHandler handler) {
    updateHandler_ = std::move(handler);
    // An empty handler clears the old one without a call.
    if (updateHandler_) {
        updateHandler_(*this, configurationState());
    }
}

std::shared_ptr<CollectionViewLayoutAttributes>
PlatformAgnosticCollectionViewCell::preferredLayoutAttributesFitting(
    std::shared_ptr<CollectionViewLayoutAttributes> attributes) {
    auto answer = CollectionViewItem::preferredLayoutAttributesFitting(attributes);
    if (configuration_ && contentView_ && answer) {
        // The base class's answer stands unless the configuration names a size of its own.
        if (auto size = configuration_->sizeThatFits(attributes->size(), *contentView_)) {
            answer->setSize(*size);
        }
    }
    return answer;
}

void PlatformAgnosticCollectionViewCell::viewDidLoad() {
    CollectionViewItem::viewDidLoad();
    view()->canDrawSubviewsIntoLayer = true;
}

void PlatformAgnosticCollectionViewCell::viewDidLayout() {
    CollectionViewItem::viewDidLayout();
    // Zero without content, so removing the content also counts as a change of height.
    const platform::ui::Float height = contentView_ ? contentView_->view()->bounds().size.height : 0;
    // This comparison keeps a steady height from asking for reconfiguration on every pass. If the
    // last pass saw 40, this one sees 60 and the layout still holds 40, the gap of 20 triggers it;
    // a layout height of 59.5 would be left alone.
    if (height != previousContentHeight) {
        auto collection = collectionView();
        auto path = collection ? collection->indexPath(*this) : std::nullopt;
        if (path) {
            auto attributes = collection->layoutAttributesForItem(*path);
            if (attributes && std::abs(attributes->size().height - height) > 1) {
                reconfigureItems(collection, {*path});
            }
        }
    }
    previousContentHeight = height;
}

PlatformAgnosticCollectionSupplementaryView::PlatformAgnosticCollectionSupplementaryView(
    platform::ui::Rect frame)
    : View(frame) {
    canDrawSubviewsIntoLayer = true;
}

void PlatformAgnosticCollectionSupplementaryView::setUpContentView(
    const ContentConfiguration& configuration) {
    contentView_ = configuration.makeContentView();
    addSubview(contentView_);
    pin(*contentView_, *this);
}

void PlatformAgnosticCollectionSupplementaryView::setContentConfiguration(
    std::shared_ptr<const ContentConfiguration> configuration) {
    configuration_ = std::move(configuration);
    // A null configuration skips the update, so the old content is removed below and nothing takes
    // its place.
    if (configuration_ && contentView_ && configuration_->updateContentView(*contentView_)) {
        return;
    }
    if (contentView_) {
        contentView_->removeFromSuperview();
        contentView_.reset();
    }
    if (configuration_) {
        setUpContentView(*configuration_);
    }
}

std::shared_ptr<CollectionViewLayoutAttributes>
PlatformAgnosticCollectionSupplementaryView::preferredLayoutAttributesFitting(
    std::shared_ptr<CollectionViewLayoutAttributes> attributes) {
    if (configuration_ && contentView_ && attributes) {
        // Unlike the cell's version there is no base answer to start from: the given attributes
        // are returned, unchanged when there is no content or no preferred size.
        if (auto size = configuration_->sizeThatFits(attributes->size(), *contentView_)) {
            attributes->setSize(*size);
        }
    }
    return attributes;
}

bool isReconfiguringItems(const std::shared_ptr<CollectionView>& collectionView) {
    // A collection view that was never reconfigured has no flag, which reads as false.
    return ReconfiguringFlag(collectionView, {}).associatedObject().value_or(false);
}

void reconfigureItems(const std::shared_ptr<CollectionView>& collectionView,
                      const std::vector<IndexPath>& indexPaths) {
    auto source = collectionView->dataSource.lock();
    // Leaves before the flag is raised, so an early return cannot leave it set.
    if (indexPaths.empty() || !source) {
        return;
    }
    ReconfiguringFlag flag(collectionView, {});
    // Must precede the data source calls, during which item providers look at it.
    flag.setAssociatedObject(true);

    const auto visible = collectionView->indexPathsForVisibleItems();
    std::vector<IndexPath> kept;
    // Keeps the caller's order, and a path given twice is configured twice.
    for (const auto& path : indexPaths) {
        if (visible.contains(path)) {
            kept.push_back(path);
        }
    }
    // The returned item is dropped; the call is made for the configuring that the data source does
    // on the way.
    for (const auto& path : kept) {
        (void)source->itemForRepresentedObjectAt(*collectionView, path);
    }

    const auto& layout = collectionView->collectionViewLayout;
    if (std::dynamic_pointer_cast<platform::ui::CollectionViewCompositionalLayout>(layout)) {
        const auto before = layout->collectionViewContentSize().height;
        collectionView->reloadItems({});
        const auto after = layout->collectionViewContentSize().height;
        // Shrinking from 1000 to 850 passes this test and reloads again; shrinking to exactly 900
        // does not.
        if (after < before - 100) {
            collectionView->reloadItems({});
        }
    } else if (layout) {
        for (const auto& path : kept) {
            auto item = collectionView->item(path);
            auto current = collectionView->layoutAttributesForItem(path);
            if (!item || !current) {
                continue;
            }
            // A copy, because fitting may resize its argument in place and the comparison below
            // needs the current height intact.
            auto proposed = std::make_shared<CollectionViewLayoutAttributes>(*current);
            auto preferred = item->preferredLayoutAttributesFitting(proposed);
            // Any difference in height counts here, without the one-point tolerance of the cell's
            // layout check; a change in width alone does not.
            if (preferred && preferred->size().height != current->size().height) {
                layout->invalidateLayout(
                    layout->invalidationContextForPreferredLayoutAttributes(preferred, current));
            }
        }
    }
    // Lowered only after the layout work, so items requested during the reloads see the flag too.
    flag.setAssociatedObject(false);
}

} // namespace vtr
