/*
 * Builds the non-virtual parts of a registry key on its virtual calls, and converts text and
 * numbers to and from stored value bytes. readValue relies on queryValue, and the default
 * setValues on setValue. The writers emit UTF-16LE one byte at a time, and the readers rebuild
 * units through regUnits before they look for zero characters, so neither side depends on the
 * machine's byte order.
 */
#include "support/platform/Registry.h"

namespace qv::platform {

namespace {

void appendUnit(std::vector<std::byte>& out, char16_t unit) {
    out.push_back(static_cast<std::byte>(unit & 0xFF));
    out.push_back(static_cast<std::byte>(unit >> 8));
}

}  // namespace

Expected<RegValue, RegError> RegistryKey::readValue(const RegName& name) {
    // The value may change between the two calls; ask again until it fits.
    RegValue value;
    for (;;) {
        std::uint32_t size = 0;
        RegError rc = queryValue(name, &value.type, nullptr, &size);
        if (rc != ErrorSuccess) return Unexpected(rc);
        value.data.assign(size, std::byte{0});
        rc = queryValue(name, &value.type, value.data.data(), &size);
        if (rc == ErrorMoreData) continue;
        if (rc != ErrorSuccess) return Unexpected(rc);
        // The value may have shrunk since its size was asked for; this cuts the unused tail.
        value.data.resize(size);
        return value;
    }
}

RegError RegistryKey::setValues(std::span<const NamedValue> values) {
    for (const NamedValue& named : values) {
        // The first failure ends the loop, and the values set before it stay set.
        if (const RegError rc = setValue(named.name, named.value.type, named.value.data); rc != ErrorSuccess) return rc;
    }
    return ErrorSuccess;
}

std::u16string regUnits(std::span<const std::byte> data) {
    std::u16string text;
    text.reserve(data.size() / 2);
    // Three bytes give one unit: i = 2 fails the test because there is no byte 3 to pair with.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        text +=
            static_cast<char16_t>(std::to_integer<unsigned>(data[i]) | (std::to_integer<unsigned>(data[i + 1]) << 8));
    }
    return text;
}

std::vector<std::byte> regSzBytes(std::u16string_view text) {
    std::vector<std::byte> out;
    out.reserve((text.size() + 1) * 2);
    for (const char16_t unit : text) appendUnit(out, unit);
    appendUnit(out, 0);
    return out;
}

std::vector<std::byte> regSzBytes(std::string_view utf8) { return regSzBytes(toUtf16(utf8)); }

// The strings "a" and "b" become the units a, 0, b, 0, 0. An empty list is a single zero unit, and
// an empty string inside the list ends it early for regMultiSzStrings.
std::vector<std::byte> regMultiSzBytes(std::span<const std::u16string> strings) {
    std::vector<std::byte> out;
    for (const std::u16string& s : strings) {
        for (const char16_t unit : s) appendUnit(out, unit);
        appendUnit(out, 0);
    }
    appendUnit(out, 0);
    return out;
}

std::vector<std::byte> regDwordBytes(std::uint32_t value) {
    return {std::byte(value & 0xFF), std::byte((value >> 8) & 0xFF), std::byte((value >> 16) & 0xFF),
            std::byte(value >> 24)};
}

std::u16string regSzText(std::span<const std::byte> data) {
    std::u16string text = regUnits(data);
    const auto zero = text.find(char16_t(0));
    if (zero != std::u16string::npos) text.resize(zero);
    return text;
}

std::string regSzUtf8(std::span<const std::byte> data) { return toUtf8(regSzText(data)); }

std::vector<std::u16string> regMultiSzStrings(std::span<const std::byte> data) {
    std::vector<std::u16string> strings;
    const std::u16string text = regUnits(data);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(char16_t(0), start);
        // Data without a closing zero still yields its last string.
        if (end == std::u16string::npos) end = text.size();
        if (end == start) break;  // the empty string ends the list
        strings.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return strings;
}

}  // namespace qv::platform
