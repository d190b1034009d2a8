#pragma once
// Host name lookups for tests, as with a name server that answers some names
// and never others: a name that begins with "dead" hangs until the test
// releases it (or the GatedLookup goes), then is not found; any other name is
// found at 127.0.0.1 at once. What the lookups share outlives the test, since
// a resolver may leave a hung lookup behind.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lbagent/resolver/HostResolver.h"

namespace qv::test {

class GatedLookup {
public:
    GatedLookup() = default;
    GatedLookup(const GatedLookup&) = delete;
    GatedLookup& operator=(const GatedLookup&) = delete;
    ~GatedLookup() { release(); }

    HostResolver::Lookup lookup() const {
        return [state = state_](const std::string& host, std::error_code& error) { return state->lookUp(host, error); };
    }

    // Lets every hung lookup end, and those to come pass at once.
    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }

    // The names looked up so far, in the order their lookups began.
    std::vector<std::string> started() const {
        std::lock_guard lock(state_->mutex);
        return state_->started;
    }
    std::size_t ended() const {
        std::lock_guard lock(state_->mutex);
        return state_->ended;
    }

    // Whether count lookups have begun within a few seconds.
    bool waitForStarted(std::size_t count) const {
        return waitFor([&] { return state_->started.size() >= count; });
    }
    // Whether count lookups have ended within a few seconds.
    bool waitForEnded(std::size_t count) const {
        return waitFor([&] { return state_->ended >= count; });
    }

private:
    struct State {
        std::vector<asio::ip::address> lookUp(const std::string& host, std::error_code& error) {
            std::unique_lock lock(mutex);
            started.push_back(host);
            changed.notify_all();
            std::vector<asio::ip::address> found;
            if (host.starts_with("dead")) {
                changed.wait(lock, [this] { return released; });
                error = asio::error::host_not_found;
            } else {
                found.push_back(asio::ip::make_address("127.0.0.1"));
            }
            ++ended;
            changed.notify_all();
            return found;
        }

        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        std::vector<std::string> started;
        std::size_t ended = 0;
    };

    template <typename Done>
    bool waitFor(Done done) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(10), done);
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qv::test
