#pragma once
// One element of the agent's minimal XML model: a name, a text, attributes
// ordered by name and children ordered by name (equal names in insertion order).

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

class CXmlElement {
public:
    // std::string compares as unsigned bytes, which is the order the writer needs.
    using Attributes = std::map<std::string, std::string, std::less<>>;
    // multimap::insert puts a new element after every existing one of equal name.
    using Children = std::multimap<std::string, std::unique_ptr<CXmlElement>, std::less<>>;

    // Nesting levels the parser accepts; deeper input fails instead of exhausting the stack.
    static constexpr int maxDepth = 256;

    explicit CXmlElement(std::string name = {}, std::string text = {});
    ~CXmlElement();

    CXmlElement(const CXmlElement&) = delete;
    CXmlElement& operator=(const CXmlElement&) = delete;

    const std::string& name() const { return name_; }
    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }

    Attributes& attributes() { return attributes_; }
    const Attributes& attributes() const { return attributes_; }
    Children& children() { return children_; }
    const Children& children() const { return children_; }

    CXmlElement& addChild(std::unique_ptr<CXmlElement> child);

    // Reads this element from s, whose first character is the element's '<'.
    // Returns the number of characters consumed, 0 when the element is malformed.
    // depth is this element's nesting level, 1 for a top-level element.
    std::size_t parse(std::string_view s, int depth = 1);

    // Appends the one-line written form: <name a="v" >children text</name>
    void write(std::string& out) const;

private:
    std::string name_;
    std::string text_;
    Attributes attributes_;
    Children children_;
};

// Reads a tag name starting at offset k (delimited by space, tab or '>', white
// space trimmed). Returns the delimiter's offset, or npos when there is none.
std::size_t readTagName(std::string_view s, std::size_t k, std::string_view& name);

// True for the six white-space characters of the C locale.
inline bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace qv
