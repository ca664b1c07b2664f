/*
 * Checks that a share link opens one sharing picker and that its presentation flag and the picker
 * stay in step. The first two tests press the link in a hosted view and look at the pickers now
 * shown; the last works on the coordinator directly, with a flag it can watch. Proposed services
 * and shown pickers are state of the whole process, so the fixture sets the services up and clears
 * both afterwards.
 */
#include "NSUIToolbelt/ShareLink.h"

#include "Platform/UI/Pasteboard/Pasteboard.h"
#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vtr {
namespace {

using namespace platform::ui;
namespace ui = platform::ui::declarative;

std::vector<std::string> titles(const SharingServicePicker& picker) {
    std::vector<std::string> result;
    for (const auto& service : picker.services()) {
        result.push_back(service->title);
    }
    return result;
}

struct ShareLinking : ::testing::Test {
    std::shared_ptr<SharingService> a =
        std::make_shared<SharingService>("A", std::nullopt, std::nullopt, nullptr);
    std::shared_ptr<SharingService> b =
        std::make_shared<SharingService>("B", std::nullopt, std::nullopt, nullptr);
    platform::URL url = *platform::URL::fromString("https://share.example/c/42");
    // The tag is the name by which host.press() finds the link.
    platform::ui::testing::TestHost host{
        ui::AnyView(PlatformAgnosticShareLink{url, std::nullopt, Image::blank(1, 1), ui::Text("Share")})
            .tag(std::string("link"))};

    // The host member is already built when this body runs. That is early enough, since the
    // services are needed only once a press opens a picker.
    ShareLinking() { SharingServicePicker::setProposedServices({a, b}); }
    ~ShareLinking() override {
        // A test may end with its picker still open, and the next test would then count it among
        // the shown ones.
        for (const auto& picker : SharingServicePicker::shownPickers()) {
            picker->close();
        }
        SharingServicePicker::setProposedServices({});
    }
};

TEST_F(ShareLinking, PressingOpensOnePickerWithCopyLinkLast) {
    ASSERT_TRUE(host.press(std::string("link")));
    auto shown = SharingServicePicker::shownPickers();
    ASSERT_EQ(shown.size(), 1U);
    auto picker = shown[0];
    EXPECT_EQ(titles(*picker), (std::vector<std::string>{"A", "B", "Copy link"}));
    EXPECT_EQ(picker->preferredEdge(), Edge::bottom);
    ASSERT_NE(picker->positioningView(), nullptr);
    // The picker is anchored to the whole of the link's view, not to a point in it.
    EXPECT_EQ(picker->positioningRect(), picker->positioningView()->bounds());
    ASSERT_EQ(picker->items().size(), 1U);
    EXPECT_EQ(picker->items()[0].as<platform::URL>(), url);

    // Pressed again while shown, and re-rendered: still that one picker.
    ASSERT_TRUE(host.press(std::string("link")));
    host.graph().setNeedsUpdate();
    host.settle();
    // Compares with the picker seen before, so a replacement would fail here although the count
    // would still be one.
    EXPECT_EQ(SharingServicePicker::shownPickers(), shown);
}

TEST_F(ShareLinking, CopyLinkLeavesOnlyTheAddressOnThePasteboardAndClosesThePicker) {
    // Two old items of different kinds: finding a single item after the copy shows that both were
    // replaced and not added to.
    Pasteboard::general()->writeItems(
        {PasteboardItem::string("old"), PasteboardItem::image(Image::blank(1, 1))});
    ASSERT_TRUE(host.press(std::string("link")));
    auto picker = SharingServicePicker::shownPickers().at(0);
    // "Copy link" is the last service, after the proposed ones.
    picker->choose(picker->services().back());
    host.settle();
    ASSERT_EQ(Pasteboard::general()->items().size(), 1U);
    EXPECT_EQ(Pasteboard::general()->stringForType(platform::UTType::plainText()), url.absoluteString());
    EXPECT_TRUE(SharingServicePicker::shownPickers().empty());

    // The flag is false again: the next press opens a new picker.
    ASSERT_TRUE(host.press(std::string("link")));
    ASSERT_EQ(SharingServicePicker::shownPickers().size(), 1U);
    // Closing without choosing anything must reset the flag as well, or the next press would open
    // nothing.
    SharingServicePicker::shownPickers()[0]->dismiss();
    host.settle();
    EXPECT_TRUE(SharingServicePicker::shownPickers().empty());
    ASSERT_TRUE(host.press(std::string("link")));
    EXPECT_EQ(SharingServicePicker::shownPickers().size(), 1U);
}

TEST_F(ShareLinking, TheFlagTurningFalseFromOutsideClosesThePicker) {
    bool presenting = true;
    // Reads and writes the local variable, so the test can see whether the coordinator changed the
    // flag.
    ui::Binding<bool> flag([&] { return presenting; }, [&](bool value) { presenting = value; });
    auto source = std::make_shared<View>(Rect::make(0, 0, 80, 20));
    // The coordinator gets no additional services here, so the picker lists only the proposed A
    // and B; "Copy link" is added by the share link view.
    auto coordinator = std::make_shared<SharingServicePickerCoordinator>(
        source, std::vector<platform::Any>{platform::Any(url)},
        std::vector<std::shared_ptr<SharingService>>{}, flag);
    coordinator->updatePresentation(true);
    auto picker = coordinator->sharingPicker.lock();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(titles(*picker), (std::vector<std::string>{"A", "B"}));
    coordinator->updatePresentation(false);
    EXPECT_FALSE(picker->isShown());
    // The local `picker` still owns the object, so the weak pointer can be expired only because
    // the coordinator let go of it.
    EXPECT_TRUE(coordinator->sharingPicker.expired());
    EXPECT_TRUE(presenting); // closing from outside is not a choice

    // Drops the test's reference to the view. The coordinator does not keep it alive and has
    // nothing left to anchor a picker to.
    source.reset();
    coordinator->updatePresentation(true); // no source view: nothing opens
    EXPECT_TRUE(SharingServicePicker::shownPickers().empty());
}

} // namespace
} // namespace vtr
