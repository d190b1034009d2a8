#include "lbagent/xml/XmlDocument.h"

#include <charconv>
#include <memory>

#include "lbagent/xml/IntScan.h"

namespace qv {

namespace {

constexpr std::string_view whiteSpace = " \t\r\n";

}  // namespace

CXmlDocument::CXmlDocument(bool withDeclaration) : withDeclaration_(withDeclaration) {}

CXmlDocument::~CXmlDocument() = default;

void CXmlDocument::forgetPositions() {
    // The stack and the find position would otherwise refer to destroyed elements.
    stack_.clear();
    findCollection_ = nullptr;
}

void CXmlDocument::clear() {
    forgetPositions();
    // The elements' memory is the arena's: nothing of it needs destroying.
    elements_ = CXmlElement::Children(&arena_);
    arena_.release();
    current_ = nullptr;
    lastAdded_ = nullptr;
    ok_ = false;
    withDeclaration_ = false;
}

bool CXmlDocument::parse(std::string_view input) {
    clear();
    ok_ = true;
    // Names, texts and values are views of the document's own copy of the text.
    const std::string_view text = keepIn(arena_, input);
    std::size_t pos = 0;
    while (ok_ && pos < text.size()) {
        // Only white space stands around the declaration, comments and
        // elements: a document inside some other text (behind an HTTP request
        // line, say) is no document. White space after the last one fails
        // the parse as well, as any text without a '<' after it always has.
        const auto lt = text.find_first_not_of(whiteSpace, pos);
        if (lt == std::string_view::npos || text[lt] != '<') {
            ok_ = false;
            break;
        }
        const auto rest = text.substr(lt);
        if (rest.starts_with("<?xml")) {
            const auto close = text.find("?>", lt + 5);
            ok_ = close != std::string_view::npos;
            if (ok_) pos = close + 2;
        } else if (rest.starts_with("<!--")) {
            const auto close = text.find("-->", lt + 4);
            ok_ = close != std::string_view::npos;
            if (ok_) pos = close + 3;
        } else {
            CXmlElement& element = makeElement(arena_);
            const auto used = element.parse(rest, scratch_);
            if (used == 0) {
                ok_ = false;
            } else {
                elements_.push_back(&element);
                pos = lt + used;
            }
        }
    }
    CXmlElement::sortByName(elements_);
    return ok_;
}

std::string CXmlDocument::toString() const {
    std::string out;
    if (withDeclaration_) out = declaration;
    for (const CXmlElement* element : elements_) element->write(out);
    return out;
}

const CXmlElement::Children& CXmlDocument::collectionUnderCursor() const {
    return current_ ? current_->children() : elements_;
}

bool CXmlDocument::findElement(std::string_view name) {
    const auto& collection = collectionUnderCursor();
    findCollection_ = &collection;
    const auto found = CXmlElement::lowerBound(collection, name);
    if (found == collection.end() || (*found)->name() != name) {
        findPosition_ = collection.size();
        return false;
    }
    findPosition_ = static_cast<std::size_t>(found - collection.begin());
    stack_.push_back(current_);
    current_ = *found;
    return true;
}

bool CXmlDocument::findNext() {
    if (!current_ || !findCollection_ || findPosition_ >= findCollection_->size()) return false;
    const auto& collection = *findCollection_;
    const std::string_view previous = collection[findPosition_]->name();
    if (++findPosition_ == collection.size()) return false;
    if (collection[findPosition_]->name() != previous) {
        findPosition_ = collection.size();
        return false;
    }
    current_ = collection[findPosition_];
    return true;
}

void CXmlDocument::up() {
    // An unpaired up() leaves the cursor at document level.
    if (stack_.empty()) {
        current_ = nullptr;
        return;
    }
    current_ = stack_.back();
    stack_.pop_back();
}

bool CXmlDocument::getAttribute(std::string_view name, std::string& out) {
    if (!current_) return false;
    out = current_->attribute(name);
    return !out.empty();
}

bool CXmlDocument::getText(std::string& out) const {
    if (!current_) return false;
    out = current_->text();
    return !out.empty();
}

namespace {

// "%i" into the element's text, narrowed to Int as scanf narrows it.
template <class Int>
bool scanText(const CXmlElement* element, Int& out) {
    if (!element || element->text().empty()) return false;
    long long value = 0;
    const auto result = scanInteger(element->text(), value);
    if (result == ScanResult::Converted) out = static_cast<Int>(value);
    return result != ScanResult::NoField;
}

}  // namespace

bool CXmlDocument::getInt(int& out) const { return scanText(current_, out); }

bool CXmlDocument::getShort(short& out) const { return scanText(current_, out); }

bool CXmlDocument::addElement(std::string_view name, std::string_view text) {
    CXmlElement& element = makeElement(arena_, keepIn(arena_, name), keepIn(arena_, text));
    if (current_) {
        current_->addChild(element);
    } else {
        CXmlElement::insert(elements_, element);
    }
    lastAdded_ = &element;
    return true;
}

namespace {

// The decimal digits of value, as "%d" and "%hu" write them.
template <class Int>
std::string_view decimal(Int value, char (&digits)[16]) {
    return {digits, std::to_chars(digits, digits + sizeof digits, value).ptr};
}

}  // namespace

bool CXmlDocument::addElementInt(std::string_view name, int value) {
    char digits[16];
    return addElement(name, decimal(value, digits));
}

bool CXmlDocument::addElementUShort(std::string_view name, std::uint16_t value) {
    char digits[16];
    return addElement(name, decimal(value, digits));
}

void CXmlDocument::addCopyOf(const CXmlDocument& source) {
    for (const CXmlElement* element : source.elements_) {
        CXmlElement& copy = element->copyInto(arena_);
        if (current_) {
            current_->addChild(copy);
        } else {
            CXmlElement::insert(elements_, copy);
        }
        lastAdded_ = &copy;
    }
}

bool CXmlDocument::setAttribute(std::string_view name, std::string_view value) {
    if (!lastAdded_) return false;
    lastAdded_->setAttribute(name, value);
    return true;
}

void CXmlDocument::down() {
    stack_.push_back(current_);
    current_ = lastAdded_;
}

}  // namespace qv
