/*
 * Checks which shown items ExplorerDrive::name renames and what it reports. Each case fills a
 * FakeDriveList, asks for the name "Home" and compares the recorded renames with the expected
 * keys, then the captured trace lines.
 */
#include <gtest/gtest.h>

#include "driveagent/explorer/ExplorerDrive.h"
#include "tests/driveagent/fakes/FakeDriveList.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv::dm::test {
namespace {

TEST(ExplorerDriveTest, RenamesEveryItemWhoseNameEndsWithTheDriveInParentheses) {
    struct Case {
        const char* name;
        std::u16string drive;
        std::vector<std::u16string> shown;
        std::vector<std::u16string> renamedKeys;
    };
    // The suffix " (H:)" is five characters, so 255 + 5 = 260. Cutting the last one removes the
    // closing parenthesis, and the name no longer ends with the pattern.
    const std::u16string longName = std::u16string(255, u'x') + u" (H:)";  // 260 characters: cut to 259
    const std::u16string fitting = std::u16string(254, u'x') + u" (H:)";   // 259 characters: whole
    // The drive's letter may be given in lower case and still match "(H:)", but the shown name is
    // compared as it stands, so "(h:)" does not match.
    const std::vector<Case> cases = {
        {"lower-case drive name", u"h:", {u"users on 'fileserver' (H:)"}, {u"0"}},
        {"pattern only in the middle", u"H:", {u"(H:) users on 'fileserver'"}, {}},
        {"lower-case pattern in the name", u"H:", {u"users on 'fileserver' (h:)"}, {}},
        {"drive not shown", u"Q:", {u"users on 'fileserver' (H:)", u"Local Disk (C:)"}, {}},
        {"two items with the same pattern", u"H:", {u"a (H:)", u"Local Disk (C:)", u"b (H:)"}, {u"0", u"2"}},
        {"name cut to the buffer", u"H:", {longName}, {}},
        {"name that just fits", u"H:", {fitting}, {u"0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::test::TraceCapture<char16_t> capture;
        FakeDriveList list;
        // Keys are the item's index as one digit, which holds for up to ten items.
        for (std::size_t i = 0; i < c.shown.size(); ++i)
            list.list.push_back({std::u16string(1, char16_t(u'0' + i)), c.shown[i]});
        ExplorerDrive drive(list, c.drive);
        // One rename is enough for true.
        EXPECT_EQ(drive.name(u"Home"), !c.renamedKeys.empty());
        std::vector<std::u16string> keys;
        for (const auto& rename : list.renames) {
            keys.push_back(rename.key);
            EXPECT_EQ(rename.newName, u"Home");
        }
        EXPECT_EQ(keys, c.renamedKeys);
        EXPECT_EQ(capture.sink.lines.front(),
                  u"ExplorerDrive::name attempting to rename " + drive.driveName() + u" to  Home");
        // One line for the attempt, even when nothing matches, and one for each rename.
        EXPECT_EQ(capture.sink.lines.size(), 1 + c.renamedKeys.size());
    }
}

TEST(ExplorerDriveTest, AnUnreadableListRenamesNothing) {
    FakeDriveList list;
    // A list that cannot be read gives false, the same result as no match.
    list.unreadable = true;
    EXPECT_FALSE(ExplorerDrive(list, u"H:").name(u"Home"));
    EXPECT_TRUE(list.renames.empty());
}

}  // namespace
}  // namespace qv::dm::test
