#pragma once
// A request read from a peer: an XML document whose "qvalbreq" root names the
// request type, or the query of an HTTP request line ("GET /?get&qvalbinfo
// HTTP/1.0") turned into the same document. A text that begins with such a
// line is read as the query alone; any other that is not one XML document
// (white space aside) is read as a query too. A query with more parameters
// than the bound is left without a type, unread.

#include <string>
#include <string_view>

#include "lbagent/config/AgentLimits.h"
#include "lbagent/xml/XmlDocument.h"

namespace qv {

class CRequestDocument : public CXmlDocument {
public:
    enum Type { NoType = 0, Create = 1, Kill = 2, Admin = 3, Get = 4, Sessions = 5 };

    explicit CRequestDocument(std::size_t maxQueryParameters = AgentLimits::defaultMaxQueryParameters);

    // Reads the request and sets type(); the cursor then stands on the
    // request root when there is one.
    void parseRequest(std::string_view text);
    int type() const { return type_; }

    // Whether the text, after white space, begins with the request line of the
    // query form: a GET whose target holds "/?".
    static bool isQueryRequest(std::string_view text);
    // Whether the text, after white space, begins like an HTTP request line
    // ("POST / HTTP/1.1", "OPTIONS * HTTP/1.1", "GET /index.html") other than
    // the query form, a GET whose target holds "/?": the agent reads no such
    // request.
    static bool isOtherHttpRequest(std::string_view text);

    // The number of a lower-case type name, NoType for any other name.
    static int typeOf(std::string_view name);

    // Cuts the text just after the last " http" (the space stays), which
    // removes the HTTP version and whatever follows it.
    static void cutAtHttp(std::string& text);
    // Builds the request root from the query of a lower-case request line.
    void parseQuery(const std::string& text);
    // "+" is a space, "%hh" the byte it encodes; a decoded "%" starts a
    // further escape with the two characters after it. Anything else stays.
    static std::string urlDecode(std::string_view token);

private:
    std::size_t maxQueryParameters_;
    int type_ = NoType;
};

}  // namespace qv
