/*
 * Checks that registry text in REGEDIT4 form survives the trip into a Hive and back. The tests
 * parse text or build keys by hand, look up keys and values, write the tree with toText and parse
 * that again. Further tests cover the line number reported for malformed text, and the rules for
 * key paths and names. Tests that expect success parse through parseOk, while the malformed cases
 * call Hive::parse directly to see its error.
 */
#include "support/platform/linux/Hive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/RegistryResult.h"

namespace qv::platform {
namespace {

// Takes ints so that characters and hex literals can be listed without a cast each, which
// std::byte would otherwise require.
std::vector<std::byte> bytes(std::initializer_list<int> list) {
    std::vector<std::byte> out;
    for (const int b : list) out.push_back(static_cast<std::byte>(b));
    return out;
}

// ASSERT macros need a function returning void, so a parse error is recorded with ADD_FAILURE and
// a Hive without parsed content is returned. The caller goes on after a failure and must therefore
// check the keys it looks up.
Hive parseOk(std::string_view text) {
    auto parsed = Hive::parse(text, u"HKEY_LOCAL_MACHINE");
    if (!parsed) {
        ADD_FAILURE() << "line " << parsed.error().line << ": " << parsed.error().reason;
        return Hive(u"HKEY_LOCAL_MACHINE");
    }
    return std::move(parsed).value();
}

TEST(Hive, ReadsEveryValueFormOfARegeditFile) {
    std::ifstream in(QV_FIXTURES_DIR "/registry/HKLM.reg");
    std::stringstream text;
    text << in.rdbuf();
    Hive hive = parseOk(text.str());

    // This path and SOFTWARE\Quorvane below differ in case yet must reach the same branch, so the
    // lookup may not depend on case.
    HiveKey* velgrade = hive.findKey(u"software\\QUORVANE\\velgrade");
    ASSERT_TRUE(velgrade);
    EXPECT_EQ(velgrade->findValue(u"DEBUG")->data, regDwordBytes(3));
    EXPECT_EQ(regSzText(velgrade->findValue(u"System processes")->data),
              u"rdpclip.exe,\"quoted\".exe,C:\\tools\\x.exe");
    // The empty name is the key's default value, which the text form writes as @.
    EXPECT_EQ(regSzText(velgrade->findValue(u"")->data), u"default text");
    EXPECT_TRUE(hive.hasKey(u"SOFTWARE\\Quorvane"));
    // An empty path means the root, which is present. The next line makes sure that a mere prefix
    // of a key name does not match.
    EXPECT_TRUE(hive.hasKey(u""));
    EXPECT_FALSE(hive.hasKey(u"SOFTWARE\\Quor"));

    HiveKey* options = hive.findKey(u"System\\CurrentControlSet\\Control\\ProductOptions");
    ASSERT_TRUE(options);
    const HiveValue* suite = options->findValue(u"ProductSuite");
    EXPECT_EQ(suite->type, RegMultiSz);
    EXPECT_EQ(regMultiSzStrings(suite->data), std::vector<std::u16string>{u"Terminal Server"});

    HiveKey* service = hive.findKey(u"System\\CurrentControlSet\\Services\\qvalbService");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->findValue(u"Description")->type, RegExpandSz);
    EXPECT_EQ(regSzText(service->findValue(u"Description")->data), u"%X%");
    EXPECT_EQ(service->findValue(u"Blob")->data, bytes({0xde, 0xad, 0xbe, 0xef}));
    EXPECT_TRUE(service->findValue(u"Nothing")->data.empty());
    EXPECT_EQ(service->findValue(u"Odd")->type, 0xBu);

    // Written back and read again, every value keeps its type and bytes.
    Hive again = parseOk(hive.toText());
    // Equal texts alone could hide a loss that happens in both passes, so the bytes of one value
    // are also compared with those first read. The suite pointer refers into hive, which must stay
    // alive and unchanged until then.
    EXPECT_EQ(again.toText(), hive.toText());
    EXPECT_EQ(again.findKey(u"System\\CurrentControlSet\\Control\\ProductOptions")->findValue(u"ProductSuite")->data,
              suite->data);
}

TEST(Hive, KeepsBytesThatNoQuotedTextCouldHold) {
    Hive hive(u"HKEY_LOCAL_MACHINE");
    HiveKey& key = hive.addKey(u"A\\B");
    // Data goes out as quoted text only if reading it back gives the same bytes. The bytes 61 00
    // 62 00 have no closing zero, which quoted text would add, so they need the hex form; a lone
    // surrogate has no UTF-8 form, and two bytes cannot fill a dword. The value with a quote and a
    // backslash is the contrast that can be quoted.
    const std::vector<HiveValue> values = {
        {u"unterminated", RegSz, bytes({'a', 0, 'b', 0})},
        {u"inner zero", RegSz, bytes({'a', 0, 0, 0, 'b', 0, 0, 0})},
        {u"odd size", RegSz, bytes({'a', 0, 0})},
        {u"line break", RegSz, regSzBytes(u"one\r\ntwo")},
        {u"lone surrogate", RegSz, bytes({0x00, 0xD8, 0, 0})},
        {u"short dword", RegDword, bytes({1, 2})},
        {u"empty sz", RegSz, {}},
        {u"quote\"and\\slash", RegSz, regSzBytes(u"\"\\\u00e9\U0001F600")},
        {u"", RegDword, regDwordBytes(0xABCD)},
    };
    key.values = values;
    const std::string text = hive.toText();
    // Adding A\B also creates A, which gets a section of its own before its child although it
    // holds no values.
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\A]\n\n[HKEY_LOCAL_MACHINE\\A\\B]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"unterminated\"=hex(1):61,00,62,00\n"), std::string::npos) << text;
    // Quotes and backslashes are escaped in the name as well as in the data, and characters beyond
    // ASCII are written as UTF-8.
    EXPECT_NE(text.find("\"quote\\\"and\\\\slash\"=\"\\\"\\\\\xC3\xA9\xF0\x9F\x98\x80\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("@=dword:0000abcd\n"), std::string::npos) << text;

    Hive again = parseOk(text);
    HiveKey* read = again.findKey(u"a\\b");
    ASSERT_TRUE(read);
    // Stops here on a mismatch, since the loop would otherwise index past the end of the values
    // read.
    ASSERT_EQ(read->values.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(read->values[i].name, values[i].name);
        EXPECT_EQ(read->values[i].type, values[i].type) << i;
        EXPECT_EQ(read->values[i].data, values[i].data) << i;
    }
}

TEST(Hive, AcceptsCrLfLinesAByteOrderMarkAndBlankFiles) {
    Hive hive = parseOk("\xEF\xBB\xBFREGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"v\"=\"x\"\r\n");
    EXPECT_EQ(regSzText(hive.findKey(u"K")->findValue(u"v")->data), u"x");
    // Blank text counts as an empty hive even without the header, and writing it supplies one.
    // Text with content but no header is an error, as the cases below show.
    for (const char* blank : {"", "\n\n", "  \r\n"}) EXPECT_EQ(parseOk(blank).toText(), "REGEDIT4\n\n");
}

TEST(Hive, RejectsMalformedTextNamingTheLine) {
    struct Case {
        const char* text;
        std::size_t line;
    };
    const Case cases[] = {
        {"REGEDIT5\n", 1},
        {"[HKEY_LOCAL_MACHINE\\K]\n", 1},
        {"REGEDIT4\n\"v\"=\"x\"\n", 2},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K\n", 2},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\K]\n", 2},
        {"REGEDIT4\n[-HKEY_LOCAL_MACHINE\\K]\n", 2},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K\\\\L]\n", 2},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"unterminated\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"bad \\n escape\"\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"x\" trailing\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:123456789\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex:1,2,xyz\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex:100\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex(z):00\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex:01,\\\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=-\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"\xC3\"\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex:01,\\\n 02\ngarbage\n", 5},
    };
    for (const Case& c : cases) {
        const auto parsed = Hive::parse(c.text, u"HKEY_LOCAL_MACHINE");
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().line, c.line) << c.text << ": " << parsed.error().reason;
    }
}

TEST(Hive, KeyPathsAreCheckedAndNormalised) {
    struct Case {
        std::u16string_view path;
        RegError rc;
        std::u16string_view normalized;
    };
    // One trailing backslash is dropped, but a leading or doubled one makes the path bad. A line
    // break gets a different error code from a misplaced backslash.
    const Case cases[] = {
        {u"", ErrorSuccess, u""},
        {u"A\\B", ErrorSuccess, u"A\\B"},
        {u"A\\B\\", ErrorSuccess, u"A\\B"},
        {u"\\A", ErrorBadPathname, u""},
        {u"A\\\\B", ErrorBadPathname, u""},
        {u"A\\B\\\\", ErrorBadPathname, u""},
        {u"A\nB", ErrorInvalidParameter, u""},
    };
    for (const Case& c : cases) {
        const auto normalized = normalizeKeyPath(c.path);
        EXPECT_EQ(test::codeOf(normalized), c.rc);
        // On failure there is no path to read, so only the code is compared and the empty third
        // column is ignored.
        if (normalized) {
            EXPECT_EQ(*normalized, c.normalized);
        }
    }
    EXPECT_TRUE(sameName(u"Log To File", u"log to FILE"));
    // Case is ignored beyond ASCII too, while the trailing space in the next check makes a
    // different name.
    EXPECT_TRUE(sameName(u"\u00e9t\u00e9", u"\u00c9T\u00c9"));
    EXPECT_FALSE(sameName(u"Debug", u"Debug "));
}

}  // namespace
}  // namespace qv::platform
