#pragma once
// A network-connection seam that records every call and answers from the
// test's rules: a letter listed in answers gets that error, any other letter
// connects; cancelling a name that is not connected gives ERROR_NOT_CONNECTED.
// Every call finishes before it returns.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driveagent/platform/NetworkConnections.h"

namespace qv::dm::test {

class FakeNetworkConnections : public platform::NetworkConnections {
public:
    struct Add {
        platform::NetResource resource;
        std::optional<std::u16string> password;
        std::optional<std::u16string> userName;
    };
    struct Cancel {
        std::u16string localName;
        bool force;
    };

    std::map<std::u16string, std::uint32_t> answers;  // by local name
    std::set<std::u16string> connected;
    std::optional<std::uint32_t> cancelAnswer;  // when set, every cancel fails with it
    std::vector<Add> adds;
    std::vector<Cancel> cancels;
    int pendingAddCancels = 0;

    std::vector<std::u16string> triedNames() const {
        std::vector<std::u16string> names;
        for (const auto& add : adds) names.push_back(add.resource.localName);
        return names;
    }

    void addConnection(const platform::NetResource& resource, const std::optional<SecretText>& password,
                       const std::optional<std::u16string>& userName, Done done) override {
        adds.push_back({resource, password ? std::optional(std::u16string(password->view())) : std::nullopt, userName});
        if (const auto found = answers.find(resource.localName); found != answers.end())
            return done(Unexpected(found->second));
        connected.insert(resource.localName);
        done({});
    }

    void cancelConnection(std::u16string_view localName, bool force, Done done) override {
        cancels.push_back({std::u16string(localName), force});
        if (cancelAnswer) return done(Unexpected(*cancelAnswer));
        if (connected.erase(std::u16string(localName)) == 0) {
            // A forced cancel frees a letter the test marked as taken.
            if (force && answers.erase(std::u16string(localName)) != 0) return done({});
            return done(Unexpected(platform::netError::notConnected));
        }
        done({});
    }

    void cancelPendingAdds() override { ++pendingAddCancels; }
};

}  // namespace qv::dm::test
