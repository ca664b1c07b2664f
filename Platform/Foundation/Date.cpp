#include "Platform/Foundation/Date.h"

#include <cmath>
#include <ctime>
#include <string>

namespace platform {

Date::Date() {
    using namespace std::chrono;
    auto now = duration<double>(system_clock::now().time_since_epoch()).count();
    sinceReference_ = now - referenceToUnixEpoch;
}

std::string Date::iso8601() const {
    std::time_t t = static_cast<std::time_t>(std::floor(timeIntervalSince1970()));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

} // namespace platform
