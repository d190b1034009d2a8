#pragma once
// Letter case of ASCII letters only, for names that are ASCII by nature
// (schemes, drive letters, process names as compared); every other
// character is kept as it is.

#include <string>
#include <string_view>

namespace qv {

template <class Char>
std::basic_string<Char> asciiLower(std::basic_string_view<Char> text) {
    std::basic_string<Char> lower(text);
    for (Char& c : lower)
        if (c >= Char('A') && c <= Char('Z')) c = static_cast<Char>(c - Char('A') + Char('a'));
    return lower;
}

template <class Char>
std::basic_string<Char> asciiUpper(std::basic_string_view<Char> text) {
    std::basic_string<Char> upper(text);
    for (Char& c : upper)
        if (c >= Char('a') && c <= Char('z')) c = static_cast<Char>(c - Char('a') + Char('A'));
    return upper;
}

}  // namespace qv
