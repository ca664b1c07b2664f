#pragma once

// A local intake (127.0.0.1, HTTPS with the flag servers' test PKI) that records every POST: its
// path, headers and the records of its JSON array body. It can hold its answers, or trickle one
// that never ends.

#include "Tests/Support/FlagServer.h"
#include "Tests/Support/Patience.h"

#include "Platform/Coding/JSON.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace diagnostics::tests {

class IntakeServer {
public:
    struct Batch {
        std::string path;
        std::map<std::string, std::string> headers;
        std::vector<platform::coding::Value> records;
    };

    IntakeServer()
        : https_(testsupport::flagServerPKI().leaf, {testsupport::flagServerPKI().intermediate.certificate,
                                                     testsupport::flagServerPKI().root.certificate}) {
        https_.server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Batch batch{request.path, {request.headers.begin(), request.headers.end()}, {}};
            try {
                const auto body = platform::coding::JSONDecoder().parse(request.body);
                if (body.isArray())
                    batch.records = body.asArray();
            } catch (...) {
            }
            std::unique_lock lock(mutex_);
            const int arrival = ++arrivals_;
            arrived_.notify_all();
            answer_.wait(lock, [&] { return arrival < holdFrom_; });
            if (trickling_) {
                // Headers at once, then a byte now and then for as long as the client listens.
                response.status = 200;
                response.set_chunked_content_provider(
                    "text/plain", [this](std::size_t, httplib::DataSink& sink) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        return !stopping_ && sink.is_writable() && sink.write("x", 1);
                    });
                ++attempts_;
                arrived_.notify_all();
                return;
            }
            response.status = status_;
            if (status_ / 100 == 2)
                batches_.push_back(std::move(batch));
            ++attempts_;
            arrived_.notify_all();
        });
        https_.start();
    }
    ~IntakeServer() {
        stopping_ = true;
        release();
        https_.stop(); // no handler outlives what it uses
    }

    std::string url(const std::string& path) const { return https_.url(path); }
    void setStatus(int status) {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    /// Holds every answer until `release`, so that a test sees its upload in flight.
    void hold() { holdFrom(0); }
    /// Holds the answers to the `arrival`th request (counted from 1) and every later one.
    void holdFrom(int arrival) {
        std::lock_guard lock(mutex_);
        holdFrom_ = arrival;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holdFrom_ = INT_MAX;
        }
        answer_.notify_all();
    }
    /// Answers every later request with 200 and a body that trickles without end.
    void trickle() {
        std::lock_guard lock(mutex_);
        trickling_ = true;
    }
    /// Batches accepted so far.
    std::vector<Batch> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    /// Every record of every accepted batch, in arrival order.
    std::vector<platform::coding::Value> records() const {
        std::vector<platform::coding::Value> all;
        for (const auto& batch : batches())
            all.insert(all.end(), batch.records.begin(), batch.records.end());
        return all;
    }
    int attempts() const {
        std::lock_guard lock(mutex_);
        return attempts_;
    }
    /// Waits until `count` requests arrived, answered or not.
    bool waitForArrivals(int count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, testsupport::kPatience, [&] { return arrivals_ >= count; });
    }
    /// Waits until `count` requests (accepted or not) arrived; false after the tests' patience.
    bool waitForAttempts(int count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, testsupport::kPatience, [&] { return attempts_ >= count; });
    }
    /// Waits until `count` records were accepted.
    bool waitForRecords(std::size_t count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, testsupport::kPatience, [&] {
            std::size_t total = 0;
            for (const auto& batch : batches_)
                total += batch.records.size();
            return total >= count;
        });
    }

private:
    testsupport::TestHTTPSServer https_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable answer_; // held answers wait here
    std::vector<Batch> batches_;
    int arrivals_ = 0;
    int attempts_ = 0; // answered
    int status_ = 200;
    int holdFrom_ = INT_MAX;
    bool trickling_ = false;
    std::atomic<bool> stopping_{false};
};

} // namespace diagnostics::tests
