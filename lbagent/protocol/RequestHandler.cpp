/*
 * Answers one request: reply() parses it, checks the peer's rights, and passes it to the method
 * for its type, which reads the fields, calls the server and fills reply_. Field errors gather in
 * error_, and finishWithError turns them into the reply. The cursors of request_ and reply_ are
 * shared by all these methods, so each step down has to be matched by a step up. reply() sends the
 * result itself, except when admin() has set waiting_ and its callback sends later. An object
 * serves a single request, since neither reply_ nor error_ is reset.
 */
#include "lbagent/protocol/RequestHandler.h"

#include <chrono>
#include <cstdint>

#include "lbagent/protocol/HostName.h"
#include "lbagent/server/DataServer.h"
#include "lbagent/sessions/SessionsReply.h"
#include "lbagent/stats/StatTable.h"
#include "support/format/Format.h"

namespace qv {

namespace {

// Identifiers are 16 bits and shown unsigned: -1 and 65535 name the same one.
int unsignedId(short id) { return static_cast<std::uint16_t>(id); }

// The mask a create request without usable "stat" elements gets.
constexpr unsigned defaultStatMask = StatCpu | StatBogo;

}  // namespace

RequestHandler::RequestHandler(CDataServer& server, const asio::ip::address& peer)
    : server_(server), peer_(peer), request_(server.limits().maxQueryParameters) {}

void RequestHandler::reply(std::string_view request, Send send) {
    send_ = std::move(send);
    request_.parseRequest(request);
    reply_.addElement("qvalbreply");
    // Rights are checked before the dispatch, so a refused request changes nothing on the server.
    if (!mayAsk(request_.type())) {
        error_ = format("Error. Not allowed from %s ", peer_.to_string());
        finishWithError("error");
        return send_(reply_.toString());
    }
    switch (request_.type()) {
        case CRequestDocument::Create: create(); break;
        case CRequestDocument::Kill: kill(); break;
        case CRequestDocument::Admin: admin(); break;
        case CRequestDocument::Get: get(); break;
        case CRequestDocument::Sessions: sessions(); break;
        default: unknown(); break;
    }
    // Sending here for an admin that waits would hand out an unfinished document, and its callback
    // would then send a second one.
    if (!waiting_) send_(reply_.toString());
}

// Sessions needs the same right as create and kill although it changes nothing. Unknown types
// pass, so that unknown() can answer them; it only echoes the request.
bool RequestHandler::mayAsk(int type) {
    switch (type) {
        case CRequestDocument::Create:
        case CRequestDocument::Kill:
        case CRequestDocument::Sessions: return server_.limits().mayChange(peer_);  // user names are personal data
        case CRequestDocument::Admin: return server_.limits().mayAdminister(peer_);
        case CRequestDocument::Get: return server_.limits().mayRead(peer_);
        default: return true;
    }
}

// The type goes on the "qvalbreply" root, so it must be set before down(); what is added
// afterwards becomes a child, until finish() goes back up.
void RequestHandler::begin(std::string_view type) {
    reply_.setAttribute("type", type);
    reply_.down();
    reply_.addElement("version", "1.0");
}

void RequestHandler::finish() { reply_.up(); }

// error_ must be filled before the call. Failures inside admin() pass "admin" as the type, while
// the other callers pass "error".
void RequestHandler::finishWithError(std::string_view type) {
    begin(type);
    reply_.addElement("error", error_);
    finish();
}

// The text is saved before read() converts it, so that an error can quote a value that failed to
// convert. It is cleared first, or a missing element would be reported with the text of the one
// before. up() runs whether or not the conversion worked, but not when nothing was found, as the
// cursor is then still on the root.
template <class Reader>
bool RequestHandler::readElement(const char* name, Reader read) {
    elementText_.clear();
    if (!request_.findElement(name)) return false;
    elementText_ = request_.current()->text();
    const bool ok = read();
    request_.up();
    return ok;
}

bool RequestHandler::readText(const char* name, std::string& out) {
    return readElement(name, [&] { return request_.getText(out); });
}

bool RequestHandler::readInt(const char* name, int& out) {
    return readElement(name, [&] { return request_.getInt(out); });
}

bool RequestHandler::readShort(const char* name, short& out) {
    return readElement(name, [&] { return request_.getShort(out); });
}

// Quotes the last element read, so it has to be called before another read. The messages end in a
// space because several may be joined in error_.
void RequestHandler::appendError(const char* message) { error_ += format(message, elementText_); }

// The bits of all "stat" elements are joined with OR. The default replaces an empty mask, whether
// there were no such elements or none gave a bit.
unsigned RequestHandler::readStatMask() {
    unsigned mask = 0;
    if (request_.findElement("stat")) {
        do {
            std::string name;
            if (request_.getText(name)) mask |= statBit(name);
        } while (request_.findNext());
        request_.up();
    }
    return mask == 0 ? defaultStatMask : mask;
}

// Works in three stages: read all fields, check the id and the room for another notifier, then
// create it. Nothing is registered until the first two have passed.
void RequestHandler::create() {
    std::string version;
    std::string host;
    int replyfreq = 0;
    int percentchange = 0;
    int samplerate = 0;
    int windowsize = 0;
    int port = 0;
    short id = 0;
    // The result is ignored, so a request without a version is accepted.
    readText("version", version);
    if (!readInt("replyfreq", replyfreq)) appendError("Error parsing replyfrequency: %s ");
    if (!readInt("percentchange", percentchange)) appendError("Error parsing percentchange %s ");
    if (!readInt("samplerate", samplerate)) appendError("Error parsing samplerate: %s ");
    if (!readInt("windowsize", windowsize)) appendError("Error parsing windowsize %s ");
    // A host that was read but is not valid is reported like a missing one; the message quotes the
    // received text in both cases.
    if (!readText("host", host) || !isHostNameOrAddress(host)) appendError("Error parsing host %s ");
    if (!readInt("port", port)) appendError("Error parsing Port %s ");
    if (!readShort("id", id)) appendError("Error parsing Id %s ");
    // Tested only after the last field, so one reply names every bad one: a missing port and the
    // id "x" are both reported.
    if (!error_.empty()) return finishWithError("error");

    if (!server_.isIdFree(id)) {
        error_ = format("Error. Duplicate Id %d ", unsignedId(id));
        return finishWithError("error");
    }
    if (server_.isNotifierRegistryFull()) {
        error_ = format("Error. Too many notifiers %d ", static_cast<int>(server_.limits().maxNotifiers));
        return finishWithError("error");
    }
    const unsigned mask = readStatMask();
    const NotifierSettings settings{.id = id,
                                    .host = host,
                                    .port = port,
                                    .statBits = mask,
                                    .replyInterval = std::chrono::milliseconds(replyfreq),
                                    .percentChange = percentchange,
                                    .sampleRate = std::chrono::milliseconds(samplerate),
                                    .windowSize = windowsize,
                                    .requester = peer_};
    // The server can still refuse after the checks above, so this result decides whether the reply
    // reports success.
    if (!server_.createNotifier(settings)) {
        error_ = format("Error creating notifier to host %s on port %d with id %d ", host, port, unsignedId(id));
        return finishWithError("error");
    }
    begin("create");
    reply_.addElementUShort("id", static_cast<std::uint16_t>(id));
    // This is the mask the notifier got, defaults included, not just what the request named.
    server_.addStats(reply_, mask);
    finish();
}

void RequestHandler::kill() {
    std::string version;
    short id = 0;
    readText("version", version);
    // Without an id there is nothing to look up, so this returns at once instead of collecting
    // errors.
    if (!readShort("id", id)) {
        appendError("Error parsing Id %s ");
        return finishWithError("error");
    }
    if (!server_.killNotifier(id)) {
        error_ = format("Error. Non existent Id %d ", unsignedId(id));
        return finishWithError("error");
    }
    begin("kill");
    reply_.addElementUShort("id", static_cast<std::uint16_t>(id));
    finish();
}

// Bad fields are answered at once through reply(). Otherwise the outcome is known only in the
// callback, which builds and sends the reply.
void RequestHandler::admin() {
    std::string version;
    int samplerate = 0;
    int windowsize = 0;
    int port = 0;
    readText("version", version);
    if (!readInt("samplerate", samplerate)) appendError("Error parsing samplerate: %s ");
    if (!readInt("windowsize", windowsize)) appendError("Error parsing windowsize %s ");
    if (!readInt("port", port)) appendError("Error parsing Port %s ");
    // Port must be the last element read before this line, since elementText_ holds only the
    // latest one.
    const std::string portText = elementText_;
    if (!error_.empty()) return finishWithError("admin");

    // A port outside 1 to 65535 is never available.
    const bool portMoves = port != server_.getPort();
    // The present port is accepted without a test, so a request that changes only the sampling
    // values does not depend on isPortAvailable.
    const bool portAvailable = !portMoves || server_.isPortAvailable(port);
    // Set before the call, so that reply() stays silent even if the callback were to run before
    // storeAdminSettings returns.
    waiting_ = true;
    // An unavailable port does not stop the other two settings: they are passed on with no port,
    // and the reply then reports the port. Capturing self keeps the handler, and with it reply_
    // and send_, alive until the callback has run.
    server_.storeAdminSettings(windowsize, std::chrono::milliseconds(samplerate),
                               portMoves && portAvailable ? std::optional<int>(port) : std::nullopt,
                               [self = shared_from_this(), port, samplerate, windowsize, portText,
                                portUnavailable = !portAvailable](platform::RegError rc) {
                                   // A failed write hides the port problem, so at most one of the
                                   // two messages is sent.
                                   if (rc != platform::ErrorSuccess) {
                                       self->error_ += format("Error writing settings %d ", static_cast<int>(rc));
                                   } else if (portUnavailable) {
                                       self->error_ += format("Port %s is unavailable ", portText);
                                   }
                                   if (!self->error_.empty()) {
                                       self->finishWithError("admin");
                                   } else {
                                       self->begin("admin");
                                       self->reply_.addElementInt("port", port);
                                       self->reply_.addElementInt("samplerate", samplerate);
                                       self->reply_.addElementInt("windowsize", windowsize);
                                       self->finish();
                                   }
                                   self->send_(self->reply_.toString());
                               });
}

void RequestHandler::get() {
    // Without "qvalbinfo" the reply stays a bare "qvalbreply" root with no type or version.
    if (!request_.findElement("qvalbinfo")) return;
    // The element only had to be present; its content is not read.
    request_.up();
    begin("get");
    reply_.addElementInt("port", server_.getPort());
    // All bits are set, so no statistic is masked out, unlike in create().
    server_.addStats(reply_, ~0u);
    // duration_cast drops fractions, so 1500 ms is reported as 1.
    const auto sampleRate = std::chrono::duration_cast<std::chrono::seconds>(server_.currentSampleRate());
    reply_.addElementInt("samplerate", static_cast<int>(sampleRate.count()));
    reply_.addElementInt("windowsize", server_.currentWindowSize());
    server_.describeNotifiers(reply_);
    finish();
}

void RequestHandler::sessions() {
    const auto list = server_.listSessions();
    // No list means the sessions could not be read; an empty list is a normal answer and goes on
    // to addSessions.
    if (!list) {
        error_ = "Error reading sessions ";
        return finishWithError("error");
    }
    begin(sessionsType);
    addSessions(reply_, *list);
    finish();
}

// Also reached by a rejected query, whose document was left empty, so there may be nothing to
// copy.
void RequestHandler::unknown() {
    // The request as far as it was read, written back as the elements of "error".
    begin("error");
    reply_.addElement("error");
    reply_.down();
    reply_.addCopyOf(request_);
    // Leaves the inner "error" element; finish() then leaves the level that begin() entered.
    reply_.up();
    finish();
}

}  // namespace qv
