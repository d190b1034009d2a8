#pragma once
// A CDataServer listening on an ephemeral port of 127.0.0.1, on the fixture's
// loop, for tests that talk to it over real connections.

#include <memory>
#include <optional>
#include <string>

#include "lbagent/server/DataServer.h"
#include "tests/lbagent/fakes/AgentFixture.h"
#include "tests/lbagent/fakes/LoopbackClient.h"

namespace qv::test {

class ListeningAgent : public AgentFixture {
public:
    // Builds the server with port 0 stored, so the system picks the port.
    CDataServer& listen() {
        setString("port", "0");
        server = std::make_unique<CDataServer>("qvalbService", platform);
        server->setListenAddress(asio::ip::make_address_v4("127.0.0.1"));
        server->startListening();
        return *server;
    }

    int port() const { return server->listeningPort(); }
    std::optional<std::string> ask(const std::string& request) { return exchange(loop, port(), request); }

    std::unique_ptr<CDataServer> server;
};

}  // namespace qv::test
