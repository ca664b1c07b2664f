/*
 * Checks which part a request state view shows for each state of an integer request, and how its
 * default error part behaves. One helper builds a view whose parts are tagged with their own text,
 * so tests find them by name. The error part carries no such tag and is looked up in the host's
 * text dump, and its button is pressed through the primary action.
 */
#include "ViewToolbelt/Loading/RequestStateView.h"

#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::Any;
using platform::ui::testing::TestHost;
using State = RequestState<int>;

ui::AnyView tagged(const std::string& name) {
    return ui::Text(name).tag(Any(name));
}

// The counter is held by pointer and must outlive the host that shows the view. Reloading and
// success put their value into the tag, so a lookup checks the part and the value together.
RequestStateView<int> viewFor(State state, int* retries) {
    RequestStateView<int> view;
    view.requestState = std::move(state);
    view.idlePart = tagged("idle");
    view.loadingPart = tagged("loading");
    view.reloadingPart = [](const int& v) { return tagged("reloading " + std::to_string(v)); };
    view.successPart = [](const int& v) { return tagged("success " + std::to_string(v)); };
    // The flag is true and no title is given, so the error's description appears under the default
    // title "Error".
    view.errorPart = [](const std::exception_ptr& e, std::function<void()> retry) {
        return RequestStateDefaultErrorPart(e, true, std::nullopt, std::move(retry));
    };
    view.retryHandler = [retries] { ++*retries; };
    return view;
}

TEST(RequestStateView, EachSituationShowsItsPartAndFailureAfterReloadShowsTheError) {
    const auto error = std::make_exception_ptr(std::runtime_error("offline"));
    int retries = 0;
    struct Case {
        State state;
        std::string shown;
    };
    for (const Case& c :
         {Case{State::initial(), "idle"}, Case{State::loading(State::Loading::first()), "loading"},
          Case{State::loading(State::Loading::reloading(SharedReference<int>(4))), "reloading 4"},
          Case{State::idle(State::Idle::success(SharedReference<int>(5))), "success 5"}}) {
        TestHost host(viewFor(c.state, &retries));
        EXPECT_NE(host.find(Any(c.shown)), nullptr) << c.shown;
        // The idle part must be present for the initial state and absent for the other three,
        // which rules out a fallback to it.
        EXPECT_EQ(host.find(Any(std::string("idle"))) != nullptr, c.shown == "idle");
    }
    TestHost host(viewFor(State::idle(State::Idle::failure(State::Loading::reloading(SharedReference<int>(4)),
                                                           SharedReference<std::exception_ptr>(error))),
                          &retries));
    // The failure still carries the value 4 from the reload before it, but the error takes
    // precedence over showing that value.
    EXPECT_EQ(host.find(Any(std::string("reloading 4"))), nullptr);
    const std::string dump = host.dump();
    EXPECT_NE(dump.find("Error"), std::string::npos) << dump;
    EXPECT_NE(dump.find("offline"), std::string::npos) << dump;
    // The panel's only button is "Retry".
    ASSERT_TRUE(host.graph().root().performPrimaryAction());
    EXPECT_EQ(retries, 1);
    ASSERT_TRUE(host.graph().root().performPrimaryAction());
    // The second press counts as well, so the retry is not used up by the first.
    EXPECT_EQ(retries, 2);
}

TEST(RequestStateView, DefaultErrorPartShowsTheDescriptionOnlyWithTheFlagAndAnError) {
    const auto error = std::make_exception_ptr(std::runtime_error("offline"));
    struct Case {
        std::exception_ptr error;
        bool flag;
        std::optional<std::string> description;
        bool showsError;
        std::string title;
    };
    // The description "offline" needs both an error and the flag: dropping either hides it. A
    // custom title replaces "Error" without hiding the description, and "Retry" appears in all
    // four rows.
    for (const Case& c :
         {Case{error, true, std::nullopt, true, "Error"}, Case{error, false, std::nullopt, false, "Error"},
          Case{nullptr, true, std::nullopt, false, "Error"},
          Case{error, true, std::string("Could not load"), true, "Could not load"}}) {
        TestHost host(RequestStateDefaultErrorPart(c.error, c.flag, c.description, [] {}));
        const std::string dump = host.dump();
        EXPECT_EQ(dump.find("offline") != std::string::npos, c.showsError) << dump;
        EXPECT_NE(dump.find(c.title), std::string::npos) << dump;
        EXPECT_NE(dump.find("Retry"), std::string::npos) << dump;
    }
}

} // namespace
} // namespace vtr
