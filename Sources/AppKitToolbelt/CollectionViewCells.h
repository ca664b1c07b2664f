#pragma once

#include "CoreToolbelt/AssociatedObject.h"

#include "Platform/Foundation/UUID.h"
#include "Platform/UI/Collection/CollectionView.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vtr {

/// Content of a cell or supplementary view, the way the other platform configures them: it makes
/// its content (`ViewType`: a view controller for cells, a view for supplementary views), updates
/// content it made earlier in place when it can, and says how big that content wants to be.
template <typename ViewT>
class PlatformAgnosticContentConfigurationType {
public:
    using ViewType = ViewT;
    virtual ~PlatformAgnosticContentConfigurationType() = default;

    virtual std::shared_ptr<ViewType> makeContentView() const = 0;
    /// Updates `content`; false when it cannot (content of another kind), so that new content is made.
    virtual bool updateContentView(ViewType& content) const = 0;
    /// The content's preferred size for `proposal`, or none.
    virtual std::optional<platform::ui::Size> sizeThatFits(platform::ui::Size proposal,
                                                           ViewType& content) const = 0;
};

struct PlatformAgnosticCellConfigurationState {
    bool isHighlighted = false;
    bool isSelected = false;
    friend bool operator==(const PlatformAgnosticCellConfigurationState&,
                           const PlatformAgnosticCellConfigurationState&) = default;
};

/// A collection-view item whose content comes from a content configuration. Each assignment of a
/// configuration applies it (updating the content in place when the configuration can, otherwise
/// replacing it, pinned to the item's view on all four sides with the bottom one point below
/// required); each assignment of an update handler runs it once. After every layout pass the item
/// compares its content's height with the last pass and asks the collection view to reconfigure it
/// when the layout's height for it is more than a point off.
class PlatformAgnosticCollectionViewCell : public platform::ui::CollectionViewItem {
public:
    using ContentConfiguration = PlatformAgnosticContentConfigurationType<platform::ui::ViewController>;
    using UpdateHandler =
        std::function<void(PlatformAgnosticCollectionViewCell&, PlatformAgnosticCellConfigurationState)>;

    /// The window of the item's view.
    std::shared_ptr<platform::ui::Window> window() { return view()->window(); }

    const std::shared_ptr<const ContentConfiguration>& contentConfiguration() const { return configuration_; }
    void setContentConfiguration(std::shared_ptr<const ContentConfiguration> configuration);
    const UpdateHandler& configurationUpdateHandler() const { return updateHandler_; }
    void setConfigurationUpdateHandler(UpdateHandler handler);

    PlatformAgnosticCellConfigurationState configurationState() const { return {false, isSelected}; }
    const std::shared_ptr<platform::ui::ViewController>& contentView() const { return contentView_; }
    platform::ui::Float previousContentHeight = 0;

    std::shared_ptr<platform::ui::CollectionViewLayoutAttributes> preferredLayoutAttributesFitting(
        std::shared_ptr<platform::ui::CollectionViewLayoutAttributes> attributes) override;
    void viewDidLoad() override;
    void viewDidLayout() override;

private:
    void removeContent();
    void setUpContentView(const ContentConfiguration& configuration);

    std::shared_ptr<const ContentConfiguration> configuration_;
    UpdateHandler updateHandler_;
    std::shared_ptr<platform::ui::ViewController> contentView_;
};

/// A header or footer whose content comes from a content configuration, applied as a cell's is.
class PlatformAgnosticCollectionSupplementaryView : public platform::ui::View {
public:
    using ContentConfiguration = PlatformAgnosticContentConfigurationType<platform::ui::View>;

    explicit PlatformAgnosticCollectionSupplementaryView(platform::ui::Rect frame = {});

    const std::shared_ptr<const ContentConfiguration>& contentConfiguration() const { return configuration_; }
    void setContentConfiguration(std::shared_ptr<const ContentConfiguration> configuration);
    const std::shared_ptr<platform::ui::View>& contentView() const { return contentView_; }

    /// Resizes `attributes` in place to the content's preferred size and returns them.
    virtual std::shared_ptr<platform::ui::CollectionViewLayoutAttributes> preferredLayoutAttributesFitting(
        std::shared_ptr<platform::ui::CollectionViewLayoutAttributes> attributes);

private:
    void setUpContentView(const ContentConfiguration& configuration);

    std::shared_ptr<const ContentConfiguration> configuration_;
    std::shared_ptr<platform::ui::View> contentView_;
};

/// The registrations a collection view has been given (their item identifiers).
struct CollectionViewCellRegistrationsAssociatedObjectKey
    : SendableAssociatedKey<CollectionViewCellRegistrationsAssociatedObjectKey> {};
/// True while `reconfigureItems` runs, for item providers that act differently then.
struct CollectionViewIsReconfiguringItemsAssociatedObjectKey
    : SendableAssociatedKey<CollectionViewIsReconfiguringItemsAssociatedObjectKey> {};

/// Whether `reconfigureItems` is running on `collectionView`.
bool isReconfiguringItems(const std::shared_ptr<platform::ui::CollectionView>& collectionView);

/// Makes the visible items among `indexPaths` run their configuration again and lets the layout take
/// their new heights without reloading the list: the data source is asked for each (in the order
/// given); a compositional layout is reloaded with no items, twice when the first reload shrank its
/// content by more than 100 points; another layout is invalidated for each item whose preferred
/// height differs from its current one.
void reconfigureItems(const std::shared_ptr<platform::ui::CollectionView>& collectionView,
                      const std::vector<platform::ui::IndexPath>& indexPaths);

/// How to make and configure items of `Item` for data items of `DataItem`.
template <typename Item, typename DataItem>
struct CellRegistration {
    std::function<void(Item&, platform::ui::IndexPath, const DataItem&)> handler;
    platform::UUID identifier = platform::UUID();
    std::string itemIdentifier = platform::UUID().uuidString();
};

/// How to configure supplementary views of `SupplementaryView` of one element kind.
template <typename SupplementaryView>
struct SupplementaryRegistration {
    std::string elementKind;
    std::function<void(SupplementaryView&, const std::string& elementKind, platform::ui::IndexPath)> handler;
    platform::UUID identifier = platform::UUID();
    std::string itemIdentifier = platform::UUID().uuidString();
};

/// An item made through `registration` (registering its class with the collection view on first
/// use) and configured for `dataItem` at `indexPath`.
template <typename Item, typename DataItem>
std::shared_ptr<Item> makeItem(const std::shared_ptr<platform::ui::CollectionView>& collectionView,
                               const CellRegistration<Item, DataItem>& registration,
                               platform::ui::IndexPath indexPath, const DataItem& dataItem) {
    AssociatedObjectSendableWrapper<std::set<std::string>, CollectionViewCellRegistrationsAssociatedObjectKey>
        registrations(collectionView, {});
    auto known = registrations.associatedObject().value_or(std::set<std::string>{});
    if (known.insert(registration.itemIdentifier).second) {
        collectionView->registerItem(registration.itemIdentifier, [] { return std::make_shared<Item>(); });
        registrations.setAssociatedObject(known);
    }
    auto item =
        std::static_pointer_cast<Item>(collectionView->makeItem(registration.itemIdentifier, indexPath));
    registration.handler(*item, indexPath, dataItem);
    return item;
}

} // namespace vtr
