#pragma once
// Base64 text as received from the client (credentials), decoded to UTF-16 with
// the protocol's own alphabet: '-' stands for 63 and characters outside the
// alphabet are skipped.

#include <string>

#include "driveagent/codec/Buffer.h"
#include "driveagent/codec/SecretText.h"

namespace qv::dm {

// It holds credentials only: its bytes are wiped when it goes.
class Base64Buffer : public Buffer {
public:
    Base64Buffer() = default;
    ~Base64Buffer() override { wipe(); }
    Base64Buffer(Base64Buffer&&) noexcept = default;
    Base64Buffer& operator=(Base64Buffer&&) noexcept = default;

    // The decoded bytes taken as UTF-8; an incomplete final group yields nothing.
    std::u16string decode() const;
    // The same for a password: no copy of it is left behind.
    SecretText decodeSecret() const;

private:
    std::string decodeBytes() const;
};

}  // namespace qv::dm
