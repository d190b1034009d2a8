#pragma once
// One element of the agent's minimal XML model: a name, a text, attributes
// ordered by name and children ordered by name (equal names in insertion order).
// Elements live in their document's arena: their names, texts and containers
// are memory of the arena, and the document lets them all go at once.

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "lbagent/xml/XmlArena.h"

namespace qv {

class CXmlElement {
public:
    struct Attribute {
        std::string_view name;
        std::string_view value;
    };
    // Ascending byte order of the names, each name once.
    using Attributes = std::pmr::vector<Attribute>;
    // Ascending byte order of the names; equal names in insertion order.
    using Children = std::pmr::vector<CXmlElement*>;

    // Nesting levels the parser accepts; deeper input fails instead of exhausting the stack.
    static constexpr int maxDepth = 256;

    // name and text must be memory of arena, or outlive it.
    CXmlElement(XmlArena& arena, std::string_view name, std::string_view text);

    CXmlElement(const CXmlElement&) = delete;
    CXmlElement& operator=(const CXmlElement&) = delete;

    std::string_view name() const { return name_; }
    std::string_view text() const { return text_; }

    const Attributes& attributes() const { return attributes_; }
    // The value of an attribute; an absent one is added with an empty value.
    std::string_view attribute(std::string_view name);
    // Sets or replaces an attribute; the name and value are copied into the arena.
    void setAttribute(std::string_view name, std::string_view value);

    const Children& children() const { return children_; }
    // Inserts child after every child of its name.
    CXmlElement& addChild(CXmlElement& child);

    // Reads this element from s, whose first character is the element's '<'
    // and whose characters outlive the arena. Returns the number of characters
    // consumed, 0 when the element is malformed. depth is this element's
    // nesting level, 1 for a top-level element. scratch holds the children of
    // the elements being read until each is complete; it ends as it began.
    std::size_t parse(std::string_view s, std::vector<CXmlElement*>& scratch, int depth = 1);

    // Appends the one-line written form: <name a="v" >children text</name>.
    // Texts and values are written with '&', '<' and '>' (and '"' in a value)
    // as references, so that no stored text can change the form; names are
    // written as they are.
    void write(std::string& out) const;
    // A copy of this element and everything below it, in arena.
    CXmlElement& copyInto(XmlArena& arena) const;

    // The position of the first element named name in a collection ordered by name.
    static Children::const_iterator lowerBound(const Children& collection, std::string_view name);
    // Inserts element into a collection ordered by name, after every element of its name.
    static void insert(Children& collection, CXmlElement& element);
    // Puts a collection filled in document order into name order, keeping the
    // order of equal names.
    static void sortByName(Children& collection);

private:
    XmlArena& arena_;
    std::string_view name_;
    std::string_view text_;
    Attributes attributes_;
    Children children_;
};

// A copy of text in arena.
std::string_view keepIn(XmlArena& arena, std::string_view text);
// A new element in arena; nothing destroys it: its memory goes with the arena.
CXmlElement& makeElement(XmlArena& arena, std::string_view name = {}, std::string_view text = {});

// Reads a tag name starting at offset k (delimited by space, tab or '>', white
// space trimmed). Returns the delimiter's offset, or npos when there is none.
std::size_t readTagName(std::string_view s, std::size_t k, std::string_view& name);

// True for the six white-space characters of the C locale.
inline bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace qv
