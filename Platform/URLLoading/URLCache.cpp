/*
 * Creates the process-wide cache on first use, once even if several threads ask together, and
 * guards both capacities with one mutex. The setters here just record the new limit; they evict
 * nothing themselves.
 */
#include "Platform/URLLoading/URLSession.h"

namespace platform {

const std::shared_ptr<URLCache>& URLCache::shared() {
    static const auto cache = std::make_shared<URLCache>(512 * 1024, 10 * 1024 * 1024);
    return cache;
}

std::size_t URLCache::memoryCapacity() const {
    LockGuard lock(mutex_);
    return memoryCapacity_;
}

std::size_t URLCache::diskCapacity() const {
    LockGuard lock(mutex_);
    return diskCapacity_;
}

void URLCache::setMemoryCapacity(std::size_t bytes) {
    LockGuard lock(mutex_);
    memoryCapacity_ = bytes;
}

void URLCache::setDiskCapacity(std::size_t bytes) {
    LockGuard lock(mutex_);
    diskCapacity_ = bytes;
}

} // namespace platform
