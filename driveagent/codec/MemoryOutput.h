#pragma once
// An output that appends to a byte vector: builds messages in memory (the peer
// tool's frames, tests, benchmarks).

#include <cstdint>
#include <vector>

#include "driveagent/codec/Stream.h"

namespace qv::dm {

class MemoryOutput : public Output {
public:
    std::vector<std::uint8_t> bytes;

    int write(const std::uint8_t* source, std::uint32_t n) override {
        bytes.insert(bytes.end(), source, source + n);
        return 0;
    }
};

}  // namespace qv::dm
