/*
 * Turns a request text into one XML tree with a numeric type, whichever form it arrived in.
 * parseRequest keeps a text that parses as XML; a GET query line, or text that does not parse, is
 * lowered, cut before its HTTP version and rebuilt as elements by parseQuery. Both paths end in
 * the same step, which reads the "type" attribute back from the root and looks it up, so callers
 * need not know which form was sent.
 */
#include "lbagent/protocol/RequestDocument.h"

#include <algorithm>

#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "support/text/AsciiCase.h"
#include "support/trace/TraceLog.h"

namespace qv {

namespace {

// typeOf compares exactly, so the names here must stay in lower case; parseRequest lowers the
// attribute before looking it up.
constexpr std::array<std::pair<std::string_view, int>, 5> typeTable{{
    {"create", CRequestDocument::Create},
    {"kill", CRequestDocument::Kill},
    {"admin", CRequestDocument::Admin},
    {"get", CRequestDocument::Get},
    {"sessions", CRequestDocument::Sessions},
}};

void toLower(std::string& text) {
    // tolower is only defined for unsigned char values and EOF, so a negative char has to be
    // converted first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void stripTrailingSpace(std::string& text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of the escape whose two digits start at i, or -1 when there is none.
int escapedByte(std::string_view text, std::size_t i) {
    // Both digits must lie inside the text, so "%4" at the end is no escape. For "%41" the digits
    // 4 and 1 give 4 * 16 + 1 = 65.
    if (i + 1 >= text.size()) return -1;
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// A character of an HTTP method name (a token).
bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

struct RequestLine {
    std::string_view method;
    std::string_view target;
};

// The method and target of the HTTP request line the text begins with, after white space.
std::optional<RequestLine> requestLineOf(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const std::size_t method = at;
    while (at < text.size() && isTokenChar(text[at])) ++at;
    // XML stops here with an empty method, as "<" is not a token character. The size test must
    // come before text[at] is read.
    if (at == method || at == text.size() || text[at] != ' ') return std::nullopt;
    // When nothing ends the target, npos makes the count larger than what is left, and substr
    // takes the rest of the text.
    const std::string_view target = text.substr(at + 1, text.find_first_of(" \r\n", at + 1) - (at + 1));
    return RequestLine{text.substr(method, at - method), target};
}

// The query form is read in lower case as a whole, so its method may be "get"
// too; its query follows the first "/?" of the target.
bool isQueryLine(const RequestLine& line) {
    return asciiLower(line.method) == "get" && line.target.find("/?") != std::string_view::npos;
}

}  // namespace

bool CRequestDocument::isQueryRequest(std::string_view text) {
    const auto line = requestLineOf(text);
    return line && isQueryLine(*line);
}

// Not the plain opposite of isQueryRequest: a text without a request line, such as XML, gives
// false for both.
bool CRequestDocument::isOtherHttpRequest(std::string_view text) {
    const auto line = requestLineOf(text);
    return line && !isQueryLine(*line);
}

CRequestDocument::CRequestDocument(std::size_t maxQueryParameters)
    : CXmlDocument(true), maxQueryParameters_(maxQueryParameters) {}

int CRequestDocument::typeOf(std::string_view name) {
    for (const auto& [typeName, number] : typeTable) {
        if (typeName == name) return number;
    }
    return NoType;
}

void CRequestDocument::parseRequest(std::string_view text) {
    type_ = NoType;
    // A query is read as one and nothing else: whatever follows its request
    // line, XML included, is never read as a request of its own.
    if (isQueryRequest(text) || !parse(text)) {
        // Whatever a failed parse built must go before the query is built into the same document.
        clear();
        std::string query(text);
        toLower(query);
        cutAtHttp(query);
        parseQuery(query);
    }
    // parseQuery adds no root when it rejects the query, and type_ then stays NoType.
    if (!findElement("qvalbreq")) return;
    std::string name;
    if (!getAttribute("type", name)) return;
    toLower(name);
    type_ = typeOf(name);
}

// "get /?get&qvalbinfo http/1.0" becomes "get /?get&qvalbinfo "; parseQuery strips the space that
// is left. A text without " http" is unchanged.
void CRequestDocument::cutAtHttp(std::string& text) {
    const auto at = text.rfind(" http");
    if (at != std::string::npos) text.resize(at + 1);
}

// Builds the tree but leaves type_ at NoType; parseRequest sets it afterwards. The bound counts
// separators, and n of them mean n + 1 parameters, empty ones included: with a bound of 3, "a&b&c"
// passes and "a&b&c&d" is dropped.
void CRequestDocument::parseQuery(const std::string& text) {
    type_ = NoType;
    const auto query = text.find("/?");
    // Without "/?" the first character is skipped, so only an empty text fails the test below. In
    // "get /?get&qvalbinfo " the token starts at 6, and the parameters at 10.
    const std::size_t start = query == std::string::npos ? 1 : query + 2;
    if (start > text.size()) return;

    const auto amp = text.find('&', start);
    const auto nextQuery = text.find("/?", start);
    std::size_t tokenEnd = text.size();
    std::size_t params = std::string::npos;
    // A second "/?" ends the type name only when an "&" comes later: "/?create/?a&b" gives
    // "create" with the parameters "a" and "b".
    if (amp != std::string::npos && nextQuery != std::string::npos && nextQuery < amp) {
        tokenEnd = nextQuery;
        params = nextQuery + 2;
    } else if (amp != std::string::npos) {
        tokenEnd = amp;
        params = amp + 1;
    }

    // Counted before anything is built: the document's cost grows faster than the text.
    if (params != std::string::npos &&
        static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(params), text.end(), '&')) >=
            maxQueryParameters_)
        return;

    std::string token = urlDecode(std::string_view(text).substr(start, tokenEnd - start));
    stripTrailingSpace(token);
    if (typeOf(token) == NoType) return;

    addElement("qvalbreq");
    // The attribute belongs on the root, so it is set before down() moves to the level of the
    // parameters.
    setAttribute("type", token);
    down();
    while (params != std::string::npos) {
        const auto end = text.find('&', params);
        std::string piece;
        if (end == std::string::npos) {
            // The last piece is stripped before it is decoded, the others after, so a closing "+"
            // survives as a space only here.
            std::string last = text.substr(params);
            stripTrailingSpace(last);
            piece = urlDecode(last);
            params = std::string::npos;
        } else {
            piece = urlDecode(std::string_view(text).substr(params, end - params));
            stripTrailingSpace(piece);
            params = end + 1;
        }
        if (piece.empty()) continue;
        trace("%s", piece);
        addElement(piece);
    }
    up();
}

std::string CRequestDocument::urlDecode(std::string_view token) {
    std::string out;
    out.reserve(token.size());
    std::size_t i = 0;
    while (i < token.size()) {
        const char c = token[i];
        if (c == '+') {
            out += ' ';
            ++i;
            continue;
        }
        int byte = c == '%' ? escapedByte(token, i + 1) : -1;
        if (byte < 0) {
            out += c;
            ++i;
            continue;
        }
        i += 3;
        // Each decoded "%" is tried again with the next two characters: "%2541" gives "%", then
        // "41" makes it "A". The loop ends at another byte or when no two hex digits follow.
        for (int next = 0; byte == '%' && (next = escapedByte(token, i)) >= 0; i += 2) byte = next;
        out += static_cast<char>(byte);
    }
    return out;
}

}  // namespace qv
