#pragma once
// A session list that tests fill by hand, or tell to fail.

#include <optional>
#include <vector>

#include "lbagent/platform/SessionList.h"

namespace qv::test {

class FakeSessionList : public platform::SessionList {
public:
    std::optional<std::vector<UserSession>> sessions = std::vector<UserSession>{};
    int calls = 0;

    std::optional<std::vector<UserSession>> list() override {
        ++calls;
        return sessions;
    }
};

}  // namespace qv::test
