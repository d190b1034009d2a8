/*
 * Answers the broker's runtime commands from memory, one command for each connection, and closes
 * the connection after the reply. A connection goes from accept() to firstLine(), which waits
 * until the command is complete, then to answer(), which works on the state shared by all
 * connections. Entries gather in a prepared map and reach the map in force only with a commit of
 * the current version. Nothing listens before open(), and the handlers run on the test's loop and
 * refer to this object, so it must live as long as they can run.
 */
#pragma once
// HAProxy's runtime API as the broker uses it, on a unix socket of the test:
// it lists the servers it is given, keeps one map through prepare, add and
// commit, and records every command.

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {

class FakeHaproxy {
public:
    FakeHaproxy(asio::io_context& loop, std::filesystem::path socket) : loop_(loop), path_(std::move(socket)) {}

    void open() {
        // Binding fails while a file of that name exists, even if no process listens on it.
        std::filesystem::remove(path_);
        acceptor_ = std::make_unique<asio::local::stream_protocol::acceptor>(
            loop_, asio::local::stream_protocol::endpoint(path_.string()));
        accept();
    }
    // The waiting accept ends with an error and does not start another. Removing the file makes
    // new connections fail at once. Commands, map and version stay, so a test can close and open
    // again and compare.
    void close() {
        acceptor_.reset();
        std::filesystem::remove(path_);
    }

    // The lines of `show servers state` after the version and the column names.
    std::string serverLines;
    std::vector<std::string> commands;
    std::map<std::string, std::string> map;  // in force

private:
    // Shared by the handlers of one connection, which keep the socket and both buffers alive until
    // the last operation has finished.
    struct Connection {
        explicit Connection(asio::io_context& loop) : socket(loop) {}
        asio::local::stream_protocol::socket socket;
        std::string input;
        std::string answer;
    };

    void accept() {
        acceptor_->async_accept([this](const std::error_code& error, asio::local::stream_protocol::socket socket) {
            if (error) return;
            auto connection = std::make_shared<Connection>(loop_);
            connection->socket = std::move(socket);
            asio::async_read_until(
                connection->socket, asio::dynamic_buffer(connection->input), '\n',
                [this, connection](const std::error_code& e, std::size_t) { firstLine(connection, e); });
            // Listens for the next connection while this one is still being read.
            accept();
        });
    }

    void firstLine(const std::shared_ptr<Connection>& connection, const std::error_code& error) {
        if (error) return;
        const std::string& text = connection->input;
        // Runs again after the second read, when the empty line is present and the command goes on
        // to be answered. A payload that arrived whole with the first read skips that second wait.
        if (text.find("<<\n") != std::string::npos && text.find("\n\n") == std::string::npos) {
            // A payload runs to an empty line.
            asio::async_read_until(
                connection->socket, asio::dynamic_buffer(connection->input), "\n\n",
                [this, connection](const std::error_code& e, std::size_t) { firstLine(connection, e); });
            return;
        }
        commands.push_back(text);
        connection->answer = answer(text);
        asio::async_write(connection->socket, asio::buffer(connection->answer),
                          [connection](const std::error_code&, std::size_t) {
                              // The close marks the end of the reply for the client.
                              std::error_code ignored;
                              connection->socket.close(ignored);
                          });
    }

    std::string answer(const std::string& command) {
        if (command == "show servers state farm\n")
            return "1\n# be_id be_name srv_id srv_name srv_addr srv_op_state srv_admin_state srv_uweight "
                   "srv_iweight\n" +
                   serverLines + "\n";
        if (command.starts_with("prepare map ")) {
            prepared_.clear();
            return "New version created: " + std::to_string(++version_) + "\n\n";
        }
        // The space after the number matters: "@1 " does not match "@10 ". A version other than
        // the latest one prepared falls through to the unknown command.
        const std::string version = "@" + std::to_string(version_) + " ";
        if (command.starts_with("add map " + version)) {
            // The entries start after the first line. Several add commands for one version collect
            // in the same prepared map.
            std::istringstream lines(command.substr(command.find('\n') + 1));
            std::string key, value;
            while (lines >> key >> value) prepared_[key] = value;
            return "\n";
        }
        if (command.starts_with("commit map " + version)) {
            // Replaces the whole map, so keys that were not added to this version vanish.
            map = prepared_;
            return "\n";
        }
        return "Unknown command.\n\n";
    }

    asio::io_context& loop_;
    std::filesystem::path path_;
    std::unique_ptr<asio::local::stream_protocol::acceptor> acceptor_;
    std::map<std::string, std::string> prepared_;
    int version_ = 0;
};

}  // namespace qv::test
