#pragma once
// Reading a whole input file for the offline tools with a size limit. A
// directory, a device or pipe that never ends (/dev/zero, /dev/urandom) or a
// file larger than the limit is refused with a message instead of being read
// until memory runs out. Only the first limit + 1 bytes are ever read, so an
// endless stream costs no more than a file of the limit's size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest input the tools take, in bytes: far beyond any song image or
// song source the tools produce (the embedded song's image is about 100 KB),
// and small enough to hold in memory several times over.
constexpr size_t kLargestToolInput = size_t(64) << 20;

struct BoundedFile {
    bool ok = false;
    std::vector<uint8_t> bytes;
    std::string error;  // why the file was refused, naming it; empty when ok
};

// Reads the file at `path` whole. Refuses a path that does not open, a
// directory, and anything that holds more than `limit` bytes.
BoundedFile readBoundedFile(const std::string& path, size_t limit = kLargestToolInput);
