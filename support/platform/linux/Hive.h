#pragma once
// One registry root held in memory, read from and written as the text of a
// REGEDIT4 file: "[HKEY_LOCAL_MACHINE\Path]" sections holding "name"="text",
// dword:, hex:, hex(n): and @= (default value) lines.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/platform/Registry.h"

namespace qv::platform {

// Whether two key or value names are the same, letter case not counted.
bool sameName(std::u16string_view a, std::u16string_view b);

// A sub-key path as the hive keeps it: components joined by single
// backslashes, no leading or trailing one. A single trailing backslash is
// dropped; a leading one or an empty component gives ErrorBadPathname, a line
// break or zero character ErrorInvalidParameter.
Expected<std::u16string, RegError> normalizeKeyPath(std::u16string_view path);

// Value names are stored on one line: a line break or zero character gives
// ErrorInvalidParameter.
RegError checkValueName(std::u16string_view name);

struct HiveValue {
    std::u16string name;
    ValueType type = RegNone;
    std::vector<std::byte> data;
};

struct HiveKey {
    std::u16string path;  // relative to the root; empty for the root itself
    std::vector<HiveValue> values;

    HiveValue* findValue(std::u16string_view name);
};

struct HiveParseError {
    std::size_t line;
    std::string reason;
};

class Hive {
public:
    // base is the key whose subtree a hive holds when it holds only that one
    // (a service's own hive): keys above it get no section of their own, and
    // the sections of other keys that a file holds are read but not kept in
    // its text.
    explicit Hive(std::u16string rootName, std::u16string base = {})
        : rootName_(std::move(rootName)), base_(std::move(base)) {}

    // Parses the text of a hive file; a text of blank lines only is an empty hive.
    static Expected<Hive, HiveParseError> parse(std::string_view text, std::u16string_view rootName,
                                                std::u16string_view base = {});
    // The text of the keys at and below the base.
    std::string toText() const;

    // The key's own section, or null.
    HiveKey* findKey(std::u16string_view path);
    // Whether the key exists: it has a section, or a key below it has one.
    bool hasKey(std::u16string_view path) const;
    // The key's section, made with those of its parents (down from the base) when missing.
    HiveKey& addKey(std::u16string_view path);
    // Takes out the key and every key below it; false when there was none.
    bool removeKey(std::u16string_view path);
    // Whether the hive holds no section at or below the base.
    bool empty() const;

private:
    bool isOwn(const HiveKey& key) const;

    std::u16string rootName_;
    std::u16string base_;
    std::deque<HiveKey> keys_;  // in file order; deque keeps references stable
};

}  // namespace qv::platform
