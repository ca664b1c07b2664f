// The cost of comparing maps whose keys are canonically equivalent. Cost is counted, not timed:
// this program replaces the global allocation functions and counts the allocations one
// comparison makes, which follow the number of keys normalised. It is a program of its own so
// that no other test runs with the replacement.

#include "VTRProtobuf/MessageConventions.h"
#include "VTRProtobuf/envelope.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};

void* allocate(std::size_t size) noexcept {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
    if (void* memory = allocate(size))
        return memory;
    throw std::bad_alloc();
}

} // namespace

// Every form without an alignment argument, so that no memory allocated here is released by the
// sanitizer's own functions, or the other way round.
void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

namespace {

namespace events = protobuf_analytics_events::v1;

/// A flag-client user whose `custom_ids` map holds 2^`accents` keys, all canonically equivalent
/// and each with a value of its own: every key is a long ASCII prefix and then `accents` letters
/// "é", each written either precomposed or decomposed. Entries are held in the order given by
/// `reversed`, as they arrive in the binary form.
events::StatsigUser userWithEquivalentKeys(int accents, bool reversed) {
    const std::size_t count = std::size_t{1} << accents;
    events::StatsigUser user;
    const auto* field = user.GetDescriptor()->FindFieldByName("custom_ids");
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t form = reversed ? count - 1 - i : i;
        std::string key = "a key long enough to leave the small-string buffer ";
        for (int accent = 0; accent < accents; ++accent)
            key += (form >> accent) & 1 ? "e\u0301" : "\u00E9";
        auto* entry = user.GetReflection()->AddMessage(&user, field);
        entry->GetReflection()->SetString(entry, entry->GetDescriptor()->map_key(), key);
        entry->GetReflection()->SetString(entry, entry->GetDescriptor()->map_value(), std::to_string(form));
    }
    return user;
}

/// The allocations made by comparing the map of 2^`accents` equivalent keys with the same map
/// held in the other order.
std::size_t allocationsToCompare(int accents) {
    const auto user = userWithEquivalentKeys(accents, false);
    const auto reordered = userWithEquivalentKeys(accents, true);
    allocations = 0;
    counting = true;
    const bool equal = vtr::proto::equal(user, reordered);
    counting = false;
    EXPECT_TRUE(equal) << accents;
    return allocations;
}

TEST(MapEqualityCost, GrowsWithTheEntriesNotWithTheirSquare) {
    const std::size_t half = allocationsToCompare(9);
    const std::size_t full = allocationsToCompare(10);
    ASSERT_GT(half, 0u);
    // Twice the entries: about twice the work when each key is normalised once, four times when
    // every key is normalised again for every other key equivalent to it.
    EXPECT_LT(full, 3 * half) << half << " allocations for 512 entries, " << full << " for 1024";
}

} // namespace
