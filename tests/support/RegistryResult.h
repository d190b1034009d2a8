#pragma once
// The Windows code of a registry result, ErrorSuccess for a value, so that a
// test compares results and codes in one assertion.

#include "support/platform/Registry.h"

namespace qv::test {

template <typename T>
platform::RegError codeOf(const Expected<T, platform::RegError>& result) {
    return result ? platform::ErrorSuccess : result.error();
}

}  // namespace qv::test
