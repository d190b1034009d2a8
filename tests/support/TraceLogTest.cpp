/*
 * Checks the trace log from the calls that write to it down to the sinks that receive the text.
 * TraceCapture registers recording sinks, sets the threshold and turns the time and elapsed fields
 * off; its destructor restores these settings, so a test may change them freely after creating it.
 * The prefix tests also replace the clock. The later tests cover hex dumps, the file sink and the
 * debug output sink.
 */
#include "support/trace/TraceLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/trace/DebugOutputSink.h"
#include "support/trace/FileSink.h"
#include "tests/support/TempDir.h"
#include "tests/support/fakes/FakeClock.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv {
namespace {

using test::FakeClock;
using test::TraceCapture;

// Gives the trace log a clock that stands at 09:05:07, with 42 ticks gone since it was installed.
class TraceLogPrefix : public ::testing::Test {
protected:
    void SetUp() override {
        clock.tick = 1000;
        clock.time = {9, 5, 7};
        // The tick at this moment becomes the start of the elapsed count. Moving the clock from
        // 1000 to 1042 afterwards gives the 00000042 in the expected lines.
        setTraceClock(clock);
        clock.tick = 1042;
    }
    // The fake clock dies with the fixture, so the trace log must go back to the system clock
    // first.
    void TearDown() override { setTraceClock(platform::systemClock()); }

    FakeClock clock;
};

TEST_F(TraceLogPrefix, EveryCombinationOfFields) {
    struct Case {
        bool time, elapsed;
        const char16_t* tag;
        const char16_t* line;
    };
    const Case cases[] = {
        {true, true, u"bob", u"09:05:07 : 00000042: bob : hi"},
        {true, false, u"bob", u"09:05:07 : bob : hi"},
        {true, true, nullptr, u"09:05:07 : 00000042: hi"},
        {true, false, nullptr, u"09:05:07 : hi"},
        {false, true, u"bob", u"00000042: bob : hi"},
        {false, true, nullptr, u"00000042: hi"},
        {false, false, u"bob", u"bob : hi"},
        {false, false, nullptr, u"hi"},
    };
    for (const Case& c : cases) {
        // Created before the settings below, because its constructor turns both fields off. A new
        // one for each case also starts with no lines and clears the tag at the end.
        TraceCapture<char16_t> capture;
        traceShowTime = c.time;
        traceShowElapsed = c.elapsed;
        setTraceTag(c.tag);
        trace(u"hi");
        ASSERT_EQ(capture.sink.lines.size(), 1u);
        EXPECT_EQ(capture.sink.lines[0], c.line);
    }
}

// The tick difference is printed as a signed 32-bit number: 0x80000000 ticks come out as
// -2147483648. Eight digits are the least width and not a limit, as the nine digits of 123456789
// show.
TEST_F(TraceLogPrefix, ElapsedIsSignedThirtyTwoBitDifference) {
    TraceCapture<char16_t> capture;
    traceShowElapsed = true;
    clock.tick = 1000 + 0x80000000u;  // past 24.9 days the count turns negative
    trace(u"x");
    clock.tick = 1000 + 123456789u;
    trace(u"y");
    ASSERT_EQ(capture.sink.lines.size(), 2u);
    EXPECT_EQ(capture.sink.lines[0], u"-2147483648: x");
    EXPECT_EQ(capture.sink.lines[1], u"123456789: y");
}

// The prefix is written when a line begins, not with each part, and the line stays open until a
// trace or traceAt call ends it. The parts x and y then begin a second line with a prefix of its
// own.
TEST_F(TraceLogPrefix, PartialWritesMakeOneLineWithOnePrefix) {
    TraceCapture<char16_t> capture;
    setTraceTag(u"bob");
    tracePart(u"Add device failed with ");
    tracePartAt(Error, u"%s", u"more ");
    traceThreshold = Error;
    trace(u"dropped");  // above the threshold: the open line stays open
    traceAt(Error, u"ERROR_ACCESS_DENIED");
    tracePartAt(Error, u"x");
    traceAt(Error, u"y");
    EXPECT_EQ(capture.sink.text, u"bob : Add device failed with more ERROR_ACCESS_DENIED\nbob : xy\n");
}

// Lower numbers are more severe: a threshold of Warning lets levels 2 and 1 through and stops 3.
// Events pass the same filter as lines, and one reported without strings arrives with an empty
// list.
TEST(TraceLog, ThresholdFiltersLinesAndEvents) {
    TraceCapture<char> capture(Warning);
    traceAt(3, "info");
    reportEvent(3, 0x66, "x");
    traceAt(2, "warn %d", 2);
    reportEvent(2, 0x6B, "1", "host", "9");
    reportEvent(1, 0xC0000002);
    ASSERT_EQ(capture.sink.lines, std::vector<std::string>{"warn 2"});
    ASSERT_EQ(capture.events.events.size(), 2u);
    EXPECT_EQ(capture.events.events[0].id, 0x6Bu);
    EXPECT_EQ(capture.events.events[0].strings, (std::vector<std::string>{"1", "host", "9"}));
    EXPECT_EQ(capture.events.events[1].level, 1u);
    EXPECT_TRUE(capture.events.events[1].strings.empty());
}

TEST(TraceLog, OverlongMessagesAreCutToTheBuffer) {
    // Two captures are alive at once. They end in reverse order, so the settings from before the
    // first one are restored last.
    TraceCapture<char> narrow;
    TraceCapture<char16_t> wide;
    // Inserted strings are bounded on their own; the program's own text is cut by the buffer.
    trace(std::string(5000, 'a').c_str());
    trace(std::u16string(5000, u'b').c_str());
    // The limit depends on the character type: of 5000 characters, 2047 narrow ones or 1023 UTF-16
    // units remain.
    EXPECT_EQ(narrow.sink.lines.at(0).size(), 2047u);
    EXPECT_EQ(wide.sink.lines.at(0).size(), 1023u);
}

// Adding a sink does not look for duplicates, so "a" arrives twice. One removal drops both
// registrations, and removing a sink that was not added leaves the others in place.
TEST(TraceLog, SinksRegisteredTwiceGetEverythingTwiceAndLeaveTogether) {
    TraceCapture<char> capture;
    test::RecordingTraceSink<char> twice;
    addTraceSink(twice);
    addTraceSink(twice);
    trace("a");
    removeTraceSink(twice);
    test::RecordingTraceSink<char> never;
    removeTraceSink(never);
    trace("b");
    EXPECT_EQ(twice.text, "a\na\n");
    EXPECT_EQ(capture.sink.text, "a\nb\n");
}

TEST(TraceLog, DumpRowsAndCharacterColumn) {
    TraceCapture<char16_t> capture;
    unsigned char bytes[20];
    // Fills in 0x41 to 0x54, the letters A to T. The bytes replaced below lie at the edges of the
    // printable range and must show as dots.
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>('A' + i);
    bytes[1] = 0x00;
    bytes[2] = 0x1F;
    bytes[3] = 0x7F;
    bytes[4] = 0x80;
    bytes[5] = 0xFF;
    // 20 bytes make one full row of 16 and a second row of 4.
    traceDump(20, bytes);
    ASSERT_EQ(capture.sink.lines.size(), 2u);
    const std::u16string& row1 = capture.sink.lines[0];
    const std::u16string& row2 = capture.sink.lines[1];
    EXPECT_EQ(row1.substr(0, 2), u"0x");
    EXPECT_NE(row1.find(u"    41 00 1f 7f 80 ff 47 "), std::u16string::npos);
    // 23 characters: the last byte 50, five spaces and the 16 characters of the row. The short row
    // has the same five spaces, so its character column is not lined up with the one above.
    EXPECT_EQ(row1.substr(row1.size() - 23), u"50     A.....GHIJKLMNOP");
    EXPECT_EQ(row2.substr(row2.size() - 20), u"51 52 53 54     QRST");
}

TEST(TraceLog, DumpOfSixteenAndOfNothing) {
    TraceCapture<char16_t> capture;
    const char sixteen[] = "0123456789abcdef";
    traceDump(16, sixteen);
    // A dump of no bytes still writes one line, made of the four spaces between the columns.
    traceDump(0, sixteen);
    ASSERT_EQ(capture.sink.lines.size(), 2u);
    EXPECT_EQ(capture.sink.lines[0].substr(capture.sink.lines[0].size() - 20), u"    0123456789abcdef");
    EXPECT_EQ(capture.sink.lines[1], u"    ");
}

// The file is written as in text mode: a line ends in CR LF on Windows.
#ifdef _WIN32
constexpr const char* fileLineEnd = "\r\n";
#else
constexpr const char* fileLineEnd = "\n";
#endif

TEST(TraceSinks, FileSinkAppendsUtf8AndSurvivesABadDirectory) {
    const test::TempDir dir;
    const auto file = dir.path() / "QVATDM.log";
    TraceCapture<char16_t> capture;
    FileSink<char16_t> sink;
    FileSink<char16_t> broken;
    ASSERT_TRUE(sink.setPath(toUtf16(file.string())));
    // A missing directory does not make setPath fail, whereas a path of 300 characters does.
    ASSERT_TRUE(broken.setPath(u"/nonexistent-dir/QVATDM.log"));
    EXPECT_FALSE(broken.setPath(std::u16string(300, u'x')));
    // Registered next to a working sink, to show that its failed writes do not keep the text from
    // the others.
    addTraceSink<char16_t>(broken);
    addTraceSink<char16_t>(sink);
    tracePart(u"caf\u00e9 ");
    trace(u"%d", 1);
    trace(u"two");
    removeTraceSink<char16_t>(sink);
    removeTraceSink<char16_t>(broken);
    std::stringstream content;
    {
        std::ifstream in(file, std::ios::binary);
        // Read in binary mode, so that the line ends are compared as they stand in the file.
        content << in.rdbuf();
    }  // closed before the directory goes: Windows removes no open file
    EXPECT_EQ(content.str(), std::string("caf\xc3\xa9 1") + fileLineEnd + "two" + fileLineEnd);
    EXPECT_EQ(capture.sink.text, u"caf\u00e9 1\ntwo\n");
}

// Text inserted into a message must not start a line of its own or reach a terminal as a control
// sequence: CR, LF and ESC come out as visible escapes. The file, the recording sink and the event
// strings all have to show this.
TEST(TraceSinks, InsertedStringsStayOneBoundedLineInEverySink) {
    const test::TempDir dir;
    const auto file = dir.path() / "QVATDM.log";
    TraceCapture<char16_t> capture;
    FileSink<char16_t> sink;
    ASSERT_TRUE(sink.setPath(toUtf16(file.string())));
    addTraceSink<char16_t>(sink);
    const std::u16string device = u"H:\r\n12:00:00 : forged\x1b[2J";
    trace(u"Device name %s", device.c_str());
    // Cut to logTextBound characters and "...". The limit applies to the inserted string and not
    // to the line, so the " 1" traced next still appears.
    tracePart(u"Display name %s", std::u16string(128 * 1024, u'n'));
    trace(u" %d", 1);
    reportEvent(Error, 0xC0000018, device, std::u16string(128 * 1024, u'p'));
    removeTraceSink<char16_t>(sink);
    std::stringstream content;
    {
        std::ifstream in(file, std::ios::binary);
        content << in.rdbuf();
    }  // closed before the directory goes: Windows removes no open file
    const std::string bounded = std::string(logTextBound, 'n') + "...";
    EXPECT_EQ(content.str(), std::string("Device name H:\\r\\n12:00:00 : forged\\x1b[2J") + fileLineEnd +
                                 "Display name " + bounded + " 1" + fileLineEnd);
    // Three trace calls make two lines, as tracePart and the call after it share one.
    ASSERT_EQ(capture.sink.lines.size(), 2u);
    ASSERT_EQ(capture.events.events.size(), 1u);
    EXPECT_EQ(capture.events.events[0].strings,
              (std::vector<std::u16string>{u"H:\\r\\n12:00:00 : forged\\x1b[2J",
                                           std::u16string(logTextBound, u'p') + u"..."}));
}

TEST(TraceSinks, DebugOutputGoesToStandardError) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows: the text goes to OutputDebugStringW, which only a debugger reads";
#endif
    DebugOutputSink<char16_t> sink;
    ::testing::internal::CaptureStderr();
    // write adds no line end and writeLine does, so the two calls give one line, with the second
    // character as two UTF-8 bytes.
    sink.write(u"a");
    sink.writeLine(u"\u00fc");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "a\xc3\xbc\n");
}

}  // namespace
}  // namespace qv
