/*
 * Logs each call made on it and answers adds and removes through the callback it was handed. With
 * deferAnswers off, the answer comes before addDevice() or removeDevice() returns. With it on, the
 * callback is parked in a pending list, and the test passes it to finishAdd() or finishRemove()
 * later.
 */
#pragma once
// A device provider that records its calls and answers as the test tells it:
// at once, or, when the test defers them, once it finishes them.

#include <cstdint>
#include <string>
#include <vector>

#include "driveagent/protocol/ServiceProvider.h"

namespace qv::dm::test {

class RecordingProvider : public ServiceProvider {
public:
    std::vector<InitEntry> initEntries{{"smb", {0}}};
    // Read when the answer is given, not when the request comes, so a test can still choose the
    // result of a deferred add. Nonzero is the error handed to the callback.
    std::uint8_t addResult = 0;
    std::u16string localName = u"X:";
    std::uint8_t removeResult = 0;

    bool deferAnswers = false;
    // Finishing an add does not take it out of this list; that is left to the test.
    std::vector<AddDone> pendingAdds;
    std::vector<RemoveDone> pendingRemoves;

    std::vector<std::uint32_t> added;
    std::vector<std::u16string> addedUris;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> removed;
    int removeAllCalls = 0;
    int releaseCalls = 0;

    std::optional<std::span<const InitEntry>> getInitData() override {
        // An empty list stands for having no init data at all.
        if (initEntries.empty()) return std::nullopt;
        // The result is a view of initEntries, so the test must not change that vector while the
        // caller still uses it.
        return initEntries;
    }
    void releaseInitData(std::span<const InitEntry>) override { ++releaseCalls; }
    void addDevice(AddDeviceRequest& request, AddDone done) override {
        added.push_back(request.deviceId);
        // Pushed together with the id, so the same index in added and addedUris belongs to one
        // request.
        addedUris.push_back(request.record.uri.text());
        if (deferAnswers) return pendingAdds.push_back(std::move(done));
        finishAdd(done);
    }
    void removeDevice(std::uint32_t deviceId, std::uint8_t actionFlags, RemoveDone done) override {
        removed.emplace_back(deviceId, actionFlags);
        if (deferAnswers) return pendingRemoves.push_back(std::move(done));
        finishRemove(done);
    }
    void finishAdd(const AddDone& done) const {
        if (addResult != 0) return done(Unexpected(addResult));
        done(AttachedDevice{localName, 1, 0});
    }
    void finishRemove(const RemoveDone& done) const {
        if (removeResult != 0) return done(Unexpected(removeResult));
        done({});
    }
    void removeAll() override { ++removeAllCalls; }
};

}  // namespace qv::dm::test
