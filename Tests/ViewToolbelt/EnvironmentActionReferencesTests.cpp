/*
 * Covers references that pair an environment action with an id and an enabled flag, so that
 * readers can be compared without looking at closures. A probe view keeps what its environment
 * held at its last evaluation, and the tests rebuild the root to see which ids, closures and
 * evaluation counts change. Equality controls re-evaluation: an enabled reference with the same id
 * is the same value, while a disabled one does not equal even itself. The last test awaits a link
 * action that throws.
 */
#include "ViewToolbelt/Environment/EnvironmentActionReferences.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::ui::testing::TestHost;

TEST(EnvironmentActionReferences, EqualityFollowsTheFlagThenTheIdNeverTheAction) {
    // The two ids are generated separately and must differ, as the case with another id depends on
    // it.
    const platform::UUID id, other;
    auto enabled = std::make_shared<DismissActionReference>(id, true, [] {});
    // A null action is enough here, since comparing references does not call or inspect it.
    auto enabledTwin = std::make_shared<DismissActionReference>(id, true, nullptr);
    auto enabledOther = std::make_shared<DismissActionReference>(other, true, [] {});
    auto disabled = std::make_shared<DismissActionReference>(id, false, [] {});
    auto disabledTwin = std::make_shared<DismissActionReference>(id, false, [] {});
    struct Case {
        const char* name;
        DismissActionReferenceKey::Value a, b;
        bool equal;
    };
    // The row comparing a disabled reference with itself passes the same pointer twice and still
    // expects false, so a shortcut on pointer equality would break it. Two null values are equal,
    // which keeps readers outside a modifier from seeing a change.
    const Case cases[] = {
        {"enabled, same id, other action", enabled, enabledTwin, true},
        {"enabled, other id", enabled, enabledOther, false},
        {"enabled and disabled", enabled, disabled, false},
        {"two disabled, same id", disabled, disabledTwin, false},
        {"disabled and itself", disabled, disabled, false},
        {"none and none", nullptr, nullptr, true},
        {"none and a reference", nullptr, enabled, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DismissActionReferenceKey::valuesEqual(c.a, c.b), c.equal) << c.name;
    }
    // The other reference types follow the same rule, checked here through their own operators.
    OpenURLWithOptionsActionReference withOptions(id, true, nullptr);
    EXPECT_TRUE(withOptions == OpenURLWithOptionsActionReference(id, true, nullptr));
    EXPECT_FALSE(OpenURLActionReference(id, false, {}) == OpenURLActionReference(id, false, {}));
}

// Reads the three references and the flag where it stands.
struct Probe {
    DismissActionReferenceKey::Value dismiss;
    OpenURLActionReferenceKey::Value openURL;
    OpenURLWithOptionsActionReferenceKey::Value withOptions;
    int evaluations = 0;

    // The closure captures this and may run again at any rebuild, so the probe has to outlive the
    // host. The tests declare it before the host for that reason.
    ui::AnyView view() {
        return ui::ViewBody("probe", [this](ui::ViewContext& context) {
            // Counting inside the body records real evaluations, not mere requests for the view.
            ++evaluations;
            dismiss = context.environment<DismissActionReferenceKey>();
            openURL = context.environment<OpenURLActionReferenceKey>();
            withOptions = context.environment<OpenURLWithOptionsActionReferenceKey>();
            return ui::Text("probe");
        });
    }
};

TEST(EnvironmentActionReferences, NothingIsInstalledOutsideEveryModifier) {
    Probe probe;
    TestHost host(probe.view());
    EXPECT_EQ(probe.dismiss, nullptr);
    EXPECT_EQ(probe.openURL, nullptr);
    EXPECT_EQ(probe.withOptions, nullptr);
    // The unset flag is distinct from false in the environment, though the references treat both
    // as disabled.
    EXPECT_EQ(EnvironmentActionReferenceEnabledKey::defaultValue(), std::nullopt);
}

TEST(EnvironmentActionReferences, CustomDismissKeepsItsIdAndTakesTheLatestClosure) {
    // The id must persist and the closure must be replaced in all three states of the flag: unset,
    // false and true.
    for (const std::optional<bool> flag :
         {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
        Probe probe;
        std::string called;
        auto root = [&](std::string name) {
            // The name is captured by value because the closure runs after this lambda has
            // returned.
            auto inner = customDismissAction(probe.view(), [&called, name] { called = name; });
            // The flag is applied outside the dismiss modifier. Environment values flow inwards,
            // so the modifier sees the flag when it makes its reference.
            return flag ? inner.environment<EnvironmentActionReferenceEnabledKey>(flag) : inner;
        };
        TestHost host(root("first"));
        ASSERT_NE(probe.dismiss, nullptr);
        EXPECT_EQ(probe.dismiss->environmentActionReferenceEnabled(), flag.value_or(false));
        // The id is copied now because rebuilding the root can overwrite the probe's reference.
        const auto firstID = probe.dismiss->id();

        host.hostingView->setRootView(root("second"));
        host.settle();
        EXPECT_EQ(probe.dismiss->id(), firstID);
        // The call goes through the reference the probe holds after the rebuild, so a kept id with
        // a stale closure would leave "first" here.
        probe.dismiss->action();
        EXPECT_EQ(called, "second");
    }
}

TEST(EnvironmentActionReferences, EnabledReferencesWithOneIdDoNotReevaluateReaders) {
    // The reader sits behind an equal view so that only its environment can make it evaluate again.
    for (const bool enabled : {true, false}) {
        Probe probe;
        // One view value is built and used in both roots. Calling the probe's function again would
        // give a new view, which could cause an evaluation of its own.
        auto reader = probe.view();
        std::optional<platform::URL> opened;
        auto root = [&] {
            return customOpenURLAction(reader,
                                       ui::OpenURLAction{[&](const platform::URL& url) { opened = url; }})
                .environment<EnvironmentActionReferenceEnabledKey>(enabled);
        };
        TestHost host(root());
        // The count is taken after the first build, so just the evaluations caused by the second
        // root are measured.
        const int before = probe.evaluations;
        host.hostingView->setRootView(root());
        host.settle();
        // When enabled, the unchanged id makes the new value equal and the reader is skipped. When
        // disabled, the values differ and it evaluates once more.
        EXPECT_EQ(probe.evaluations - before, enabled ? 0 : 1) << "enabled " << enabled;
        // In the enabled case the probe still holds the reference from its first evaluation, which
        // has to stay callable after the rebuild.
        probe.openURL->action(*platform::URL::fromString("https://example.com/a"));
        EXPECT_TRUE(opened.has_value());
    }
}

TEST(OpenUniversalLinkAction, ThrowsUniversalLinksNotSupportedFromTheMainQueue) {
    for (const char* text : {"https://example.com/path", "mailto:x"}) {
        // Starting at -1 keeps a run in which nothing was thrown apart from one that stored the
        // number of an error case.
        std::atomic<int> code = -1;
        std::atomic<bool> done = false;
        const auto url = *platform::URL::fromString(text);
        platform::Task<void>::spawn([&, url]() -> platform::Awaitable<void> {
            try {
                co_await OpenUniversalLinkAction()(url);
            } catch (const OpenUniversalLinkAction::Error& error) {
                code = static_cast<int>(error.errorCase);
            }
            // This is set last, so the code is already stored when the waiting loop sees it.
            done = true;
        });
        // The main queue has to be run here for the task to finish; a plain blocking wait on this
        // thread would keep its work from being done.
        ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return done.load(); }));
        EXPECT_EQ(code, static_cast<int>(OpenUniversalLinkAction::Error::Case::universalLinksNotSupported));
    }
    EXPECT_TRUE(OpenUniversalLinkKey::defaultValue() == OpenUniversalLinkAction());
    EXPECT_EQ(OpenUniversalLinkAction::Error(OpenUniversalLinkAction::Error::Case::universalLinksNotSupported)
                  .code(),
              1);
}

} // namespace
} // namespace vtr
