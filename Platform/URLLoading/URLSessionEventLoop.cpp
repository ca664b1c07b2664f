// The sockets and the timer curl asks a session's engine to watch, on the loading thread: an epoll
// set of the sockets, watched by the event loop, and one steady timer (URLSessionEngine.h says
// what guards what).

#include "Platform/URLLoading/URLSessionEngine.h"

namespace platform {
namespace detail {

namespace {

// The `connectionKey` of a connected socket, with the addresses written as curl writes them
// (inet_ntop); empty when the socket has no addresses.
std::string socketConnectionKey(int fd) {
    auto text = [](const sockaddr_storage& address, std::string& ip, long& port) {
        char buffer[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto& in = reinterpret_cast<const sockaddr_in&>(address);
            inet_ntop(AF_INET, &in.sin_addr, buffer, sizeof buffer);
            port = ntohs(in.sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
            inet_ntop(AF_INET6, &in6.sin6_addr, buffer, sizeof buffer);
            port = ntohs(in6.sin6_port);
        } else {
            return false;
        }
        ip = buffer;
        return true;
    };
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    std::string localIP, peerIP;
    long localPort = 0, peerPort = 0;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        !text(local, localIP, localPort) || !text(peer, peerIP, peerPort)) {
        return {};
    }
    return connectionKey(localIP, localPort, peerIP, peerPort);
}

} // namespace

int URLSessionEngine::socketCallback(CURL*, curl_socket_t fd, int what, void* engine, void*) {
    auto& self = *static_cast<URLSessionEngine*>(engine);
    if (what == CURL_POLL_REMOVE) {
        // A connection going back to curl's pool stays in the set: the next transfer on it costs
        // one epoll_ctl, not two. Should it report anything before then, socketsReady() takes it
        // out.
        if (auto watched = self.watched_.find(fd); watched != self.watched_.end()) {
            watched->second.curlWants = false;
        }
        return 0;
    }
    const std::uint32_t events =
        ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    epoll_event event{};
    event.data.fd = fd;
    event.events = events;
    auto [watched, added] = self.watched_.try_emplace(fd, WatchedSocket{events, true});
    if (added) {
        epoll_ctl(self.epollFd_, EPOLL_CTL_ADD, fd, &event);
    } else if (watched->second.events != events || !watched->second.curlWants) {
        // A socket curl stopped watching may have been closed since (curl closes some without
        // the close callback) and its number reused: the set no longer holds it then.
        watched->second = {events, true};
        if (epoll_ctl(self.epollFd_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT) {
            epoll_ctl(self.epollFd_, EPOLL_CTL_ADD, fd, &event);
        }
    }
    self.waitForSockets();
    return 0;
}

int URLSessionEngine::closeSocketCallback(void* engine, curl_socket_t fd) {
    auto& self = *static_cast<URLSessionEngine*>(engine);
    if (self.watched_.erase(fd)) {
        epoll_ctl(self.epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    }
    if (!self.admitted_.empty()) {
        self.admitted_.erase(socketConnectionKey(fd));
    }
    return ::close(fd);
}

int URLSessionEngine::timerCallback(CURLM*, long timeoutMs, void* engine) {
    auto& self = *static_cast<URLSessionEngine*>(engine);
    if (timeoutMs < 0) {
        // An armed timer stays: when it fires with nothing due it does nothing.
        self.wantedTimeout_.reset();
        return 0;
    }
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    self.wantedTimeout_ = due;
    if (timeoutMs == 0) {
        // curl must not be called back from inside its own callback: run it next, unless the
        // handle being added is started by its adder.
        if (!self.timeoutPosted_ && !self.addingHandle_) {
            self.timeoutPosted_ = true;
            onLoadingThread([weak = self.weak_from_this()] {
                if (auto alive = weak.lock()) {
                    alive->timeoutPosted_ = false;
                    alive->timerFired();
                }
            });
        }
        return 0;
    }
    if (!self.armedTimeout_ || due < *self.armedTimeout_) {
        self.armTimer(due);
    }
    return 0;
}

void URLSessionEngine::armTimer(TimePoint due) {
    armedTimeout_ = due;
    timer_.expires_at(due);
    timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        if (auto alive = weak.lock(); alive && !error) {
            alive->armedTimeout_.reset();
            alive->timerFired();
        }
    });
}

void URLSessionEngine::timerFired() {
    if (!wantedTimeout_ || !multi_) {
        return;
    }
    if (*wantedTimeout_ > std::chrono::steady_clock::now()) {
        if (!armedTimeout_ || *wantedTimeout_ < *armedTimeout_) {
            armTimer(*wantedTimeout_);
        }
        return;
    }
    onTimeout();
}

void URLSessionEngine::onTimeout() {
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    drainMessages();
}

void URLSessionEngine::waitForSockets() {
    if (waitingForSockets_ || !epollWatch_) {
        return;
    }
    waitingForSockets_ = true;
    epollWatch_->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                            [weak = weak_from_this()](const boost::system::error_code& error) {
                                auto alive = weak.lock();
                                if (!alive) {
                                    return;
                                }
                                alive->waitingForSockets_ = false;
                                if (!error) {
                                    alive->socketsReady();
                                }
                            });
}

void URLSessionEngine::socketsReady() {
    epoll_event events[64];
    const int count = epoll_wait(epollFd_, events, 64, 0);
    for (int i = 0; i < count; ++i) {
        const curl_socket_t fd = events[i].data.fd;
        if (auto watched = watched_.find(fd); watched != watched_.end() && !watched->second.curlWants) {
            // An idle pooled connection (closed by the peer, say): curl looks at it when it
            // takes the connection again, so it leaves the set until then.
            watched_.erase(watched);
            epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
            continue;
        }
        int mask = 0;
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) {
            mask |= CURL_CSELECT_IN;
        }
        if (events[i].events & EPOLLOUT) {
            mask |= CURL_CSELECT_OUT;
        }
        if (events[i].events & EPOLLERR) {
            mask |= CURL_CSELECT_ERR;
        }
        int running = 0;
        curl_multi_socket_action(multi_, fd, mask, &running);
    }
    drainMessages();
    // A socket curl left readable stays ready in the set (level-triggered), so the set's descriptor
    // is still readable, and a wait started on a readable descriptor completes at once (Asio
    // re-registers the descriptor for each wait it starts): waiting again is enough.
    waitForSockets();
}

} // namespace detail
} // namespace platform
