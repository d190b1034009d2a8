/*
 * Parses the text of a REGEDIT4 file into a list of key sections, lets callers look up, add and
 * remove keys, and turns the list back into text. Hive::parse hands the text to Parser, which
 * draws lines from LineReader, makes sections with addKey and fills the section it is in with
 * values until the next one starts. toText runs the other way, and dataText picks for each value a
 * form that the parser reads back to the same type and bytes. Names compare without letter case
 * throughout, by way of upper. Lookups and removals compare paths as they stand, so callers pass
 * them through normalizeKeyPath first.
 */
#include "support/platform/linux/Hive.h"

#include <algorithm>
#include <optional>

#include "support/format/Format.h"
#include "support/text/Utf.h"

namespace qv::platform {

namespace {

// Folds ASCII and Latin-1 letters only, so names that differ in the case of other letters, such as
// Greek ones, count as different. 0xF7 is the division sign, which has no upper case; 0xFF is left
// alone because its capital lies outside Latin-1.
char16_t upper(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);  // Latin-1 letters
    return c;
}

// The characters refused here would end or cut the single line on which a name or string is kept.
bool storable(char16_t c) { return c != 0 && c != u'\r' && c != u'\n'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The bytes are made unsigned before upper sees them: a negative char would widen to a large
// char16_t and miss the Latin-1 range.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (upper(static_cast<unsigned char>(s[i])) != upper(static_cast<unsigned char>(prefix[i]))) return false;
    }
    return true;
}

// Converts to UTF-16 and back and compares the bytes, so malformed input is reported instead of
// being stored in an altered form.
std::optional<std::u16string> utf16Exactly(std::string_view utf8) {
    std::u16string text = toUtf16(utf8);
    if (toUtf8(text) != utf8) return std::nullopt;  // malformed UTF-8
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Both callers' limits, 2 and 8 digits, fit in 32 bits, so the shift loses nothing. An empty text
// is refused too, which is how a missing number or list item is noticed.
std::optional<std::uint32_t> parseHexNumber(std::string_view s, std::size_t maxDigits) {
    if (s.empty() || s.size() > maxDigits) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : s) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return value;
}

// Reads the text between double quotes at the start of s, with \\ and \"
// escapes; s is left after the closing quote.
std::optional<std::string> takeQuoted(std::string_view& s) {
    if (s.empty() || s.front() != '"') return std::nullopt;
    std::string text;
    std::size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\') {
            // Just the two escapes that quoted writes are taken; any other, or a backslash at the
            // very end, makes the string malformed.
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return std::nullopt;
            ++i;
        }
        text += s[i];
    }
    // Without a closing quote s stays as it was, since the prefix is removed only on success.
    if (i >= s.size()) return std::nullopt;
    s.remove_prefix(i + 1);
    return text;
}

// Escaping byte by byte is sound in UTF-8: the bytes of a multi-byte character are all 0x80 or
// above, so none looks like a backslash or a quote.
std::string quoted(std::u16string_view text) {
    std::string out = "\"";
    for (const char c : toUtf8(text)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

// A REG_SZ is written as "text" only when that gives back the same bytes:
// whole UTF-16 characters, one zero at the end and none before, no line break.
std::optional<std::u16string> plainText(const HiveValue& value) {
    // Two bytes are the least, the ending zero alone, which is the empty string. An odd count
    // cannot be whole UTF-16 units and goes out as hex.
    if (value.type != RegSz || value.data.size() < 2 || value.data.size() % 2 != 0) return std::nullopt;
    std::u16string text = regUnits(value.data);
    if (text.back() != 0) return std::nullopt;
    text.pop_back();
    for (const char16_t c : text) {
        if (!storable(c)) return std::nullopt;
    }
    if (toUtf16(toUtf8(text)) != text) return std::nullopt;  // unpaired surrogate
    return text;
}

// Whatever does not fit the two readable forms falls through to hex with its type number, so a
// REG_SZ without its ending zero becomes hex(1): and a DWORD of three bytes hex(4):, and neither
// loses anything.
std::string dataText(const HiveValue& value) {
    if (const auto text = plainText(value)) return quoted(*text);
    if (value.type == RegDword && value.data.size() == 4) {
        std::uint32_t v = 0;
        // The data is little-endian, so the bytes are taken from the last to the first: 78 56 34
        // 12 gives dword:12345678.
        for (std::size_t i = 4; i-- > 0;) v = v << 8 | std::to_integer<std::uint32_t>(value.data[i]);
        return format("dword:%08x", v);
    }
    std::string out = value.type == RegBinary ? std::string("hex:") : format("hex(%x):", value.type);
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        if (i > 0) out += ',';
        out += format("%02x", std::to_integer<unsigned>(value.data[i]));
    }
    return out;
}

// An empty list is valid and gives a value without data. An empty item is not, so "01,,02" and
// "01," are both refused.
std::optional<std::vector<std::byte>> parseHexList(std::string_view list) {
    std::vector<std::byte> bytes;
    list = trim(list);
    if (list.empty()) return bytes;
    for (;;) {
        const std::size_t comma = list.find(',');
        const auto byte = parseHexNumber(trim(list.substr(0, comma)), 2);
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<std::byte>(*byte));
        if (comma == std::string_view::npos) return bytes;
        list.remove_prefix(comma + 1);
    }
}

class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    bool next(std::string_view& line) {
        // Ending on empty text means that a line break at the end of the file does not count as
        // one more blank line.
        if (text_.empty()) return false;
        const std::size_t end = text_.find('\n');
        line = text_.substr(0, end);
        text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Counting here, for every line handed out, keeps the number right for blank lines,
        // comments and the further lines of a hex list.
        ++number_;
        return true;
    }
    std::size_t number() const { return number_; }

private:
    std::string_view text_;
    std::size_t number_ = 0;
};

// Works line by line and stops at the first error, so a caller gets a whole hive or none.
class Parser {
public:
    Parser(std::string_view text, std::u16string_view rootName, std::u16string_view base)
        : lines_(text), hive_(std::u16string(rootName), std::u16string(base)), rootName_(rootName) {}

    Expected<Hive, HiveParseError> run() {
        bool header = false;
        std::string_view raw;
        while (lines_.next(raw)) {
            const std::string_view line = trim(raw);
            if (line.empty()) continue;
            if (!header) {
                // The header has to be the first line that is not blank; even a comment before it
                // fails. A text without such a line passes the loop and gives an empty hive.
                if (line != "REGEDIT4") return fail("the file does not begin with REGEDIT4");
                header = true;
                continue;
            }
            if (line.front() == ';') continue;
            std::optional<std::string> error;
            if (line.front() == '[') {
                error = section(line);
            } else if (line.front() == '"' || line.front() == '@') {
                error = value(line);
            } else {
                error = "neither a key nor a value";
            }
            if (error) return fail(*error);
        }
        return std::move(hive_);
    }

private:
    // The number is that of the last line read, which for a hex list spread over lines is the line
    // where reading stopped, not the one with the name.
    Unexpected<HiveParseError> fail(std::string reason) const {
        return Unexpected(HiveParseError{lines_.number(), std::move(reason)});
    }

    std::optional<std::string> section(std::string_view line) {
        // A lone "[" fails here as well, so the line has at least two characters when both
        // brackets are cut off below.
        if (line.back() != ']') return "a key line without its closing ]";
        const std::string_view inner = line.substr(1, line.size() - 2);
        if (!inner.empty() && inner.front() == '-') return "key deletions are not kept in a hive";
        const auto name = utf16Exactly(inner);
        if (!name) return "malformed UTF-8";
        const std::u16string_view full = *name;
        const std::size_t slash = full.find(u'\\');
        // Without a backslash the whole name is compared, so "[HKEY_LOCAL_MACHINE]" alone opens
        // the root with an empty path.
        if (!sameName(full.substr(0, slash), rootName_)) return "a key of another root";
        std::u16string path;
        if (slash != std::u16string_view::npos) {
            const std::u16string_view rest = full.substr(slash + 1);
            auto normalized =
                rest.empty() || rest.back() == u'\\' ? Unexpected(ErrorBadPathname) : normalizeKeyPath(rest);
            if (!normalized) return "a malformed key path";
            path = std::move(normalized).value();
        }
        // A section that appears twice is continued, not doubled, as addKey returns the one
        // already there. The pointer survives later additions because the keys are in a deque that
        // grows at its end.
        current_ = &hive_.addKey(path);
        return std::nullopt;
    }

    std::optional<std::string> value(std::string_view line) {
        if (!current_) return "a value before the first key";
        std::string name;
        // The default value has the empty name, so @ and "" name the same value.
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else {
            auto text = takeQuoted(line);
            if (!text) return "a malformed value name";
            name = std::move(*text);
        }
        line = trim(line);
        if (line.empty() || line.front() != '=') return "a value without =";
        line = trim(line.substr(1));

        HiveValue parsed;
        const auto name16 = utf16Exactly(name);
        if (!name16) return "malformed UTF-8";
        parsed.name = *name16;
        if (!line.empty() && line.front() == '"') {
            auto text = takeQuoted(line);
            // Anything but blanks after the closing quote is an error, not a comment.
            if (!text || !trim(line).empty()) return "a malformed string";
            const auto text16 = utf16Exactly(*text);
            if (!text16) return "malformed UTF-8";
            parsed.type = RegSz;
            parsed.data = regSzBytes(*text16);
        } else if (startsWithNoCase(line, "dword:")) {
            // Blanks after the colon are not skipped: "dword: 1" is malformed, while "dword:1"
            // gives 1.
            const auto v = parseHexNumber(line.substr(6), 8);
            if (!v) return "a malformed dword";
            parsed.type = RegDword;
            parsed.data = regDwordBytes(*v);
        } else if (startsWithNoCase(line, "hex")) {
            std::string_view rest = line.substr(3);
            parsed.type = RegBinary;
            if (!rest.empty() && rest.front() == '(') {
                const std::size_t close = rest.find(')');
                // For "(2):" close is 2 and the digits are the one character between the
                // parentheses; "()" leaves none and is refused by parseHexNumber.
                const auto type =
                    close == std::string_view::npos ? std::nullopt : parseHexNumber(rest.substr(1, close - 1), 8);
                if (!type) return "a malformed value type";
                parsed.type = *type;
                rest.remove_prefix(close + 1);
            }
            if (rest.empty() || rest.front() != ':') return "a malformed hex value";
            std::string list(rest.substr(1));
            // A list ending in a backslash goes on in the next line.
            while (!list.empty() && list.back() == '\\') {
                list.pop_back();
                std::string_view more;
                if (!lines_.next(more)) return "a hex list cut off at the end of the file";
                // Trimming drops the indent of the further line, so "25,00,\" followed by "
                // 53,00" is joined to "25,00,53,00".
                list += trim(more);
            }
            auto bytes = parseHexList(list);
            if (!bytes) return "a malformed hex list";
            parsed.data = std::move(*bytes);
        } else {
            return "a value of unknown form";
        }
        if (HiveValue* existing = current_->findValue(parsed.name)) {
            *existing = std::move(parsed);  // the last line for a name wins, as on import
        } else {
            current_->values.push_back(std::move(parsed));
        }
        return std::nullopt;
    }

    LineReader lines_;
    Hive hive_;
    std::u16string_view rootName_;
    HiveKey* current_ = nullptr;
};

}  // namespace

bool sameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

namespace {

// Whether key is path or a key below it.
bool isAtOrBelow(std::u16string_view key, std::u16string_view path) {
    // The character after the prefix must be a backslash, so "Soft\Key" is below "Soft" but
    // "Software" is not. An empty path matches the root alone, not the keys below it, which is why
    // callers treat it apart.
    if (key.size() < path.size() || !sameName(key.substr(0, path.size()), path)) return false;
    return key.size() == path.size() || key[path.size()] == u'\\';
}

}  // namespace

Expected<std::u16string, RegError> normalizeKeyPath(std::u16string_view path) {
    // One trailing backslash is forgiven; with two, the second leaves an empty last component and
    // the path is refused.
    if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    if (path.empty()) return std::u16string();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(u'\\', start);
        const std::u16string_view component = path.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (component.empty()) return Unexpected(ErrorBadPathname);
        for (const char16_t c : component) {
            if (!storable(c)) return Unexpected(ErrorInvalidParameter);
        }
        if (end == std::u16string_view::npos) break;
        start = end + 1;
    }
    return std::u16string(path);
}

RegError checkValueName(std::u16string_view name) {
    for (const char16_t c : name) {
        if (!storable(c)) return ErrorInvalidParameter;
    }
    return ErrorSuccess;
}

// The pointer goes into a vector and is good only until values are added or removed.
HiveValue* HiveKey::findValue(std::u16string_view name) {
    for (HiveValue& value : values) {
        if (sameName(value.name, name)) return &value;
    }
    return nullptr;
}

Expected<Hive, HiveParseError> Hive::parse(std::string_view text, std::u16string_view rootName,
                                           std::u16string_view base) {
    // Skips a UTF-8 byte order mark, which would otherwise make the header line differ from
    // REGEDIT4.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return Parser(text, rootName, base).run();
}

bool Hive::isOwn(const HiveKey& key) const { return base_.empty() || isAtOrBelow(key.path, base_); }

// A section without values still counts, so a key that was created and left empty keeps its hive
// from being empty.
bool Hive::empty() const {
    return std::ranges::none_of(keys_, [&](const HiveKey& key) { return isOwn(key); });
}

std::string Hive::toText() const {
    std::string text = "REGEDIT4\n\n";
    for (const HiveKey& key : keys_) {
        // Sections outside the base are dropped here, so they vanish from the file at its next
        // rewrite.
        if (!isOwn(key)) continue;
        text += '[' + toUtf8(rootName_);
        if (!key.path.empty()) text += '\\' + toUtf8(key.path);
        text += "]\n";
        for (const HiveValue& value : key.values) {
            text += value.name.empty() ? std::string("@") : quoted(value.name);
            text += '=' + dataText(value) + '\n';
        }
        text += '\n';
    }
    return text;
}

// Null does not mean that the key is missing: hasKey is also true for a key that merely has
// sections below it.
HiveKey* Hive::findKey(std::u16string_view path) {
    for (HiveKey& key : keys_) {
        if (sameName(key.path, path)) return &key;
    }
    return nullptr;
}

bool Hive::hasKey(std::u16string_view path) const {
    if (path.empty()) return true;  // the root always exists
    return std::ranges::any_of(keys_, [&](const HiveKey& key) { return isAtOrBelow(key.path, path); });
}

HiveKey& Hive::addKey(std::u16string_view path) {
    if (HiveKey* key = findKey(path)) return *key;
    const std::size_t slash = path.rfind(u'\\');
    // Parents are made first, so they come before their children in the text: A\B\C adds A, A\B
    // and A\B\C. The climb ends at the base, whose own parents belong to another hive, or at a top
    // component; the root gets no section this way.
    if (slash != std::u16string_view::npos && !sameName(path, base_)) addKey(path.substr(0, slash));
    keys_.push_back(HiveKey{std::u16string(path), {}});
    return keys_.back();
}

bool Hive::removeKey(std::u16string_view path) {
    // The root itself cannot be taken out; an empty path gives false.
    if (path.empty() || !hasKey(path)) return false;
    std::erase_if(keys_, [&](const HiveKey& key) { return isAtOrBelow(key.path, path); });
    return true;
}

}  // namespace qv::platform
