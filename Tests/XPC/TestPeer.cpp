// The other process of the IPC tests: a client in several behaviours, a raw-socket attacker, and
// a small service that runs under the supervisor. Exit status tells the test what happened.
//
//   xpc_test_peer ordered N     send N sequenced messages, then ask for the count; 0 when it is N
//   xpc_test_peer sync          one synchronous echo; 0 on reply, 3 when the session ended
//   xpc_test_peer timeout       a synchronous message nobody answers; 0 on replyTimeout
//   xpc_test_peer hold          send "hello", then one synchronous echo per line of stdin,
//                               printing "ok" for each; exit 0 at end of input
//   xpc_test_peer close         send "hello", cancel, exit 0
//   xpc_test_peer stall         send "stall", then never read again
//   xpc_test_peer raw KIND      write hostile bytes (garbage, oversize, truncated, deep, reply,
//                               notatree); 0 when the server answers as it should
//   xpc_test_peer raw burst     after one echo, write 120 sequenced 1 KiB messages and a count
//                               request at once, then stay silent; 0 when the count is 120
//   xpc_test_peer serve         serve the test service: "pid" replies with our pid, "exit" exits 0

#include "Tests/Support/FileDescriptorIO.h"
#include "Tests/Support/Patience.h"
#include "Tests/XPC/Probe.h"

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/XPC/Frame.h"
#include "Platform/XPC/Listener.h"
#include "Platform/XPC/ServiceSocket.h"
#include "Platform/XPC/Session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

using namespace platform::xpc;
using testsupport::readExactly;
using testsupport::writeAll;
using xpctest::Probe;
using namespace std::chrono_literals;

namespace {

using testsupport::kPatience;

// True when the server closes the connection (read returns 0 or an error).
bool serverCloses(int fd) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return true;
    }
}

std::vector<std::uint8_t> frame(std::uint64_t id, const std::vector<std::uint8_t>& payload,
                                bool expectsReply = false, std::uint64_t replyTo = 0) {
    FrameHeader header;
    header.messageID = id;
    header.expectsReply = expectsReply;
    header.replyTo = replyTo;
    return encodeFrame(header, payload);
}

int raw(const std::string& kind) {
    int fd = serviceSocket::connect(serviceSocket::path(xpctest::kService));
    auto hello = payload::encode(Probe{"hello"});
    if (kind == "garbage") {
        writeAll(fd, {'G',  'E',  'T',  ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r',
                      '\n', '\r', '\n', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0});
    } else if (kind == "oversize") {
        auto bytes = frame(1, hello);
        bytes[0] = 0x7f; // announces ~2 GiB
        writeAll(fd, bytes);
    } else if (kind == "truncated") {
        auto bytes = frame(1, hello);
        bytes.resize(bytes.size() - 3);
        writeAll(fd, bytes);
        ::shutdown(fd, SHUT_WR);
    } else if (kind == "deep") {
        std::vector<std::uint8_t> nested(1000, 0x81);
        nested.push_back(0x01);
        writeAll(fd, frame(1, nested));
    } else if (kind == "reply") {
        writeAll(fd, frame(1, hello, false, 5)); // answers a message the server never sent
    } else if (kind == "notatree") {
        // A payload that is no tree is delivered (and decodes as nothing); the session goes on.
        writeAll(fd, frame(1, {0xa1, 0x61}));
        writeAll(fd, frame(2, payload::encode(Probe{"echo", 7}), true));
        std::vector<std::uint8_t> reply(FrameHeader::size);
        if (!readExactly(fd, reply.data(), reply.size()))
            return 1;
        return reply[23] == 2 ? 0 : 1; // reply-to 2
    } else if (kind == "burst") {
        // Once the server waits for more, twice what it reads at a time in one write, and nothing
        // after it: the server must read on by itself, with no new arrival to wake it, to reach the
        // count request at the end.
        auto readReply = [fd]() -> std::optional<Probe> {
            std::vector<std::uint8_t> header(FrameHeader::size);
            if (!readExactly(fd, header.data(), header.size()))
                return std::nullopt;
            const std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                                       (std::size_t{header[2]} << 8) | header[3];
            std::vector<std::uint8_t> reply(length);
            if (!readExactly(fd, reply.data(), reply.size()))
                return std::nullopt;
            auto tree = payload::parse(reply, Limits{});
            if (!tree)
                return std::nullopt;
            return payload::decode<Probe>(*tree);
        };
        writeAll(fd, frame(1, payload::encode(Probe{"echo", 1}), true));
        if (!readReply())
            return 1;
        constexpr std::int64_t count = 120;
        std::vector<std::uint8_t> bytes;
        for (std::int64_t seq = 1; seq <= count; ++seq) {
            auto next = frame(seq + 1, payload::encode(Probe{"seq", seq, std::string(1024, 'b')}));
            bytes.insert(bytes.end(), next.begin(), next.end());
        }
        auto request = frame(count + 2, payload::encode(Probe{"count"}), true);
        bytes.insert(bytes.end(), request.begin(), request.end());
        writeAll(fd, bytes);
        auto reply = readReply();
        return reply && reply->seq == count ? 0 : 1;
    } else {
        return 2;
    }
    return serverCloses(fd) ? 0 : 1;
}

int serve(platform::SerialQueue& queue) {
    Listener listener(xpctest::kService, queue, [&](IncomingSessionRequest& request) {
        auto activated = listener.isSocketActivated();
        return request
            .accept(
                [activated](const ReceivedMessage& message) -> std::optional<EncodedMessage> {
                    Probe probe = message.decode<Probe>();
                    if (probe.op == "exit") {
                        std::fflush(nullptr);
                        std::_Exit(0);
                    }
                    return Probe{"pid", static_cast<std::int64_t>(::getpid()),
                                 std::string(activated ? "activated" : "bound")};
                },
                {})
            .first;
    });
    listener.activate();
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    std::string mode = argv[1];
    platform::SerialQueue queue("xpc-test-peer");
    try {
        if (mode == "raw" && argc >= 3)
            return raw(argv[2]);
        if (mode == "serve")
            return serve(queue);
        if (mode == "stall") {
            int fd = serviceSocket::connect(serviceSocket::path(xpctest::kService));
            writeAll(fd, frame(1, payload::encode(Probe{"stall"})));
            for (;;)
                ::pause();
        }

        Connection connection(xpctest::kService, queue);
        if (mode == "ordered" && argc >= 3) {
            long count = std::atol(argv[2]);
            for (long i = 1; i <= count; ++i)
                connection.send(Probe{"seq", i});
            Probe reply = connection.sendSync(Probe{"count"}, kPatience).decode<Probe>();
            return reply.seq == count ? 0 : 1;
        }
        if (mode == "sync") {
            try {
                Probe reply = connection.sendSync(Probe{"echo", 42}, kPatience).decode<Probe>();
                return reply.seq == 42 ? 0 : 1;
            } catch (const RichError& error) {
                return error.kind() == RichError::Kind::peerClosed ? 3 : 4;
            }
        }
        if (mode == "timeout") {
            try {
                connection.sendSync(Probe{"ignore"}, 200ms);
                return 1;
            } catch (const RichError& error) {
                return error.kind() == RichError::Kind::replyTimeout ? 0 : 1;
            }
        }
        if (mode == "hold") {
            connection.send(Probe{"hello"});
            std::string line;
            while (std::getline(std::cin, line)) {
                Probe reply = connection.sendSync(Probe{"echo", 1}, kPatience).decode<Probe>();
                std::cout << (reply.seq == 1 ? "ok" : "bad") << std::endl;
            }
            return 0;
        }
        if (mode == "close") {
            connection.send(Probe{"hello"});
            connection.sendSync(Probe{"echo", 1}, kPatience); // the hello has arrived too
            connection.cancel();
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stdout, "peer %s: %s\n", mode.c_str(), error.what());
        return 5;
    }
    return 2;
}
