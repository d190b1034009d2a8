/*
 * Checks that text bound for a log keeps to one line and a limited length. The first test covers
 * what is escaped and what passes unchanged, the second where long text is cut; both do so for
 * narrow and UTF-16 text.
 */
#include "support/text/LogText.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(LogSafe, EscapesControlsAndKeepsEverythingElse) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"10.0.0.5", "10.0.0.5"},
        {"\\\\srv\\share", "\\\\srv\\share"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"h\nMay  1 00:00:00 host sshd[1]: forged", "h\\nMay  1 00:00:00 host sshd[1]: forged"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[2J\x07 del\x7f nul", "\\x1b[2J\\x07 del\\x7f nul"},
        {std::string_view("a\0b", 3), "a\\x00b"},
        {"3579, 4, 30000 \n", "3579, 4, 30000 "},  // a line end at the very end is dropped
        {"ends\r\n\n", "ends"},
        {"\n", ""},
        {"next line \xC2\x85 csi \xC2\x9B", "next line \\u0085 csi \\u009b"},
        {"bad \xFF\xFE", "bad \\xff\\xfe"},
        {"cut \xE2\x82", "cut \\xe2\\x82"},
        {"overlong \xC0\xAF surrogate \xED\xA0\x80", "overlong \\xc0\\xaf surrogate \\xed\\xa0\\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(logSafe(c.in), c.out) << c.in;

    EXPECT_EQ(logSafe(u"H:\nforged \x1b \u0085 \\\\srv\\\u00e9t\u00e9 \U0001F600"),
              u"H:\\nforged \\x1b \\u0085 \\\\srv\\\u00e9t\u00e9 \U0001F600");
    // Unlike invalid bytes in narrow text, an unpaired surrogate is kept.
    const std::u16string lone = {u'a', char16_t(0xD800), u'b'};
    EXPECT_EQ(logSafe(lone), lone);
}

TEST(LogSafe, CutsAtTheBoundBetweenCharacters) {
    const std::string a255(logTextBound - 1, 'a');
    struct Case {
        std::string in;
        std::string out;
    };
    // The bound counts escaped output, and the dots come on top of it. With bound - 1 letters, a
    // two-unit character or escape would overshoot by one and is dropped whole; with bound - 2,
    // the escape \n just fits.
    const Case cases[] = {
        {std::string(logTextBound, 'a'), std::string(logTextBound, 'a')},
        {std::string(logTextBound + 1, 'a'), std::string(logTextBound, 'a') + "..."},
        {a255 + "\xC3\xA9", a255 + "..."},  // a two-byte sequence is not split
        {a255 + "\n" + "x", a255 + "..."},  // nor an escape
        {a255.substr(1) + "\nx", a255.substr(1) + "\\n..."},
        {std::string(128 * 1024, '\x1b'),
         [] {
             // Each escape takes four characters, so only whole ones that fit are added.
             std::string s;
             while (s.size() + 4 <= logTextBound) s += "\\x1b";
             return s + "...";
         }()},
    };
    for (const Case& c : cases) EXPECT_EQ(logSafe(c.in), c.out) << c.in.size();

    const std::u16string u255(logTextBound - 1, u'a');
    EXPECT_EQ(logSafe(u255 + u"\U0001F600"), u255 + u"...");  // nor a surrogate pair
    EXPECT_EQ(logSafe(std::u16string(128 * 1024, u'b')), std::u16string(logTextBound, u'b') + u"...");
}

}  // namespace
}  // namespace qv
