#pragma once
// A channel over memory for the protocol server: input the test queues, output
// it records, events it scripts. A read past the queued input throws like a
// failed channel read.

#include <cstdint>
#include <deque>
#include <vector>

#include "driveagent/channel/Channel.h"
#include "driveagent/codec/AgentException.h"

namespace qv::dm::test {

class MemoryChannel : public Channel {
public:
    std::deque<std::uint8_t> input;
    std::vector<std::uint8_t> written;   // flushed bytes
    std::vector<std::uint8_t> buffered;  // written, not yet flushed
    std::deque<ChannelEvent> events;     // returned before input is looked at
    bool openResult = true;
    bool watched = false;  // what isWatchedForAClient answers
    int flushes = 0;
    int sessionEventChecks = 0;
    int resets = 0;

    void queue(const std::vector<std::uint8_t>& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }

    bool open(std::string_view) override { return openResult; }
    ChannelEvent checkForEvent(int) override {
        if (!events.empty()) {
            const auto event = events.front();
            events.pop_front();
            return event;
        }
        return input.empty() ? ChannelEvent::NoEvent : ChannelEvent::DataAvailable;
    }
    ChannelEvent checkForSessionEvent(int) override {
        ++sessionEventChecks;
        if (events.empty()) return ChannelEvent::NoEvent;
        const auto event = events.front();
        events.pop_front();
        return event;
    }
    std::uint32_t read(std::uint8_t* destination, std::uint32_t n) override {
        if (n > input.size()) throw IoException(109);  // the pipe has been ended
        for (std::uint32_t i = 0; i < n; ++i) {
            destination[i] = input.front();
            input.pop_front();
        }
        return n;
    }
    int write(const std::uint8_t* source, std::uint32_t n) override {
        buffered.insert(buffered.end(), source, source + n);
        return 0;
    }
    bool flush() override {
        ++flushes;
        written.insert(written.end(), buffered.begin(), buffered.end());
        buffered.clear();
        return true;
    }
    void reset() override {
        ++resets;
        input.clear();
        buffered.clear();
        events.push_front(ChannelEvent::Disconnect);
    }
    bool isWatchedForAClient() const override { return watched; }
    std::vector<std::uint8_t> takeWritten() {
        auto bytes = std::move(written);
        written.clear();
        return bytes;
    }
};

}  // namespace qv::dm::test
