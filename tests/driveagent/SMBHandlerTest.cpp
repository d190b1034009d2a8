/*
 * Drives SMBHandler against fakes of the network, the timers and the drive list, so no share is
 * connected and no real time has to pass. A test fills an AddDeviceFrame, requestOf turns it into
 * a request, and addThrough or removeThrough hands it to the handler; the result is 0 on success,
 * 1 for a failed add and 2 for a failed removal. The outcome is then read from the calls the fakes
 * recorded, the handler's connections and the captured trace lines and events. Answers of the
 * fakes must be set before the call they are meant for.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "client/protocol/ClientMessages.h"
#include "driveagent/codec/AgentException.h"
#include "driveagent/smb/SMBHandler.h"
#include "tests/driveagent/AddDeviceRequests.h"
#include "tests/driveagent/fakes/FakeDriveList.h"
#include "tests/driveagent/fakes/FakeNetworkConnections.h"
#include "tests/driveagent/fakes/FakeTimers.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv::dm::test {
namespace {

namespace ne = platform::netError;
using client::AddDeviceFrame;

// The plain request that the tests start from: drive H without its colon, and no credentials,
// search or force set. A test changes just the fields it is about, so a new default here changes
// nearly every test.
AddDeviceFrame homeDrive(std::uint32_t id = 1) {
    AddDeviceFrame f;
    f.deviceId = id;
    f.uri = u"smb://fileserver/users";
    f.deviceName = u"H";
    f.displayName = u"Home";
    return f;
}

// The handler is declared after the fakes it is given, so it is destroyed before them. That order
// matters because its destructor still stops the rename timer.
struct SMBHandlerTest : ::testing::Test {
    qv::test::TraceCapture<char16_t> capture;
    FakeNetworkConnections network;
    FakeTimers timers;
    FakeDriveList drives;
    SMBHandler smb{network, timers, drives};

    // Goes through the encoded request, so the decoding of the provider options is tested along
    // with the handler. Pass a result to look at the local name and flag; the overload below drops
    // them.
    std::uint8_t add(const AddDeviceFrame& frame, AttachedDevice& result) {
        AddDeviceRequest request = requestOf(frame);
        return addThrough(smb, request, result);
    }
    std::uint8_t add(const AddDeviceFrame& frame) {
        AttachedDevice result;
        return add(frame, result);
    }
    bool hasLine(std::u16string_view line) const {
        for (const auto& l : capture.sink.lines)
            if (l == line) return true;
        return false;
    }
    // The names need their colon, because the handler connects under the completed name: an answer
    // stored for "H" would not match the attempt for "H:".
    void takeLetters(std::initializer_list<const char16_t*> names) {
        for (const auto* name : names) network.answers[name] = ne::alreadyAssigned;
    }
};

TEST_F(SMBHandlerTest, ConnectsTheShareToTheDriveWithOrWithoutItsColon) {
    // Each spelling gets its own network and timers, so the expected single connection and single
    // timer hold for both rounds. Both must end as "H:".
    for (const char16_t* deviceName : {u"H", u"H:"}) {
        FakeNetworkConnections fresh;
        FakeTimers freshTimers;
        SMBHandler handler(fresh, freshTimers, drives);
        AddDeviceFrame frame = homeDrive(7);
        frame.deviceName = deviceName;
        AddDeviceRequest request = requestOf(frame);
        AttachedDevice result;
        ASSERT_EQ(addThrough(handler, request, result), 0);

        EXPECT_EQ(result.localName, u"H:");
        EXPECT_EQ(result.flag, 1);
        EXPECT_EQ(result.value, 0u);
        ASSERT_EQ(fresh.adds.size(), 1u);
        const auto& resource = fresh.adds[0].resource;
        EXPECT_EQ(resource.localName, u"H:");
        EXPECT_EQ(resource.remoteName, u"\\\\fileserver\\users");
        EXPECT_EQ(resource.comment, u"Home");
        EXPECT_EQ(resource.type, platform::resourceTypeDisk);
        EXPECT_EQ(resource.scope, 0u);
        // Without credentials in the frame, the user name and the password must be absent, which
        // is not the same as being empty.
        EXPECT_FALSE(fresh.adds[0].userName);
        EXPECT_FALSE(fresh.adds[0].password);
        ASSERT_EQ(handler.connections().size(), 1u);
        EXPECT_EQ(handler.connections().at(7).localName, u"H:");
        EXPECT_EQ(handler.connections().at(7).displayName, u"Home");
        ASSERT_EQ(freshTimers.running.size(), 1u);
        EXPECT_EQ(freshTimers.running.begin()->second.intervalMs, 3000u);
    }
    EXPECT_TRUE(hasLine(u"Share = \\\\fileserver\\users"));
    EXPECT_TRUE(hasLine(u"Added device to H:"));
}

TEST_F(SMBHandlerTest, PassesTheDecodedCredentialsAndNeverTracesThePassword) {
    AddDeviceFrame frame = homeDrive();
    frame.user = "CORP\\anna";
    // The ä takes two bytes in UTF-8 but one unit in UTF-16, so a password widened byte by byte
    // would fail the comparison below.
    frame.password = SecretUtf8(std::string("s3cret-Pässword"));
    ASSERT_EQ(add(frame), 0);
    ASSERT_EQ(network.adds.size(), 1u);
    EXPECT_EQ(network.adds[0].userName, u"CORP\\anna");
    EXPECT_EQ(network.adds[0].password, u"s3cret-Pässword");
    EXPECT_EQ(capture.sink.text.find(u"s3cret"), std::u16string::npos);
}

TEST_F(SMBHandlerTest, SearchesForAFreeLetter) {
    // One search: answers holds the letters that are refused and with which error, and tried is
    // the full expected order of attempts, beginning with the letter asked for. A letter without
    // an answer connects.
    struct Case {
        const char* name;
        std::u16string alternative;
        bool up;
        std::vector<std::pair<const char16_t*, std::uint32_t>> answers;
        std::vector<std::u16string> tried;
        std::uint8_t result;
        std::u16string localName;
        std::uint32_t event;  // of the failure; 0 on success
        std::u16string eventDrive;
    };
    // In the first case H: is taken, so the search starts at P: and moves up; P:, Q: and R: are
    // refused and S: connects. A remembered device counts as taken just like an assigned one,
    // while a different error ends the search at once, as at Q: in the third case. The search does
    // not wrap around: it fails after A: going down and after Z: going up. With no alternative
    // name it starts at the neighbour of the first letter, here I: after H:.
    const std::vector<Case> cases = {
        {"up from P",
         u"P",
         true,
         {{u"H:", ne::alreadyAssigned},
          {u"P:", ne::alreadyAssigned},
          {u"Q:", ne::deviceAlreadyRemembered},
          {u"R:", ne::alreadyAssigned}},
         {u"H:", u"P:", u"Q:", u"R:", u"S:"},
         0,
         u"S:",
         0,
         u""},
        {"down from B ends after A",
         u"B:",
         false,
         {{u"H:", ne::alreadyAssigned}, {u"B:", ne::alreadyAssigned}, {u"A:", ne::alreadyAssigned}},
         {u"H:", u"B:", u"A:"},
         1,
         u"",
         0xC000000B,
         u"A:"},
        {"ended by another error",
         u"P",
         true,
         {{u"H:", ne::alreadyAssigned}, {u"P:", ne::alreadyAssigned}, {u"Q:", ne::badNetName}},
         {u"H:", u"P:", u"Q:"},
         1,
         u"",
         0xC000000E,
         u"Q:"},
        {"up ends at Z",
         u"Z",
         true,
         {{u"H:", ne::alreadyAssigned}, {u"Z:", ne::alreadyAssigned}},
         {u"H:", u"Z:"},
         1,
         u"",
         0xC000000B,
         u"Z:"},
        {"no alternative name starts next to the first letter",
         u"",
         true,
         {{u"H:", ne::alreadyAssigned}},
         {u"H:", u"I:"},
         0,
         u"I:",
         0,
         u""},
        {"first letter free: no search", u"P", true, {}, {u"H:"}, 0, u"H:", 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture for each case keeps the events and lines of earlier cases out of the checks
        // below.
        qv::test::TraceCapture<char16_t> local;
        FakeNetworkConnections net;
        for (const auto& [name, error] : c.answers) net.answers[name] = error;
        SMBHandler handler(net, timers, drives);
        AddDeviceFrame frame = homeDrive();
        frame.search = true;
        frame.searchUp = c.up;
        frame.alternativeName = c.alternative;
        AddDeviceRequest request = requestOf(frame);
        AttachedDevice result;
        EXPECT_EQ(addThrough(handler, request, result), c.result);
        EXPECT_EQ(net.triedNames(), c.tried);
        EXPECT_EQ(result.localName, c.localName);
        // A failed search reports one event however many letters were refused, and it names the
        // last letter tried, not the one asked for.
        if (c.event != 0) {
            ASSERT_EQ(local.events.events.size(), 1u);
            EXPECT_EQ(local.events.events[0].id, c.event);
            EXPECT_EQ(local.events.events[0].strings,
                      (std::vector<std::u16string>{c.eventDrive, u"\\\\fileserver\\users"}));
        } else {
            EXPECT_TRUE(local.events.events.empty());
        }
        // Every refused letter of the search is traced.
        for (std::size_t i = 1; i + (c.result == 0 ? 1 : 0) < c.tried.size(); ++i) {
            // Index 0 is the letter asked for, before the search, and on success the last entry is
            // the one that connected; both are left out. For "up from P" this checks P:, Q: and
            // R:, for "up ends at Z" just Z:.
            const std::u16string line = u"Failed to add device to " + c.tried[i];
            EXPECT_NE(std::find(local.sink.lines.begin(), local.sink.lines.end(), line), local.sink.lines.end()) << i;
        }
    }
}

// With force and no search the handler stays on the same letter: a refused connect, a forced
// disconnect, then a second connect, which is why H: appears twice among the tried names.
TEST_F(SMBHandlerTest, ForceDisconnectsTheTakenDriveAndConnectsOnceMore) {
    takeLetters({u"H:"});
    AddDeviceFrame frame = homeDrive();
    frame.force = true;
    AttachedDevice result;
    ASSERT_EQ(add(frame, result), 0);
    EXPECT_TRUE(hasLine(u"Trying to force the issue"));
    ASSERT_EQ(network.cancels.size(), 1u);
    EXPECT_EQ(network.cancels[0].localName, u"H:");
    EXPECT_TRUE(network.cancels[0].force);
    EXPECT_EQ(network.triedNames(), (std::vector<std::u16string>{u"H:", u"H:"}));
    EXPECT_EQ(result.localName, u"H:");
}

TEST_F(SMBHandlerTest, ATakenDriveWithoutSearchOrForceFails) {
    takeLetters({u"H:"});
    AttachedDevice result;
    // A value the handler would not set, so the check for 0 below proves that a failed add clears
    // the result and does not merely leave it alone.
    result.flag = 9;
    EXPECT_EQ(add(homeDrive(), result), 1);
    EXPECT_EQ(result.localName, u"");
    EXPECT_EQ(result.flag, 0);
    EXPECT_TRUE(network.cancels.empty());
    EXPECT_TRUE(hasLine(u"Add device failed with ERROR_ALREADY_ASSIGNED"));
    EXPECT_TRUE(smb.connections().empty());
    EXPECT_TRUE(timers.running.empty());
}

TEST_F(SMBHandlerTest, EveryFailureHasItsEventAndTracedName) {
    struct Row {
        std::uint32_t error;
        std::u16string traced;
        std::uint32_t event;
    };
    const std::vector<Row> rows = {
        {5, u"ERROR_ACCESS_DENIED", 0xC000000A},
        {53, u"ERROR_BAD_NETPATH", 0xC0000018},
        {66, u"ERROR_BAD_DEV_TYPE", 0xC000000C},
        {67, u"ERROR_BAD_NET_NAME", 0xC000000E},
        {85, u"ERROR_ALREADY_ASSIGNED", 0xC000000B},
        {86, u"ERROR_INVALID_PASSWORD", 0xC0000014},
        {170, u"ERROR_BUSY", 0xC0000010},
        {1200, u"ERROR_BAD_DEVICE", 0xC000000D},
        {1202, u"ERROR_DEVICE_ALREADY_REMEMBERED", 0xC0000013},
        {1203, u"ERROR_NO_NET_OR_BAD_PATH", 0xC0000015},
        {1205, u"ERROR_CANNOT_OPEN_PROFILE", 0xC0000012},
        {1206, u"ERROR_BAD_PROFILE", 0xC000000F},
        {1222, u"ERROR_NO_NETWORK", 0xC0000016},
        {1223, u"ERROR_CANCELLED", 0xC0000011},
        {1219, u"Unknown error 1219", 0xC0000017},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        qv::test::TraceCapture<char16_t> local;
        FakeNetworkConnections net;
        net.answers[u"H:"] = row.error;
        SMBHandler handler(net, timers, drives);
        // The plain request asks for neither search nor force, so 85 and 1202 fail here directly
        // instead of leading to another letter.
        AddDeviceRequest request = requestOf(homeDrive());
        AttachedDevice result;
        EXPECT_EQ(addThrough(handler, request, result), 1);
        EXPECT_EQ(result.localName, u"");
        ASSERT_EQ(local.events.events.size(), 1u);
        const auto& event = local.events.events[0];
        EXPECT_EQ(event.id, row.event);
        EXPECT_EQ(event.level, Error);
        std::vector<std::u16string> strings{u"H:", u"\\\\fileserver\\users"};
        // An error without a name of its own shares the general event, so its number is added as a
        // third string; otherwise the event could not tell which error it was.
        if (row.event == 0xC0000017) strings.push_back(u"1219");
        EXPECT_EQ(event.strings, strings);
        EXPECT_EQ(local.sink.lines.back(), u"Add device failed with " + row.traced);
    }
}

TEST_F(SMBHandlerTest, DeviceClassesDecideTheResourceTypeAndTheOptions) {
    struct Case {
        std::uint32_t deviceClass;
        bool warned;
        std::uint32_t resourceType;
        std::vector<std::u16string> tried;  // H: is taken and search is asked for
    };
    // Classes 9 and 20 pass without a warning. Class 1 is warned about but still connects as type
    // 1 and searches. Class 2 is warned about, connects as type 2 and ignores the search options,
    // so the taken H: is its only attempt.
    const std::vector<Case> cases = {
        {9, false, 1, {u"H:", u"P:"}},
        {20, false, 1, {u"H:", u"P:"}},
        {1, true, 1, {u"H:", u"P:"}},
        {2, true, 2, {u"H:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceClass);
        qv::test::TraceCapture<char16_t> local;
        FakeNetworkConnections net;
        net.answers[u"H:"] = ne::alreadyAssigned;
        SMBHandler handler(net, timers, drives);
        AddDeviceFrame frame = homeDrive();
        frame.deviceClass = c.deviceClass;
        frame.search = true;
        frame.searchUp = true;
        frame.alternativeName = u"P:";
        AddDeviceRequest request = requestOf(frame);
        AttachedDevice result;
        // The return value is not compared because it differs between the cases: the search
        // reaches the free P:, while class 2 stops at the refused H:.
        addThrough(handler, request, result);
        EXPECT_EQ(net.triedNames(), c.tried);
        EXPECT_EQ(net.adds[0].resource.type, c.resourceType);
        // The warning comes before the connection is tried, so it must be the first event even
        // where a failure event follows it.
        const bool warned = !local.events.events.empty() && local.events.events[0].id == 0x80000008;
        EXPECT_EQ(warned, c.warned);
        if (c.warned) {
            EXPECT_EQ(local.events.events[0].level, Warning);
            EXPECT_NE(std::find(local.sink.lines.begin(), local.sink.lines.end(),
                                u"unknown device class " + format(u"%d", c.deviceClass)),
                      local.sink.lines.end());
        }
    }
}

TEST_F(SMBHandlerTest, AShortOptionsPacketConnectsNothing) {
    AddDeviceRequest request = requestOf(homeDrive());
    Packet cut;
    // Three bytes end inside the options, so decoding throws instead of returning a failure code.
    // It has to happen before the first connect, or a drive would stay connected that no entry
    // knows about.
    cut.assign(request.providerOptions.data(), 3);  // inside the general options
    request.providerOptions = std::move(cut);
    AttachedDevice result;
    EXPECT_THROW(addThrough(smb, request, result), IoException);
    EXPECT_TRUE(network.adds.empty());
    EXPECT_TRUE(smb.connections().empty());
}

TEST_F(SMBHandlerTest, RemoveDeviceDisconnectsAndForgetsTheDrive) {
    ASSERT_EQ(add(homeDrive(4)), 0);
    // Flags of 0x01 force the disconnection and 0x00 does not, as the second half of the test
    // shows.
    EXPECT_EQ(removeThrough(smb, 4, 0x01), 0);
    ASSERT_EQ(network.cancels.size(), 1u);
    EXPECT_EQ(network.cancels[0].localName, u"H:");
    EXPECT_TRUE(network.cancels[0].force);
    EXPECT_TRUE(smb.connections().empty());
    EXPECT_TRUE(hasLine(u"SMBHandler::removeDevice  4 H:"));

    ASSERT_EQ(add(homeDrive(5)), 0);
    // From here on each disconnection is answered with 170. The removal reports 2, yet the id is
    // free again afterwards.
    network.cancelAnswer = ne::busy;
    EXPECT_EQ(removeThrough(smb, 5, 0x00), 2);
    EXPECT_FALSE(network.cancels.back().force);
    EXPECT_TRUE(smb.connections().empty()) << "the entry goes even when the disconnection fails";
    EXPECT_TRUE(hasLine(u"failed with 170"));
}

TEST_F(SMBHandlerTest, RemoveDeviceOfAnUnknownIdFails) {
    EXPECT_EQ(removeThrough(smb, 99, 0), 2);
    // An unknown id does not return early: the disconnection is still tried, with an empty name,
    // and its error 2250 turns into the result 2.
    ASSERT_EQ(network.cancels.size(), 1u);
    EXPECT_EQ(network.cancels[0].localName, u"");
    EXPECT_TRUE(hasLine(u"SMBHandler::removeDevice  99 "));
    EXPECT_TRUE(hasLine(u"failed with 2250"));
}

TEST_F(SMBHandlerTest, RemoveAllDisconnectsEveryDriveInDeviceIdOrder) {
    // The ids are added out of order, 30, 10, 20, so neither the order of adding nor chance gives
    // the expected H:, J:, K:, which follows ids 10, 20, 30.
    const std::pair<std::uint32_t, const char16_t*> drivesToAdd[] = {{30, u"K"}, {10, u"H"}, {20, u"J"}};
    for (const auto& [id, letter] : drivesToAdd) {
        AddDeviceFrame frame = homeDrive(id);
        frame.deviceName = letter;
        ASSERT_EQ(add(frame), 0);
    }
    // The fake no longer knows J:, so its disconnection fails with 2250. K: must still be
    // disconnected after it, and the entry of J: must go as well.
    network.connected.erase(u"J:");  // one disconnection fails and is skipped
    smb.removeAll();
    ASSERT_EQ(network.cancels.size(), 3u);
    EXPECT_EQ(network.cancels[0].localName, u"H:");
    EXPECT_EQ(network.cancels[1].localName, u"J:");
    EXPECT_EQ(network.cancels[2].localName, u"K:");
    for (const auto& cancel : network.cancels) EXPECT_TRUE(cancel.force);
    EXPECT_TRUE(hasLine(u"removeAll H: "));
    EXPECT_TRUE(hasLine(u"failed with 2250"));
    EXPECT_TRUE(smb.connections().empty());

    drives.list = {{u"h", u"users on 'fileserver' (H:)"}};
    // Covers both rename passes, at 3000 and 6000 ms. The list does hold a drive labelled H:, so
    // no rename can only mean that the connections are gone.
    timers.advance(6000);  // the timer keeps running; its passes rename nothing
    EXPECT_TRUE(drives.renames.empty());
}

// An id given again names the new drive only: the old one is disconnected
// first, so a disconnect later leaves nothing behind. When the old drive
// cannot go, the new add fails and the id keeps its drive.
TEST_F(SMBHandlerTest, AnIdInUseDisconnectsItsOldDriveFirst) {
    ASSERT_EQ(add(homeDrive(1)), 0);
    AddDeviceFrame other = homeDrive(1);
    other.deviceName = u"I";
    AttachedDevice result;
    ASSERT_EQ(add(other, result), 0);
    EXPECT_EQ(result.localName, u"I:");
    ASSERT_EQ(network.cancels.size(), 1u);
    EXPECT_EQ(network.cancels[0].localName, u"H:");
    // The old drive is disconnected without force, so files open on it can refuse the
    // disconnection, which the second half relies on.
    EXPECT_FALSE(network.cancels[0].force);
    ASSERT_EQ(smb.connections().size(), 1u);
    EXPECT_EQ(smb.connections().at(1).localName, u"I:");
    // Had the second add merely replaced the entry, H: would still be connected here with no id
    // leading to it.
    smb.removeAll();
    EXPECT_TRUE(network.connected.empty()) << "nothing is left connected";

    ASSERT_EQ(add(homeDrive(2)), 0);
    network.cancelAnswer = 2401;  // files are open on H:
    other.deviceId = 2;
    // The add fails with 1 before any connect for I:, so id 2 still leads to H: and can be removed
    // later.
    EXPECT_EQ(add(other), 1);
    EXPECT_EQ(network.triedNames().back(), u"H:") << "I: is never tried";
    EXPECT_EQ(smb.connections().at(2).localName, u"H:");
}

TEST_F(SMBHandlerTest, RenamesTheDrivesThreeAndSixSecondsAfterTheAdd) {
    // The label carries the drive letter in brackets, and the key names the item to rename. X:
    // belongs to no connection of the handler and must be left alone.
    drives.list = {{u"h", u"users on 'fileserver' (H:)"}, {u"x", u"other on 'elsewhere' (X:)"}};
    ASSERT_EQ(add(homeDrive()), 0);
    // Stops 1 ms short of the interval, so the next advance shows that the first pass comes at
    // exactly 3000 ms.
    timers.advance(2999);
    EXPECT_TRUE(drives.renames.empty());
    timers.advance(1);
    ASSERT_EQ(drives.renames.size(), 1u);
    EXPECT_EQ(drives.renames[0].key, u"h");
    EXPECT_EQ(drives.renames[0].newName, u"Home");
    EXPECT_TRUE(hasLine(u"timerRename H: to Home"));
    // The second pass, at 6000 ms, renames the drive again although the first one did so already.
    // It is the last: the timer is stopped and its id goes back to 0, which means that none is
    // running.
    timers.advance(3000);
    EXPECT_EQ(drives.renames.size(), 2u);
    EXPECT_TRUE(timers.running.empty());
    EXPECT_EQ(smb.renameTimer(), 0u);
    timers.advance(30000);
    EXPECT_EQ(drives.renames.size(), 2u);
}

TEST_F(SMBHandlerTest, ASecondAddRestartsTheRenamePasses) {
    drives.list = {{u"h", u"users on 'fileserver' (H:)"}, {u"j", u"data on 'fileserver' (J:)"}};
    ASSERT_EQ(add(homeDrive(1)), 0);
    // The second add comes at 1000 ms and starts the count afresh, so the passes are due at 4000
    // and 7000 ms instead of 3000 and 6000.
    timers.advance(1000);
    AddDeviceFrame second = homeDrive(2);
    second.deviceName = u"J";
    second.displayName = u"Data";
    ASSERT_EQ(add(second), 0);
    EXPECT_EQ(timers.stopped, 1);
    EXPECT_EQ(timers.running.size(), 1u);

    timers.advance(2999);  // 3 s after the first add: its timer no longer runs
    EXPECT_TRUE(drives.renames.empty());
    timers.advance(1);
    ASSERT_EQ(drives.renames.size(), 2u);
    timers.advance(3000);
    // Each pass renames both drives, so two passes make four renames; the first drive is not left
    // with a single pass because of the restart.
    ASSERT_EQ(drives.renames.size(), 4u);
    EXPECT_EQ(drives.renames[2].newName, u"Home");
    EXPECT_EQ(drives.renames[3].newName, u"Data");
    EXPECT_TRUE(timers.running.empty());
}

TEST_F(SMBHandlerTest, OffersItsInitEntryAndStopsItsTimerWhenDestroyed) {
    const auto entries = smb.getInitData();
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "smb");
    EXPECT_EQ((*entries)[0].data, std::vector<std::uint8_t>{0});

    // Separate timers, outliving the handler in the block below, so that what is still running can
    // be checked after its destructor. A timer left behind would call into a destroyed handler.
    FakeTimers own;
    {
        SMBHandler handler(network, own, drives);
        AddDeviceRequest request = requestOf(homeDrive());
        AttachedDevice result;
        ASSERT_EQ(addThrough(handler, request, result), 0);
        EXPECT_EQ(own.running.size(), 1u);
    }
    EXPECT_TRUE(own.running.empty());
}

}  // namespace
}  // namespace qv::dm::test
