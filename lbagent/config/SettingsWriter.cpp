#include "lbagent/config/SettingsWriter.h"

#include <asio/post.hpp>

namespace qv {

SettingsWriter::SettingsWriter(asio::io_context& loop, platform::Registry& registry, std::string keyPath)
    : loop_(loop), registry_(registry), keyPath_(std::move(keyPath)) {}

void SettingsWriter::write(std::vector<platform::NamedValue> values, Done done) {
    worker_.post([self = weak_from_this(), &loop = loop_, &registry = registry_, path = keyPath_,
                  values = std::move(values), done = std::move(done)](const std::stop_token&) mutable {
        auto key = registry.createKey(platform::RootKey::LocalMachine, path);
        const platform::RegError rc = key ? (*key)->setValues(values) : key.error();
        // done moves to the loop: what it holds is let go there, never on this thread.
        asio::post(loop, [self, done = std::move(done), rc] {
            if (self.lock()) done(rc);
        });
    });
}

}  // namespace qv
