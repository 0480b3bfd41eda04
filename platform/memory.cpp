// The memory that the program's arrays may hold, and each array's share of it.
#include "platform/memory.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "platform/console.h"
#include "platform/system.h"

namespace platform {

namespace {

std::size_t allocation_limit = 0;  // 0: not yet decided
std::size_t claimed = 0;           // bytes held by MemoryClaims

}  // namespace

// No array may be larger than PTRDIFF_MAX bytes: then the distance between
// any two of its elements is a ptrdiff_t, and the sum of two sizes that were
// each checked cannot wrap a size_t.
constexpr std::size_t largest_limit = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());

std::size_t checked_bytes(std::size_t count, std::size_t size) {
    if (allocation_limit == 0) allocation_limit = std::min(sys::default_memory_limit(), largest_limit);
    if (size != 0 && count > allocation_limit / size) out_of_memory();
    return count * size;
}

void set_allocation_limit(std::size_t bytes) { allocation_limit = std::min(bytes, largest_limit); }

void MemoryClaim::claim(std::size_t count, std::size_t size) {
    const std::size_t bytes = checked_bytes(count, size);
    release();
    if (claimed > allocation_limit || bytes > allocation_limit - claimed) out_of_memory();
    claimed += bytes;
    bytes_ = bytes;
}

void MemoryClaim::release() noexcept {
    claimed -= bytes_;
    bytes_ = 0;
}

}  // namespace platform
