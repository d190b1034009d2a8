#pragma once
// The agent's XML document: parses a request into a tree of CXmlElement,
// walks it with a cursor, builds replies and data packets and writes them as
// one line of text. Texts are written with '&', '<' and '>' escaped, and
// children are ordered by name.
// A document owns one arena: its elements, their texts and a parsed text's
// copy are carved from it, and clear() or the destructor returns it whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lbagent/xml/XmlArena.h"
#include "lbagent/xml/XmlElement.h"

namespace qv {

class CXmlDocument {
public:
    // The text a document written with the declaration starts with.
    static constexpr std::string_view declaration = "<?xml version=\"1.0\" standalone=\"yes\" ?>";

    explicit CXmlDocument(bool withDeclaration);
    virtual ~CXmlDocument();

    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // Destroys every element; the cursor returns to document level and the
    // declaration is turned off.
    void clear();
    // Replaces the content by the elements read from text, in which only white
    // space may stand before and between them and nothing after them. Elements
    // read before a failure stay. Returns (and keeps) whether the whole text was read.
    bool parse(std::string_view text);
    std::string toString() const;

    // Cursor. findElement moves down to the first child of that name (pushing
    // the old position); findNext moves to its next sibling of the same name;
    // up returns to the position on top of the stack.
    bool findElement(std::string_view name);
    bool findNext();
    void up();
    // Readers of the element under the cursor: false at document level or for
    // an empty value. getAttribute adds an absent attribute with an empty value.
    bool getAttribute(std::string_view name, std::string& out);
    bool getText(std::string& out) const;
    bool getInt(int& out) const;
    bool getShort(short& out) const;

    // Builders: add under the cursor; setAttribute and down act on the element
    // added last.
    bool addElement(std::string_view name, std::string_view text = {});
    bool addElementInt(std::string_view name, int value);
    bool addElementUShort(std::string_view name, std::uint16_t value);
    bool setAttribute(std::string_view name, std::string_view value);
    void down();
    // Adds under the cursor a copy of every top-level element of source, with
    // all below it; the last one copied becomes the element added last.
    void addCopyOf(const CXmlDocument& source);

    bool ok() const { return ok_; }
    bool withDeclaration() const { return withDeclaration_; }
    // The element under the cursor, nullptr at document level.
    const CXmlElement* current() const { return current_; }
    const CXmlElement::Children& elements() const { return elements_; }

private:
    const CXmlElement::Children& collectionUnderCursor() const;
    void forgetPositions();

    XmlArena arena_;
    CXmlElement* current_ = nullptr;
    CXmlElement* lastAdded_ = nullptr;
    bool ok_ = false;
    bool withDeclaration_;
    CXmlElement::Children elements_{&arena_};
    std::vector<CXmlElement*> stack_;
    // The children of the elements being parsed, until each is complete.
    std::vector<CXmlElement*> scratch_;
    // Where the last findElement matched, for findNext; none when nullptr.
    const CXmlElement::Children* findCollection_ = nullptr;
    std::size_t findPosition_ = 0;
};

}  // namespace qv
