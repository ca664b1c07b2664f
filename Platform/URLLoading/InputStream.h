#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

/// A body read once from its start, in pieces (Foundation's InputStream). A URL session reads a
/// request's body stream on its loading thread, one piece at a time as the connection takes it, so
/// `read` must not wait long; it is called from one thread at a time.
class InputStream {
public:
    virtual ~InputStream() = default;
    /// Fills up to `buffer.size()` bytes; returns how many, 0 at the end, -1 on a failure (the
    /// upload then fails).
    virtual std::ptrdiff_t read(std::span<std::uint8_t> buffer) = 0;

    /// The bytes of `data`.
    static std::shared_ptr<InputStream> withData(std::vector<std::uint8_t> data);
    /// The file at `path`, opened at the first read; a file that cannot be opened fails that read.
    static std::shared_ptr<InputStream> withFileAtPath(std::string path);
};

} // namespace platform
