/*
 * Checks the predicates that sort errors into cancellations, lost connections and missing
 * connectivity. A table gives each error its five expected answers, which come from its dynamic
 * type or from its domain and code together. A second test sends thrown values through exception
 * pointers, including ones that hold no standard exception.
 */
#include "CoreToolbelt/ErrorClassification.h"

#include "Platform/Foundation/CancellationError.h"
#include "Platform/Foundation/URLError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Joins a domain and code with a cancellation answer of its own, so a case can set the two sources
// against each other.
class CustomCancellation : public platform::GenericError, public vtr::CustomCancellationError {
public:
    CustomCancellation(bool cancelled, std::string domain = "Custom", long code = 1)
        : GenericError(std::move(domain), code, "custom"), cancelled_(cancelled) {}
    bool isCancellation() const override { return cancelled_; }

private:
    bool cancelled_;
};

} // namespace

TEST(ErrorClassification, DomainsCodesAndCancellation) {
    struct Case {
        std::string name;
        std::shared_ptr<std::exception> error;
        // The flags follow the order of the checks in the loop. In each row taskOrURL is true
        // exactly when urlCancellation or cancelled is.
        bool urlCancellation, cancelled, taskOrURL, connectionLost, offline;
    };
    auto generic = [](const char* domain, long code) {
        return std::make_shared<platform::GenericError>(domain, code, "e");
    };
    // Near misses show that domain and code must both match: -999 counts in NSURLErrorDomain but
    // not in NSPOSIXErrorDomain, nor in a domain spelled in lower case. ECONNABORTED counts as a
    // lost connection, as does URL -1005, but ECONNRESET does not. A custom error that denies
    // cancellation is still a URL cancellation if its domain and code say so.
    const std::vector<Case> cases = {
        {"URL -999", generic("NSURLErrorDomain", -999), true, false, true, false, false},
        {"URLError cancelled", std::make_shared<platform::URLError>(platform::URLError::cancelled), true,
         false, true, false, false},
        {"POSIX -999", generic("NSPOSIXErrorDomain", -999), false, false, false, false, false},
        {"CancellationError", std::make_shared<platform::CancellationError>(), false, true, true, false,
         false},
        {"custom, cancelled", std::make_shared<CustomCancellation>(true), false, true, true, false, false},
        {"custom, not cancelled", std::make_shared<CustomCancellation>(false), false, false, false, false,
         false},
        {"custom, not cancelled, URL -999",
         std::make_shared<CustomCancellation>(false, "NSURLErrorDomain", -999), true, false, true, false,
         false},
        {"POSIX ECONNABORTED", std::make_shared<platform::PosixError>(ECONNABORTED), false, false, false,
         true, false},
        {"POSIX ECONNRESET", std::make_shared<platform::PosixError>(ECONNRESET), false, false, false, false,
         false},
        {"POSIX ENOTCONN", generic("NSPOSIXErrorDomain", ENOTCONN), false, false, false, false, false},
        {"URL -1005", generic("NSURLErrorDomain", -1005), false, false, false, true, false},
        {"URL -1009", generic("NSURLErrorDomain", -1009), false, false, false, false, true},
        {"domain in other case", generic("nsurlerrordomain", -999), false, false, false, false, false},
        {"std::runtime_error", std::make_shared<std::runtime_error>("x"), false, false, false, false, false},
    };
    for (const auto& c : cases) {
        // Passing the base class makes the predicates find the real type at run time, as they must
        // for a caught error.
        const std::exception& e = *c.error;
        EXPECT_EQ(vtr::isURLCancellation(e), c.urlCancellation) << c.name;
        EXPECT_EQ(vtr::isCancelledError(e), c.cancelled) << c.name;
        EXPECT_EQ(vtr::isTaskOrURLCancellation(e), c.taskOrURL) << c.name;
        EXPECT_EQ(vtr::isNetworkConnectionLostError(e), c.connectionLost) << c.name;
        EXPECT_EQ(vtr::isNotConnectedToInternet(e), c.offline) << c.name;
    }
}

TEST(ErrorClassification, CaughtExceptionPointers) {
    // Turns whatever the callable throws into an exception pointer, and gives a null one if it
    // returns normally.
    auto caught = [](auto&& thrower) {
        try {
            thrower();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    EXPECT_TRUE(vtr::isTaskOrURLCancellation(caught([] { throw platform::CancellationError(); })));
    EXPECT_TRUE(vtr::isNotConnectedToInternet(
        caught([] { throw platform::URLError(platform::URLError::notConnectedToInternet); })));
    // An int is no std::exception, so the predicate must answer false and not let the rethrown
    // value escape.
    EXPECT_FALSE(vtr::isTaskOrURLCancellation(caught([] { throw 42; })));
    // A null pointer has nothing to rethrow and also gives false.
    EXPECT_FALSE(vtr::isTaskOrURLCancellation(std::exception_ptr()));
}
