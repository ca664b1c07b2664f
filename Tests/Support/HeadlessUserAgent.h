#pragma once

// A user agent for the web authorization without a browser: it GETs the authorize page over
// HTTPS (trusting one root, following no redirect) and hands the page's Location to
// `WebAuth::resume`, or closes like a user who shuts the page, or keeps the Location for the test.
//
//     auto agent = testsupport::HeadlessUserAgent::factory(rootPEM, HeadlessUserAgent::Mode::resume);
//     webAuth.provider(agent.factory) ... ; agent.lastLocation()

#include "Patience.h"

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/URL.h"
#include "Platform/IdentityService/WebAuth.h"

#include <boost/asio/post.hpp>

#include <condition_variable>
#include <filesystem>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace testsupport {

class HeadlessUserAgent final : public platform::identity::WebAuthUserAgent {
public:
    enum class Mode {
        /// Resumes with the Location, then finishes.
        resume,
        /// Finishes as a user who closed the page, without loading it.
        close,
        /// Keeps the Location for the test and does not finish.
        hold,
    };

    /// What the agents of one factory saw: the last Location and whether `resume` took it.
    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::string> location;
        std::optional<bool> resumed;

        /// The Location of the page, once loaded; nothing after the tests' patience.
        std::optional<std::string> waitForLocation() {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, kPatience, [&] { return location.has_value(); });
            return location;
        }
    };

    struct Factory {
        platform::identity::WebAuthUserAgentFactory factory;
        std::shared_ptr<Seen> seen;
    };

    static Factory factory(std::filesystem::path rootPEM, Mode mode) {
        auto seen = std::make_shared<Seen>();
        return {
            [rootPEM, mode, seen](const platform::URL& url, platform::identity::WebAuthCompletion completion)
                -> std::shared_ptr<platform::identity::WebAuthUserAgent> {
                return std::make_shared<HeadlessUserAgent>(url, std::move(completion), rootPEM, mode, seen);
            },
            seen};
    }

    HeadlessUserAgent(platform::URL url, platform::identity::WebAuthCompletion completion,
                      std::filesystem::path rootPEM, Mode mode, std::shared_ptr<Seen> seen)
        : url_(std::move(url)), completion_(std::make_shared<Completion>(std::move(completion))),
          rootPEM_(std::move(rootPEM)), mode_(mode), seen_(std::move(seen)) {}

    void start() override {
        boost::asio::post(platform::concurrentExecutor(), [url = url_, completion = completion_,
                                                           rootPEM = rootPEM_, mode = mode_, seen = seen_] {
            if (mode == Mode::close)
                return completion->call(
                    platform::identity::WebAuthError(platform::identity::WebAuthErrorKind::userCancelled));
            httplib::SSLClient client(url.host(), port(url));
            client.set_ca_cert_path(rootPEM.c_str());
            client.enable_server_certificate_verification(true);
            client.set_follow_location(false);
            const auto text = url.absoluteString();
            const auto pathStart = text.find('/', text.find("://") + 3);
            const auto answer = client.Get(text.substr(pathStart));
            std::optional<std::string> location;
            if (answer && answer->has_header("Location"))
                location = answer->get_header_value("Location");
            {
                std::lock_guard lock(seen->mutex);
                seen->location = location.value_or("");
            }
            seen->changed.notify_all();
            if (mode == Mode::hold)
                return;
            if (!location)
                return completion->call(
                    platform::identity::WebAuthError(platform::identity::WebAuthErrorKind::other));
            const bool resumed = platform::identity::WebAuth::resume(*platform::URL::fromString(*location));
            {
                std::lock_guard lock(seen->mutex);
                seen->resumed = resumed;
            }
            seen->changed.notify_all();
            completion->call(std::nullopt);
        });
    }
    void cancel() override { completion_->clear(); }

private:
    /// The completion, called at most once and never after `cancel`.
    struct Completion {
        explicit Completion(platform::identity::WebAuthCompletion body) : body(std::move(body)) {}
        void call(std::optional<platform::identity::WebAuthError> error) {
            platform::identity::WebAuthCompletion taken;
            {
                std::lock_guard lock(mutex);
                taken = std::exchange(body, nullptr);
            }
            if (taken)
                taken(std::move(error));
        }
        void clear() {
            std::lock_guard lock(mutex);
            body = nullptr;
        }
        std::mutex mutex;
        platform::identity::WebAuthCompletion body;
    };

    static int port(const platform::URL& url) {
        const auto text = url.absoluteString();
        const auto hostStart = text.find("://") + 3;
        const auto colon = text.find(':', hostStart);
        const auto slash = text.find('/', hostStart);
        return colon != std::string::npos && colon < slash
                   ? std::stoi(text.substr(colon + 1, slash - colon - 1))
                   : 443;
    }

    platform::URL url_;
    std::shared_ptr<Completion> completion_;
    std::filesystem::path rootPEM_;
    Mode mode_;
    std::shared_ptr<Seen> seen_;
};

} // namespace testsupport
