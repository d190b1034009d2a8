#pragma once
// Fakes of the channel seams for ServerChannel: a virtual channel that hands
// out scripted chunks and records what is sent, and events a test signals.
// Neither offers a wait handle, so the channel's own read does the waiting.
// Time is the channel's clock, which a read that times out moves on by its
// time-out.

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driveagent/platform/ChannelPlatform.h"
#include "tests/support/fakes/FakeClock.h"

namespace qv::dm::test {

class FakeVirtualChannel : public platform::VirtualChannel {
public:
    struct State {
        bool openResult = true;
        int refusedOpens = 0;  // opens refused before openResult counts
        int opens = 0;
        int openError = 2;  // the error of a refused open
        bool open = false;
        std::string openedName;
        std::deque<std::vector<std::uint8_t>> chunks;  // one per read; empty deque: the read times out
        int readError = 0;                             // nonzero: reads fail with it
        int writeError = 0;
        std::vector<std::vector<std::uint8_t>> sent;
        std::vector<int> readTimeouts;
        int reads = 0;
        int writes = 0;
        qv::test::FakeClock clock;
    };
    explicit FakeVirtualChannel(std::shared_ptr<State> state) : s(std::move(state)) {}

    Expected<void, int> open(std::string_view name) override {
        s->openedName = name;
        ++s->opens;
        s->open = s->openResult && s->refusedOpens == 0;
        if (s->refusedOpens > 0) --s->refusedOpens;
        if (!s->open) return Unexpected(s->openError);
        return {};
    }
    void close() override { s->open = false; }
    bool isOpen() const override { return s->open; }
    Expected<std::uint32_t, int> read(std::span<std::uint8_t> into, int timeoutMs) override {
        ++s->reads;
        s->readTimeouts.push_back(timeoutMs);
        if (s->readError != 0) return Unexpected(s->readError);
        if (s->chunks.empty()) {
            s->clock.tick += static_cast<std::uint32_t>(std::max(timeoutMs, 0));
            return 0u;
        }
        auto chunk = std::move(s->chunks.front());
        s->chunks.pop_front();
        std::copy(chunk.begin(), chunk.end(), into.begin());
        return static_cast<std::uint32_t>(chunk.size());
    }
    Expected<std::uint32_t, int> write(std::span<const std::uint8_t> from) override {
        ++s->writes;
        if (s->writeError != 0) return Unexpected(s->writeError);
        s->sent.emplace_back(from.begin(), from.end());
        return static_cast<std::uint32_t>(from.size());
    }
    platform::WaitHandle waitHandle() const override { return platform::noWaitHandle; }

private:
    std::shared_ptr<State> s;
};

class FakeNamedEvent : public platform::NamedEvent {
public:
    struct State {
        std::u16string name;
        bool openResult = true;
        bool open = false;
        bool signalled = false;
    };
    explicit FakeNamedEvent(std::shared_ptr<State> state) : s(std::move(state)) {}

    Expected<void, int> open(std::u16string_view name) override {
        s->name = name;
        s->open = s->openResult;
        if (!s->open) return Unexpected(5);  // access denied
        return {};
    }
    void close() override { s->open = false; }
    bool isOpen() const override { return s->open; }
    Expected<bool, int> take() override { return std::exchange(s->signalled, false); }
    platform::WaitHandle waitHandle() const override { return platform::noWaitHandle; }

private:
    std::shared_ptr<State> s;
};

// Records each wait and reports a time-out: with neither the fake channel nor
// the fake events watchable, only a lost channel's wait comes here.
class RecordingWaiter : public platform::Waiter {
public:
    struct State {
        std::vector<std::vector<platform::WaitHandle>> handles;
        std::vector<int> timeouts;
    };
    explicit RecordingWaiter(std::shared_ptr<State> state) : s(std::move(state)) {}

    Expected<std::uint32_t, int> waitForAny(std::span<const platform::WaitHandle> handles,
                                            int timeoutMs) const override {
        s->handles.emplace_back(handles.begin(), handles.end());
        s->timeouts.push_back(timeoutMs);
        return 0u;
    }

private:
    std::shared_ptr<State> s;
};

// The fakes and the state a test looks at.
struct FakeChannelPlatform {
    std::shared_ptr<FakeVirtualChannel::State> channel = std::make_shared<FakeVirtualChannel::State>();
    std::shared_ptr<FakeNamedEvent::State> disconnect = std::make_shared<FakeNamedEvent::State>();
    std::shared_ptr<FakeNamedEvent::State> reconnect = std::make_shared<FakeNamedEvent::State>();
    std::shared_ptr<RecordingWaiter::State> waiter = std::make_shared<RecordingWaiter::State>();

    platform::ChannelPlatform make(std::uint32_t sessionId = 3) const {
        platform::ChannelPlatform p;
        p.channel = std::make_unique<FakeVirtualChannel>(channel);
        p.disconnectEvent = std::make_unique<FakeNamedEvent>(disconnect);
        p.reconnectEvent = std::make_unique<FakeNamedEvent>(reconnect);
        p.waiter = std::make_unique<RecordingWaiter>(waiter);
        p.sessionId = sessionId;
        p.clock = &channel->clock;
        return p;
    }
};

}  // namespace qv::dm::test
