#pragma once
// The request protocol: reads one request (create, kill, admin or get), does
// what it asks of the collector and writes the "qvalbreply" document that
// answers it. Every request gets a reply; failures are told in its "error".

#include <string>
#include <string_view>

#include "lbagent/protocol/RequestDocument.h"

namespace qv {

class CDataServer;

class RequestHandler {
public:
    explicit RequestHandler(CDataServer& server);

    // The reply text to one whole request text.
    std::string reply(std::string_view request);

private:
    void create();
    void kill();
    void admin();
    void get();
    void unknown();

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
    CRequestDocument request_;
    CXmlDocument reply_{true};
    std::string error_;
    std::string elementText_;
};

}  // namespace qv
