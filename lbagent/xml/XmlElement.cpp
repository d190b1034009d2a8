#include "lbagent/xml/XmlElement.h"

#include <utility>

namespace qv {

namespace {

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trimLeft(std::string_view s, std::string_view set) {
    const auto i = s.find_first_not_of(set);
    return i == std::string_view::npos ? std::string_view{} : s.substr(i);
}

std::string_view trimRight(std::string_view s, std::string_view set) {
    const auto i = s.find_last_not_of(set);
    return i == std::string_view::npos ? std::string_view{} : s.substr(0, i + 1);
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
        const auto nameEnd = t.find_first_of(" =\t>");
        if (t[nameEnd] == '>') break;
        const auto name = trimSpace(t.substr(0, nameEnd));
        t.remove_prefix(nameEnd);
        const auto valueEnd = t.find_first_of(" \t>");
        const auto value = cleanValue(t.substr(0, valueEnd));
        if (!name.empty()) attributes.insert_or_assign(std::string(name), std::string(value));
        t.remove_prefix(valueEnd);
    }
    return close + 1;
}

}  // namespace

std::size_t readTagName(std::string_view s, std::size_t k, std::string_view& name) {
    if (k > s.size()) return std::string_view::npos;
    const auto end = s.find_first_of(" \t>", k);
    if (end == std::string_view::npos) return end;
    name = trimSpace(s.substr(k, end - k));
    return end;
}

CXmlElement::CXmlElement(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {}

CXmlElement::~CXmlElement() = default;

CXmlElement& CXmlElement::addChild(std::unique_ptr<CXmlElement> child) {
    auto& added = *child;
    children_.emplace(added.name(), std::move(child));
    return added;
}

std::size_t CXmlElement::parse(std::string_view s, int depth) {
    attributes_.clear();
    children_.clear();
    if (depth > maxDepth) return 0;

    std::string_view name;
    const auto nameEnd = readTagName(s, 1, name);
    if (nameEnd == std::string_view::npos) return 0;
    name_ = name;
    auto b = readAttributes(s, nameEnd, attributes_);
    if (b == std::string_view::npos) return 0;

    std::string_view endName;
    while (b < s.size()) {
        const auto contentStart = b;
        const auto lt = s.find('<', b);
        if (lt == std::string_view::npos) return 0;
        const auto rest = s.substr(lt);
        if (rest.starts_with("<!--")) {
            const auto close = s.find("-->", lt + 4);
            if (close == std::string_view::npos) return 0;
            b = close + 3;
        } else if (rest.starts_with("</")) {
            // White space before the end tag's '>' is left to the enclosing level.
            const auto endNameEnd = readTagName(s, lt + 2, endName);
            if (endNameEnd == std::string_view::npos || endName != name_) return 0;
            if (lt > contentStart) text_ = s.substr(contentStart, lt - contentStart);
            return endNameEnd + 1;
        } else {
            auto child = std::make_unique<CXmlElement>();
            const auto used = child->parse(rest, depth + 1);
            if (used == 0) return 0;
            addChild(std::move(child));
            b = lt + used;
        }
    }
    return 0;
}

void CXmlElement::write(std::string& out) const {
    out += '<';
    out += name_;
    out += ' ';
    for (const auto& [name, value] : attributes_) {
        out += name;
        out += "=\"";
        out += value;
        out += "\" ";
    }
    out += '>';
    for (const auto& entry : children_) entry.second->write(out);
    out += text_;
    out += "</";
    out += name_;
    out += '>';
}

}  // namespace qv
