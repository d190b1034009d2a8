#pragma once
// A device provider that records its calls and answers as the test tells it.

#include <cstdint>
#include <string>
#include <vector>

#include "driveagent/protocol/ServiceProvider.h"

namespace qv::dm::test {

class RecordingProvider : public ServiceProvider {
public:
    std::vector<InitEntry> initEntries{{"smb", {0}}};
    std::uint8_t addResult = 0;
    std::u16string localName = u"X:";
    std::uint8_t removeResult = 0;

    std::vector<std::uint32_t> added;
    std::vector<std::u16string> addedUris;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> removed;
    int removeAllCalls = 0;
    int releaseCalls = 0;

    std::optional<std::span<const InitEntry>> getInitData() override {
        if (initEntries.empty()) return std::nullopt;
        return initEntries;
    }
    void releaseInitData(std::span<const InitEntry>) override { ++releaseCalls; }
    Expected<AttachedDevice, std::uint8_t> addDevice(AddDeviceRequest& request) override {
        added.push_back(request.deviceId);
        addedUris.push_back(request.record.uri.text());
        if (addResult != 0) return Unexpected(addResult);
        return AttachedDevice{localName, 1, 0};
    }
    Expected<void, std::uint8_t> removeDevice(std::uint32_t deviceId, std::uint8_t actionFlags) override {
        removed.emplace_back(deviceId, actionFlags);
        if (removeResult != 0) return Unexpected(removeResult);
        return {};
    }
    void removeAll() override { ++removeAllCalls; }
};

}  // namespace qv::dm::test
