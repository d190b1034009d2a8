// libFuzzer target for the agent's XML model: parse any bytes, write the
// document back, walk it with the cursor and every reader, then do the same
// with the written text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lbagent/xml/XmlDocument.h"

namespace {

// Names of a collection without repeats, in collection order.
template <class Collection, class NameOf>
std::vector<std::string> distinctNames(const Collection& collection, NameOf nameOf) {
    std::vector<std::string> names;
    for (const auto& entry : collection) {
        const std::string_view name = nameOf(entry);
        if (names.empty() || names.back() != name) names.emplace_back(name);
    }
    return names;
}

void readAll(qv::CXmlDocument& doc) {
    std::string text;
    int number = 0;
    short small = 0;
    doc.getText(text);
    doc.getInt(number);
    doc.getShort(small);
    for (const auto& attribute : distinctNames(doc.current()->attributes(), [](const auto& a) { return a.name; }))
        doc.getAttribute(attribute, text);
    doc.getAttribute("type", text);  // an absent one is added, as the request handler does
}

// Visits every element of each name under the cursor with findElement and
// findNext, then descends into the first few of them (a descent moves the
// one remembered find position, so each descent starts with a fresh find).
void walk(qv::CXmlDocument& doc) {
    const auto* here = doc.current();
    for (const auto& name :
         distinctNames(here ? here->children() : doc.elements(), [](const auto* e) { return e->name(); })) {
        if (!doc.findElement(name)) __builtin_trap();
        int count = 0;
        do {
            readAll(doc);
            ++count;
        } while (doc.findNext());
        doc.up();
        for (int i = 0; i < count && i < 4; ++i) {
            doc.findElement(name);
            for (int j = 0; j < i; ++j) {
                if (!doc.findNext()) __builtin_trap();
            }
            walk(doc);
            doc.up();
        }
        if (doc.current() != here) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qv::CXmlDocument doc(true);
    doc.parse(text);
    walk(doc);
    const std::string written = doc.toString();

    qv::CXmlDocument again(false);
    again.parse(written);
    walk(again);
    // Writing is a pure function of the tree.
    if (again.toString() != again.toString()) __builtin_trap();
    return 0;
}
