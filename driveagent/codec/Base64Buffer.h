#pragma once
// Base64 text as received from the client (credentials), decoded to UTF-16 with
// the protocol's own alphabet: '-' stands for 63 and characters outside the
// alphabet are skipped.

#include <string>

#include "driveagent/codec/Buffer.h"

namespace qv::dm {

class Base64Buffer : public Buffer {
public:
    // The decoded bytes taken as UTF-8; an incomplete final group yields nothing.
    std::u16string decode() const;
};

}  // namespace qv::dm
