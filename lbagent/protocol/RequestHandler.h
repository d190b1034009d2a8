#pragma once
// The request protocol: reads one request (create, kill, admin, get or
// sessions), does
// what it asks of the collector and writes the "qvalbreply" document that
// answers it. Every request gets a reply; failures are told in its "error".
// An admin is answered once its settings are stored, which happens off the
// loop; made with std::make_shared, the handler lives until then.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/ip/address.hpp>

#include "lbagent/protocol/RequestDocument.h"

namespace qv {

class CDataServer;

class RequestHandler : public std::enable_shared_from_this<RequestHandler> {
public:
    using Send = std::function<void(std::string)>;

    // peer is the address the request came from; the collector's access lists decide what it may ask.
    RequestHandler(CDataServer& server, const asio::ip::address& peer);

    // Handles one whole request text and hands send the reply text, at once
    // or, for an admin, once its settings are stored.
    void reply(std::string_view request, Send send);

private:
    void create();
    void kill();
    void admin();
    void get();
    void sessions();
    void unknown();
    // Whether the peer may send a request of this type; if not, the reply says so.
    bool mayAsk(int type);

    // Sets the reply's type and adds its "version"; the caller adds the rest
    // and closes with finish().
    void begin(std::string_view type);
    void finish();
    void finishWithError(std::string_view type);

    // Each reads one child of the request root and leaves the cursor on the
    // root; the element's text as received (empty when it is missing) is then
    // in elementText_.
    template <class Reader>
    bool readElement(const char* name, Reader read);
    bool readText(const char* name, std::string& out);
    bool readInt(const char* name, int& out);
    bool readShort(const char* name, short& out);
    // Appends message (a format with one %s) with the text of the element read last.
    void appendError(const char* message);
    unsigned readStatMask();

    CDataServer& server_;
    asio::ip::address peer_;
    Send send_;
    bool waiting_ = false;
    CRequestDocument request_;  // bounded by the collector's limits in the constructor
    CXmlDocument reply_{true};
    std::string error_;
    std::string elementText_;
};

}  // namespace qv
