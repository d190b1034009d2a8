/*
 * Checks how the add-in's argument list becomes options, and that each faulty list is refused with
 * a message the user can act on. Both tests go through parse(), which hands the arguments over as
 * the add-in would get them: one compares the parsed fields, the other the exact error text.
 */
#include <gtest/gtest.h>

#include "client/freerdp/AddinOptions.h"

namespace qv::dm::client {
namespace {

// The views refer to string literals, so they stay valid after the temporary vector is gone.
Expected<AddinOptions, std::string> parse(std::initializer_list<std::string_view> arguments) {
    return parseAddinOptions(std::vector<std::string_view>(arguments));
}

TEST(AddinOptions, SharesUserAndCredentials) {
    // The three shares cover the forms of the option. H has no name and takes the last part of its
    // URI, "share". The lower-case p becomes P, and its + asks for a search upwards. Z searches
    // downwards; its name ends before the '?', giving "x", while the URI keeps its text and its
    // capitals.
    const auto options = parse({"user:alice", "credentials:/home/alice/.qvdmp", "share:H=smb://127.0.0.1/share",
                                "share:p+:Project Data=smb://fs/data", "share:Z-=SMB://fs/x?y"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->user, "alice");
    EXPECT_EQ(options->credentialsFile, "/home/alice/.qvdmp");
    // The loop below indexes three shares, so a wrong count must end the test.
    ASSERT_EQ(options->shares.size(), 3u);
    const struct {
        char16_t letter;
        Share::Search search;
        std::u16string display;
        std::u16string uri;
    } expected[] = {{u'H', Share::Search::None, u"share", u"smb://127.0.0.1/share"},
                    {u'P', Share::Search::Up, u"Project Data", u"smb://fs/data"},
                    {u'Z', Share::Search::Down, u"x", u"SMB://fs/x?y"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(options->shares[i].letter, expected[i].letter) << i;
        EXPECT_EQ(options->shares[i].search, expected[i].search) << i;
        EXPECT_EQ(options->shares[i].displayName, expected[i].display) << i;
        EXPECT_EQ(options->shares[i].uri, expected[i].uri) << i;
    }
    EXPECT_TRUE(parse({"help"})->help);
}

// A message begins with the option as it was typed, except for the password, whose value must not
// appear in any output. The lists for the password and for verbose hold a good share too, so that
// the missing share is not what gets reported. Drive letters are compared in upper case: H and h
// are the same drive.
TEST(AddinOptions, ErrorsNameTheOption) {
    const struct {
        std::initializer_list<std::string_view> arguments;
        std::string error;
    } cases[] = {
        {{}, "no share: option"},
        {{"share:1=smb://a/b"}, "share:1=smb://a/b: the drive is not A to Z"},
        {{"share:H"}, "share:H: expected LETTER=URI"},
        {{"share:HX=smb://a/b"}, "share:HX=smb://a/b: expected LETTER[+|-][:NAME]=URI"},
        {{"share:H:=smb://a/b"}, "share:H:=smb://a/b: expected LETTER[+|-][:NAME]=URI"},
        {{"share:H=http://a/b"}, "share:H=http://a/b: the URI is not smb://server/share"},
        {{"share:H=smb://server"}, "share:H=smb://server: the URI is not smb://server/share"},
        {{"share:H=smb://a/b", "share:h=smb://a/c"}, "share:h=smb://a/c: drive H: is named twice"},
        {{"share:H=smb://a/b", "password:x"},
         "the password is never an option: use credentials:FILE or type it when asked"},
        {{"share:H=smb://a/b", "verbose"}, "unknown option verbose"},
    };
    for (const auto& c : cases) {
        const auto options = parse(c.arguments);
        ASSERT_FALSE(options) << c.error;
        EXPECT_EQ(options.error(), c.error);
    }
}

}  // namespace
}  // namespace qv::dm::client
