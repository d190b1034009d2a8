#pragma once
// Writes values of the service key off the agent's loop: a write may wait for
// another writer's lock up to the registry's time-out, and requests are
// answered meanwhile. Writes run one after another; each one's result comes
// back on the loop. Made with std::make_shared: a result on its way to the
// loop after the writer has gone is dropped.

#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lbagent/worker/WorkerThread.h"
#include "support/platform/Registry.h"

namespace qv {

class SettingsWriter : public std::enable_shared_from_this<SettingsWriter> {
public:
    using Done = std::function<void(platform::RegError)>;

    SettingsWriter(asio::io_context& loop, platform::Registry& registry, std::string keyPath);
    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;

    // Sets every value in one update of the key, creating it when missing;
    // done gets the result on the loop.
    void write(std::vector<platform::NamedValue> values, Done done);

private:
    asio::io_context& loop_;
    platform::Registry& registry_;
    std::string keyPath_;
    WorkerThread worker_{WorkerThread::Priority::Normal};  // last: joined before the rest goes
};

}  // namespace qv
