// vesk-client: talks to the broker as a client does. Performs the handshake, sends requests given
// as JSON and prints every response as one JSON line on standard output as it arrives.
//
// Exit status: 0 when every request got its finished or error response (or after the first update
// with --disconnect-after-first-update); 1 on connection errors and timeouts; 2 when the handshake
// fails or does not answer success; 64 on bad usage or an invalid request.

#include "VeskXPCInterface/VeskXPCInterface.h"

#include "Platform/Coding/CodingErrors.h"
#include "Platform/Coding/JSON.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/XPC/RichError.h"
#include "Platform/XPC/Session.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vtr::VeskXPC;
using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;
using platform::xpc::ReceivedMessage;
using platform::xpc::RichError;

constexpr int kExitConnection = 1;
constexpr int kExitHandshake = 2;
constexpr int kExitUsage = 64;

// What the command line asks for. The count goes inside each generated echo request, while
// requests is how many of them are sent. A set handshakeVersion brings on the handshake even when
// handshake is false.
struct Options {
    std::string service = "com.veltra.ferne.agent-xpc";
    std::chrono::milliseconds timeout{30'000};
    bool handshake = true;
    std::optional<std::int64_t> handshakeVersion;
    std::optional<std::string> echo;
    std::int64_t count = 1;
    std::optional<std::int64_t> requests;
    std::string agentSessionID = "vesk-client";
    bool disconnectAfterFirstUpdate = false;
    bool quiet = false;
    std::optional<std::string> requestFile; // "-" is standard input
};

void usage() {
    std::fputs(
        "usage: vesk-client [options] [REQUEST.json | -]\n"
        "  Sends the request(s) in the JSON file (one request object or an array of them; standard input\n"
        "  when no file and no --echo/--requests is given). A request without \"id\" gets a fresh one, one\n"
        "  without \"agentSessionID\" gets --agent-session's value.\n"
        "  --service NAME                    service to connect to (default com.veltra.ferne.agent-xpc)\n"
        "  --timeout SECONDS                 give up after this long (default 30)\n"
        "  --echo TEXT [--count N]           send an echo request instead of a file\n"
        "  --requests N                      send N echo requests (TEXT, or \"ping\") and wait for all\n"
        "  --agent-session ID                agent session of generated requests (default vesk-client)\n"
        "  --no-handshake                    send requests without the handshake\n"
        "  --handshake-version V             only hand-shake with version V, print the answer, exit 0\n"
        "  --disconnect-after-first-update   close the session after the first update (exit 0)\n"
        "  --quiet                           no progress lines on standard error\n"
        "Standard output: the handshake answer, then each response, one JSON line each.\n",
        stderr);
}

// Accepts a decimal number that fills the whole text: "12" passes, while "12x" and an empty text
// fail. On failure out keeps its old value.
bool parseInteger(const char* text, std::int64_t& out) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for one of this call.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0)
        return false;
    out = value;
    return true;
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        std::int64_t number = 0;
        // Consumes the option's value into number. When the value is missing, i still moves on,
        // which does no harm because the callers return at once on false.
        auto integer = [&] {
            ++i;
            return value && parseInteger(value, number);
        };
        // An option that lacks its value fails this test, matches none of the later branches
        // because it begins with a dash, and ends in the final else as bad usage.
        if (arg == "--service" && value) {
            options.service = argv[++i];
        } else if (arg == "--timeout") {
            if (!integer() || number <= 0)
                return std::nullopt;
            // Converted to milliseconds on assignment: 30 becomes 30000.
            options.timeout = std::chrono::seconds(number);
        } else if (arg == "--echo" && value) {
            options.echo = argv[++i];
        } else if (arg == "--count") {
            if (!integer())
                return std::nullopt;
            options.count = number;
        } else if (arg == "--requests") {
            if (!integer() || number <= 0)
                return std::nullopt;
            options.requests = number;
        } else if (arg == "--agent-session" && value) {
            options.agentSessionID = argv[++i];
        } else if (arg == "--no-handshake") {
            options.handshake = false;
        } else if (arg == "--handshake-version") {
            if (!integer())
                return std::nullopt;
            options.handshakeVersion = number;
        } else if (arg == "--disconnect-after-first-update") {
            options.disconnectAfterFirstUpdate = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if ((arg == "-" || arg.front() != '-') && !options.requestFile) {
            options.requestFile = arg;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

/// The JSON rendering of a message: the coding layer's JSON, compact, slashes left alone.
template <typename T>
std::string render(const T& value) {
    JSONEncoder encoder;
    encoder.outputFormatting = JSONEncoder::OutputFormatting::withoutEscapingSlashes;
    return encoder.encode(value);
}

/// Reads requests from their JSON rendering; fills in a fresh "id" and the default
/// "agentSessionID" where they are missing. Throws DecodingError.
std::vector<Request> readRequests(const std::string& json, const Options& options) {
    JSONDecoder decoder;
    platform::coding::Value document = decoder.parse(json);
    std::vector<platform::coding::Value> items;
    // A single request is handled as a list of one, so the loop below serves both forms.
    if (document.isArray())
        items = document.asArray();
    else
        items.push_back(std::move(document));
    std::vector<Request> requests;
    for (auto& item : items) {
        // Defaults go in before decoding, and only for absent keys, so values given by the user
        // stay. An item that is no object is handed to the decoder unchanged.
        if (item.isObject()) {
            auto& object = item.asObject();
            if (!object.contains("id"))
                object.set("id", platform::UUID());
            if (!object.contains("agentSessionID"))
                object.set("agentSessionID", options.agentSessionID);
        }
        requests.push_back(decoder.decode<Request>(item));
    }
    return requests;
}

// Returns nullopt only when a named file cannot be opened, so the caller may rely on a file name
// being there when it reports the failure.
std::optional<std::string> readInput(const std::string& file) {
    std::ostringstream text;
    if (file == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return std::nullopt;
        text << in.rdbuf();
    }
    return text.str();
}

/// The client's session: sends requests and prints responses until each request is done.
class Client {
public:
    explicit Client(const Options& options) : options_(options) {}

    /// Throws RichError when the service cannot be reached.
    void connect() {
        // If this throws, connection_ stays null and there is no session to take down.
        connection_ = std::make_unique<platform::xpc::Connection>(
            options_.service, queue_, [this](const ReceivedMessage& message) { return handle(message); },
            [this](const RichError& reason) { ended(reason); });
    }

    /// Performs the handshake; returns the exit status when the run should end here.
    std::optional<int> handshake(std::int64_t version) {
        HandshakeResponse answer;
        try {
            // Blocks the calling thread for up to the full timeout; run later starts a new timeout
            // of its own.
            answer = connection_->sendSync(HandshakeRequest{version}, options_.timeout)
                         .decode<HandshakeResponse>();
        } catch (const platform::Error& error) {
            std::fprintf(stderr, "vesk-client: handshake failed: %s\n", error.description().c_str());
            return kExitHandshake;
        }
        fmt::print("{}\n", render(answer));
        std::fflush(stdout);
        // Tested before the answer is judged, so with --handshake-version even a refusal exits 0
        // once it has been printed. A failed exchange has already returned 2 above.
        if (options_.handshakeVersion)
            return 0;
        if (answer != HandshakeResponse::success) {
            std::fprintf(stderr, "vesk-client: the broker did not accept the handshake\n");
            return kExitHandshake;
        }
        return std::nullopt;
    }

    /// Sends the requests and waits until each is done, the session ends or the time is up.
    int run(const std::vector<Request>& requests) {
        // Holding the serial queue keeps responses from being handled until every request is
        // recorded. With three requests, a quick answer to the first could otherwise empty the set
        // while the other two were still to be added, and the run would finish early.
        queue_.sync([&] {
            for (const auto& request : requests) {
                outstanding_.insert(request.id.rawValue);
                if (!options_.quiet)
                    std::fprintf(stderr, "vesk-client: sending %s request %s\n",
                                 std::string(request.name()).c_str(),
                                 request.id.rawValue.uuidString().c_str());
                connection_->send(request);
            }
        });
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so a status set before this point is not
        // missed. The timeout covers all responses together and does not restart with each one.
        if (!done_.wait_for(lock, options_.timeout, [this] { return status_.has_value(); })) {
            std::fprintf(stderr, "vesk-client: timed out waiting for responses\n");
            return kExitConnection;
        }
        return *status_;
    }

    /// Ends the session and waits for its cancellation handler, which touches this object.
    void disconnect() {
        if (!connection_)
            return;
        {
            // Set before cancel, so that ended does not report a departure we chose as a lost
            // connection. The lock is released first because ended takes the same mutex.
            std::lock_guard lock(mutex_);
            leaving_ = true;
        }
        connection_->cancel();
        std::unique_lock lock(mutex_);
        // Returns at once when the session had already ended by itself. This wait has no time
        // limit: the object must not go away while the handler may still use it.
        done_.wait(lock, [this] { return sessionEnded_; });
    }

private:
    std::optional<platform::xpc::EncodedMessage> handle(const ReceivedMessage& message) {
        Response response;
        try {
            response = message.decode<Response>();
        } catch (const platform::coding::DecodingError& error) {
            // A message that does not decode leaves outstanding_ as it was, so the run goes on
            // waiting for the real responses.
            std::fprintf(stderr, "vesk-client: ignored a message that is no response: %s\n",
                         error.swiftDescription().c_str());
            return std::nullopt;
        }
        fmt::print("{}\n", render(response));
        // Standard output to a pipe is normally block-buffered; flushing lets a reader see each
        // response as it arrives.
        std::fflush(stdout);
        const bool isUpdate = response.state.is<Response::State::Update>();
        if (isUpdate && options_.disconnectAfterFirstUpdate) {
            if (!options_.quiet)
                std::fprintf(stderr, "vesk-client: disconnecting after the first update\n");
            // The status must be set before cancel: ended would otherwise find none and record a
            // connection error.
            finish(0);
            connection_->cancel();
        } else if (!isUpdate && outstanding_.erase(response.id.rawValue) == 1 && outstanding_.empty()) {
            finish(0);
        }
        return std::nullopt;
    }

    void ended(const RichError& reason) {
        // The first outcome stands: a session that closes after the last response does not turn a
        // 0 into an error. Setting status_ releases run, and sessionEnded_ releases disconnect.
        std::lock_guard lock(mutex_);
        if (!status_ && !leaving_) {
            std::fprintf(stderr, "vesk-client: session ended: %s\n", reason.description().c_str());
            status_ = kExitConnection;
        }
        sessionEnded_ = true;
        // Notified under the lock: the waiter may destroy this object as soon as it sees the flag.
        done_.notify_all();
    }

    // Records the outcome unless there is one already, then wakes run. It takes the mutex itself,
    // so it must not be called with the lock held.
    void finish(int status) {
        std::lock_guard lock(mutex_);
        if (!status_)
            status_ = status;
        done_.notify_all();
    }

    // Borrowed, so the options must outlive the client; main declares them first.
    const Options& options_;
    // Declared before connection_, so it is destroyed after the connection that uses it.
    platform::SerialQueue queue_{"com.veltra.ferne.vesk-client"};
    std::unique_ptr<platform::xpc::Connection> connection_;
    std::set<platform::UUID> outstanding_; // on queue_

    std::mutex mutex_;
    std::condition_variable done_;
    // Empty while the run is undecided; run waits for it to hold a value.
    std::optional<int> status_;
    bool sessionEnded_ = false;
    bool leaving_ = false;
};

// Generated echo requests take precedence, and then no file or standard input is read. With
// --requests 5 alone this gives five "ping" requests, each with its own id; with --echo alone it
// gives one. On nullopt the reason has already been printed.
std::optional<std::vector<Request>> requestsToSend(const Options& options) {
    std::vector<Request> requests;
    if (options.echo || options.requests) {
        const auto text = options.echo.value_or("ping");
        for (std::int64_t i = 0; i < options.requests.value_or(1); ++i)
            requests.push_back(Request{RequestID(platform::UUID()), AgentSessionID(options.agentSessionID),
                                       Request::Content::echo(text, options.count)});
        return requests;
    }
    const auto input = readInput(options.requestFile.value_or("-"));
    if (!input) {
        std::fprintf(stderr, "vesk-client: cannot read %s\n", options.requestFile->c_str());
        return std::nullopt;
    }
    try {
        return readRequests(*input, options);
    } catch (const platform::coding::DecodingError& error) {
        std::fprintf(stderr, "vesk-client: not a request: %s\n", error.swiftDescription().c_str());
        return std::nullopt;
    }
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        usage();
        return kExitUsage;
    }
    std::vector<Request> requests;
    // A handshake-only run sends no requests, so it must not block reading standard input.
    // Otherwise requests are read before connecting, and bad input exits 64 without reaching the
    // service.
    if (!options->handshakeVersion) {
        auto read = requestsToSend(*options);
        if (!read)
            return kExitUsage;
        requests = std::move(*read);
    }

    Client client(*options);
    try {
        client.connect();
    } catch (const RichError& error) {
        std::fprintf(stderr, "vesk-client: cannot connect to %s: %s\n", options->service.c_str(),
                     error.description().c_str());
        return kExitConnection;
    }
    int status = 0;
    if (options->handshake || options->handshakeVersion) {
        if (auto ended = client.handshake(options->handshakeVersion.value_or(protocolVersion))) {
            // An early return needs this too, since the session is open by now.
            client.disconnect();
            return *ended;
        }
    }
    try {
        status = client.run(requests);
    } catch (const RichError& error) {
        std::fprintf(stderr, "vesk-client: cannot send: %s\n", error.description().c_str());
        status = kExitConnection;
    }
    // Also reached when sending failed; the status chosen above is kept.
    client.disconnect();
    return status;
}
