#include "lbagent/xml/XmlElement.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qv {

namespace {

// The first offset at or after k whose character is one of the set, or npos.
// (A loop over the characters: the standard find_first_of searches the set
// with memchr for every character of s.)
template <std::size_t N>
std::size_t findFirstOf(std::string_view s, std::size_t k, const char (&set)[N]) {
    for (std::size_t i = k; i < s.size(); ++i) {
        for (std::size_t j = 0; j + 1 < N; ++j) {
            if (s[i] == set[j]) return i;
        }
    }
    return std::string_view::npos;
}

// Appends text with the characters that would end it written as references:
// '&', '<' and '>', and in an attribute value '"' as well.
void appendEscaped(std::string& out, std::string_view text, bool inAttribute) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* reference = nullptr;
        switch (text[i]) {
            case '&': reference = "&amp;"; break;
            case '<': reference = "&lt;"; break;
            case '>': reference = "&gt;"; break;
            case '"': reference = inAttribute ? "&quot;" : nullptr; break;
            default: break;
        }
        if (!reference) continue;
        out.append(text.substr(plain, i - plain));
        out += reference;
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

template <std::size_t N>
bool isIn(char c, const char (&set)[N]) {
    for (std::size_t j = 0; j + 1 < N; ++j) {
        if (c == set[j]) return true;
    }
    return false;
}

inline std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

template <std::size_t N>
std::string_view trimLeft(std::string_view s, const char (&set)[N]) {
    while (!s.empty() && isIn(s.front(), set)) s.remove_prefix(1);
    return s;
}

template <std::size_t N>
std::string_view trimRight(std::string_view s, const char (&set)[N]) {
    while (!s.empty() && isIn(s.back(), set)) s.remove_suffix(1);
    return s;
}

// A raw attribute value keeps neither the '=' and blanks in front nor the
// blanks behind it, nor the double quotes inside those. Single quotes and
// carriage returns stay.
std::string_view cleanValue(std::string_view raw) {
    raw = trimLeft(raw, "=\t\n ");
    raw = trimLeft(raw, "\"");
    raw = trimRight(raw, ">\t\n ");
    return trimRight(raw, "\"");
}

// Below this many entries a collection is sorted by insertion, which is
// stable and needs no buffer.
constexpr std::size_t smallCollection = 16;

template <class T, class Less>
void stableSort(std::pmr::vector<T>& items, Less less) {
    // Text this model wrote is in name order already.
    if (std::is_sorted(items.begin(), items.end(), less)) return;
    if (items.size() <= smallCollection) {
        for (std::size_t i = 1; i < items.size(); ++i) {
            T item = items[i];
            std::size_t j = i;
            for (; j > 0 && less(item, items[j - 1]); --j) items[j] = items[j - 1];
            items[j] = item;
        }
        return;
    }
    std::stable_sort(items.begin(), items.end(), less);
}

// Byte order of two names; most differ in their first byte.
inline bool before(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a.front() != b.front())
        return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
    return a < b;
}

bool nameLess(const CXmlElement::Attribute& a, const CXmlElement::Attribute& b) { return before(a.name, b.name); }

// Whether "<!--" begins at offset k.
inline bool isCommentAt(std::string_view s, std::size_t k) {
    return s.size() - k >= 4 && s[k + 1] == '!' && s[k + 2] == '-' && s[k + 3] == '-';
}

// Attributes read in document order put into name order; of equal names the
// last one read stays.
void orderAttributes(CXmlElement::Attributes& attributes) {
    if (attributes.size() < 2) return;
    stableSort(attributes, nameLess);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (i + 1 < attributes.size() && attributes[i + 1].name == attributes[i].name) continue;
        attributes[kept++] = attributes[i];
    }
    attributes.resize(kept);
}

// Reads the attributes of a start tag whose name ended at offset k. Returns the
// offset just after the tag's '>', or npos when the tag has no '>'. A value ends
// at the first space or tab even inside quotes. A part with no name (white space
// before an '=') is skipped.
std::size_t readAttributes(std::string_view s, std::size_t k, CXmlElement::Attributes& attributes) {
    const auto close = s.find('>', k);
    if (close == std::string_view::npos) return std::string_view::npos;
    // Every scan below stops at the tag's '>' at the latest.
    std::string_view t = s.substr(k, close + 1 - k);
    for (;;) {
        t = trimLeft(t, " \t\n\v\f\r");
        const auto nameEnd = findFirstOf(t, 0, " =\t>");
        if (t[nameEnd] == '>') break;
        const auto name = trimSpace(t.substr(0, nameEnd));
        t.remove_prefix(nameEnd);
        const auto valueEnd = findFirstOf(t, 0, " \t>");
        const auto value = cleanValue(t.substr(0, valueEnd));
        if (!name.empty()) attributes.push_back({name, value});
        t.remove_prefix(valueEnd);
    }
    orderAttributes(attributes);
    return close + 1;
}

}  // namespace

std::string_view keepIn(XmlArena& arena, std::string_view text) {
    if (text.empty()) return {};
    auto* copy = static_cast<char*>(arena.take(text.size(), 1));
    std::memcpy(copy, text.data(), text.size());
    return {copy, text.size()};
}

CXmlElement& makeElement(XmlArena& arena, std::string_view name, std::string_view text) {
    return *::new (arena.take(sizeof(CXmlElement), alignof(CXmlElement))) CXmlElement(arena, name, text);
}

std::size_t readTagName(std::string_view s, std::size_t k, std::string_view& name) {
    if (k > s.size()) return std::string_view::npos;
    std::size_t end = k;
    while (end < s.size() && s[end] != ' ' && s[end] != '\t' && s[end] != '>') ++end;
    if (end == s.size()) return std::string_view::npos;
    name = trimSpace(s.substr(k, end - k));
    return end;
}

CXmlElement::CXmlElement(XmlArena& arena, std::string_view name, std::string_view text)
    : arena_(arena), name_(name), text_(text), attributes_(&arena), children_(&arena) {}

std::string_view CXmlElement::attribute(std::string_view name) {
    const auto found = std::lower_bound(attributes_.begin(), attributes_.end(), Attribute{name, {}}, nameLess);
    if (found != attributes_.end() && found->name == name) return found->value;
    attributes_.insert(found, {keepIn(arena_, name), {}});
    return {};
}

void CXmlElement::setAttribute(std::string_view name, std::string_view value) {
    const auto found = std::lower_bound(attributes_.begin(), attributes_.end(), Attribute{name, {}}, nameLess);
    if (found != attributes_.end() && found->name == name) {
        found->value = keepIn(arena_, value);
    } else {
        attributes_.insert(found, {keepIn(arena_, name), keepIn(arena_, value)});
    }
}

CXmlElement::Children::const_iterator CXmlElement::lowerBound(const Children& collection, std::string_view name) {
    return std::lower_bound(collection.begin(), collection.end(), name,
                            [](const CXmlElement* element, std::string_view n) { return before(element->name(), n); });
}

void CXmlElement::insert(Children& collection, CXmlElement& element) {
    const auto after =
        std::upper_bound(collection.begin(), collection.end(), element.name(),
                         [](std::string_view n, const CXmlElement* other) { return before(n, other->name()); });
    collection.insert(after, &element);
}

void CXmlElement::sortByName(Children& collection) {
    stableSort(collection, [](const CXmlElement* a, const CXmlElement* b) { return before(a->name(), b->name()); });
}

CXmlElement& CXmlElement::addChild(CXmlElement& child) {
    insert(children_, child);
    return child;
}

CXmlElement& CXmlElement::copyInto(XmlArena& arena) const {
    CXmlElement& copy = makeElement(arena, keepIn(arena, name_), keepIn(arena, text_));
    for (const Attribute& attribute : attributes_) copy.setAttribute(attribute.name, attribute.value);
    // Already in order: each copy goes after those before it. The depth is the parser's, at most maxDepth.
    for (const CXmlElement* child : children_) copy.children_.push_back(&child->copyInto(arena));
    return copy;
}

std::size_t CXmlElement::parse(std::string_view s, std::vector<CXmlElement*>& scratch, int depth) {
    attributes_.clear();
    children_.clear();
    if (depth > maxDepth) return 0;

    std::string_view name;
    const auto nameEnd = readTagName(s, 1, name);
    if (nameEnd == std::string_view::npos) return 0;
    name_ = name;
    auto b = readAttributes(s, nameEnd, attributes_);
    if (b == std::string_view::npos) return 0;

    // The children wait on scratch in document order until the end tag; then
    // they move here at once and are put in name order.
    const std::size_t mark = scratch.size();
    std::string_view endName;
    while (b < s.size()) {
        const auto contentStart = b;
        const auto lt = s.find('<', b);
        if (lt == std::string_view::npos) break;
        if (isCommentAt(s, lt)) {
            const auto close = s.find("-->", lt + 4);
            if (close == std::string_view::npos) break;
            b = close + 3;
        } else if (lt + 1 < s.size() && s[lt + 1] == '/') {
            // White space before the end tag's '>' is left to the enclosing level.
            const auto endNameEnd = readTagName(s, lt + 2, endName);
            if (endNameEnd == std::string_view::npos || endName != name_) break;
            if (lt > contentStart) text_ = s.substr(contentStart, lt - contentStart);
            children_.assign(scratch.begin() + static_cast<std::ptrdiff_t>(mark), scratch.end());
            scratch.resize(mark);
            sortByName(children_);
            return endNameEnd + 1;
        } else {
            CXmlElement& child = makeElement(arena_);
            const auto used = child.parse(s.substr(lt), scratch, depth + 1);
            if (used == 0) break;
            scratch.push_back(&child);
            b = lt + used;
        }
    }
    scratch.resize(mark);
    return 0;
}

void CXmlElement::write(std::string& out) const {
    out += '<';
    out += name_;
    out += ' ';
    for (const Attribute& attribute : attributes_) {
        out += attribute.name;
        out += "=\"";
        appendEscaped(out, attribute.value, true);
        out += "\" ";
    }
    out += '>';
    for (const CXmlElement* child : children_) child->write(out);
    appendEscaped(out, text_, false);
    out += "</";
    out += name_;
    out += '>';
}

}  // namespace qv
