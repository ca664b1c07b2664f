#pragma once

// What a local test server was sent: every request in arrival order, with a bounded wait for
// requests still to come. The servers' handlers record into it from their own threads.

#include "Patience.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Coding/Value.h"

#include <condition_variable>
#include <httplib.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
    /// The body parsed; null when it is not JSON.
    platform::coding::Value json;
    /// The query's parameters, decoded.
    std::map<std::string, std::string> query;
    /// The fields of a "multipart/form-data" body as the server's parser read them (the body
    /// itself then stays empty), in the order of their names.
    struct FormField {
        std::string name;
        std::string filename;
        std::string contentType;
        std::string content;
    };
    std::vector<FormField> form;

    /// A text member of the JSON body, or "".
    std::string field(const std::string& name) const {
        const auto* value = json.isObject() ? json.asObject().find(name) : nullptr;
        const auto* text = value != nullptr ? value->getIf<std::string>() : nullptr;
        return text != nullptr ? *text : "";
    }
};

class RequestLog {
public:
    RecordedRequest record(const httplib::Request& request) {
        RecordedRequest recorded{request.method, request.path, {}, request.body, {}, {}, {}};
        for (const auto& [name, value] : request.headers)
            recorded.headers[name] = value;
        for (const auto& [name, value] : request.params)
            recorded.query[name] = value;
        for (const auto& [name, file] : request.files)
            recorded.form.push_back({file.name, file.filename, file.content_type, file.content});
        try {
            recorded.json = platform::coding::JSONDecoder().parse(request.body);
        } catch (const std::exception&) {
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(recorded);
        }
        arrived_.notify_all();
        return recorded;
    }

    /// Requests to `path` in arrival order.
    std::vector<RecordedRequest> requests(const std::string& path) const {
        std::lock_guard lock(mutex_);
        std::vector<RecordedRequest> found;
        for (const auto& request : requests_)
            if (request.path == path)
                found.push_back(request);
        return found;
    }
    /// Every request in arrival order.
    std::vector<RecordedRequest> all() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    /// Waits until `count` requests to `path` arrived; false after the tests' patience.
    bool waitFor(const std::string& path, std::size_t count) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, kPatience, [&] {
            std::size_t n = 0;
            for (const auto& request : requests_)
                n += request.path == path;
            return n >= count;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<RecordedRequest> requests_;
};

} // namespace testsupport
