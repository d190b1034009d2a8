/*
 * Drives the counter classes against a fake performance library that hands out prepared samples
 * and records paths, collections and closings. A counter translates its English names through the
 * library's shared index table, adds its path, and then uses up one sample at each reading.
 * MultiSample also keeps an earlier sample to measure from. Samples and statuses must therefore be
 * set before the call meant to meet them, in some tests before the constructor.
 */
#include "lbagent/counters/MultiSample.h"
#include "lbagent/counters/PerfCounter.h"

#include <gtest/gtest.h>

#include "tests/lbagent/fakes/FakePerformanceCounters.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv {
namespace {

using test::FakePerformanceCounters;
using test::TraceCapture;

class PdhCounterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Pairs of index and English name, closed by empty strings. "Memory" stands under 4 and
        // 40, but only 40 has a local name, so "Speicher" in a path shows that the later index
        // won.
        system.englishNames = {"4", "Memory", "238", "Processor", "6", "% Processor Time", "40", "Memory", "", ""};
        system.localNames = {{40, "Speicher"}, {238, "Prozessor"}, {6, "Prozessorzeit (%)"}};
    }

    // Declared before the library, which is built on it, so that it is also destroyed after it.
    FakePerformanceCounters system;
    PerformanceLibrary library{system};
};

TEST_F(PdhCounterTest, NameTableLoadsOnceAndTheLaterIndexWins) {
    TraceCapture<char> capture;
    // An instance of -1 leaves the parentheses out of the path; "_Total" below puts them in.
    PerfCounter first(library, "Memory", "Unlisted", -1);
    PerfCounter second(library, "Processor", "% Processor Time", "_Total");
    EXPECT_EQ(system.namesRead, 1);
    EXPECT_EQ(library.counterIndexTable.at("Memory"), 40u);
    // Stops the test here if a path is missing, as the indexing below would run past the end.
    ASSERT_EQ(system.addedPaths.size(), 2u);
    // An unknown name is looked up as index 0, warned about and used in English.
    EXPECT_EQ(system.addedPaths[0], "\\Speicher\\Unlisted");
    EXPECT_EQ(system.addedPaths[1], "\\Prozessor(_Total)\\Prozessorzeit (%)");
    ASSERT_EQ(capture.sink.lines.size(), 1u);
    EXPECT_EQ(capture.sink.lines[0], "translateName failed to translate name Unlisted");
    ASSERT_EQ(capture.events.events.size(), 1u);
    EXPECT_EQ(capture.events.events[0].level, Warning);
    EXPECT_EQ(capture.events.events[0].id, 0x6Du);
    EXPECT_EQ(capture.events.events[0].strings, std::vector<std::string>{"Unlisted"});
    EXPECT_EQ(library.counterIndexTable.at("Unlisted"), 0u);
}

TEST_F(PdhCounterTest, UnreadableNameTableIsNotRetried) {
    system.namesReadable = false;
    TraceCapture<char> capture(Error);  // warnings filtered like the running service
    PerfCounter a(library, "Memory", "X", -1);
    PerfCounter b(library, "Memory", "Y", -1);
    // The failed reading counts as the one attempt; the second counter does not ask again, and its
    // path keeps the English names.
    EXPECT_EQ(system.namesRead, 1);
    EXPECT_EQ(system.addedPaths.at(1), "\\Memory\\Y");
}

TEST_F(PdhCounterTest, FailedAddIsReportedAndLeavesTheCounterInvalid) {
    system.addStatus = platform::pdh::CstatusNoCounter;
    TraceCapture<char> capture;
    PerfCounter counter(library, "Processor", "Bogus", "_Total");
    EXPECT_FALSE(counter.isValid());
    EXPECT_EQ(counter.value(), std::nullopt);
    // An invalid counter gives no value without even trying to collect.
    EXPECT_EQ(system.collections, 0);
    // The last line is taken because "Bogus" is not in the name table either, so a warning about
    // its translation comes first.
    EXPECT_EQ(capture.sink.lines.back(), "PdhAddCounter failed Prozessor(_Total) Bogus\n");
    ASSERT_FALSE(capture.events.events.empty());
    const auto& event = capture.events.events.back();
    EXPECT_EQ(event.id, 0x6Cu);
    EXPECT_EQ(event.strings, (std::vector<std::string>{"Prozessor(_Total)", "Bogus"}));
}

TEST_F(PdhCounterTest, ReadsAndTheirFailures) {
    PerfCounter counter(library, "Memory", "% Processor Time", -1);
    TraceCapture<char> capture;

    // Status 1, new data, is as good as status 0. The second value does not fit in an int and so
    // needs value64.
    system.samples = {FakePerformanceCounters::sample(42), FakePerformanceCounters::sample(5000000000LL, 1)};
    EXPECT_EQ(counter.value(), 42);
    EXPECT_EQ(counter.value64(), 5000000000LL);

    system.samples = {FakePerformanceCounters::sample(1, 2)};  // neither valid nor new data
    EXPECT_EQ(counter.value(), std::nullopt);
    EXPECT_TRUE(capture.sink.lines.empty());

    EXPECT_EQ(counter.value(), std::nullopt);  // nothing to collect
    system.calculateStatus = platform::pdh::CalcNegativeDenominator;
    // Two samples, because value and value64 each use one up before the calculation fails.
    system.samples = {FakePerformanceCounters::sample(1), FakePerformanceCounters::sample(1)};
    EXPECT_EQ(counter.value(), std::nullopt);
    EXPECT_EQ(counter.value64(), std::nullopt);
    // The rejected sample left no line, so the first one comes from the empty queue. The two
    // calculation lines differ in one blank: value writes two before the status, value64 one.
    EXPECT_EQ(capture.sink.lines, (std::vector<std::string>{
                                      "PdhCollectQueryData failed -2147481643",
                                      "PdhCalculateCounterFromRawValue failed  800007d6",
                                      "PdhCalculateCounterFromRawValue failed 800007d6",
                                  }));
}

TEST_F(PdhCounterTest, MultiSampleRatesAgainstTheLastSuccessfulSample) {
    // Must be there before the constructor, which takes the first sample as its base: 130 - 100
    // gives the 30 below.
    system.samples = {FakePerformanceCounters::sample(100)};
    MultiSample pages(library, "Memory", "Pages Input/sec", -1);
    TraceCapture<char> capture;

    system.samples = {FakePerformanceCounters::sample(130)};
    EXPECT_EQ(pages.value(), 30);

    system.calculateStatus = platform::pdh::CalcNegativeValue;
    // The failed calculation does not make 150 the new base. If it did, the last reading would be
    // 190 - 150 = 40 instead of 60.
    system.samples = {FakePerformanceCounters::sample(150)};
    EXPECT_EQ(pages.value(), std::nullopt);
    EXPECT_EQ(capture.sink.lines.back(), "MultiSample.value failed");

    system.calculateStatus = platform::pdh::Success;
    system.samples = {FakePerformanceCounters::sample(190)};
    EXPECT_EQ(pages.value(), 60);  // the whole time since 130
}

// With no earlier sample, 500 becomes the base although its calculation fails, and the next
// reading gives 520 - 500 = 20. Where a base exists, as in the test above, a failure leaves it
// alone.
TEST_F(PdhCounterTest, MultiSampleWithoutAFirstSampleStartsAtTheFirstGoodOne) {
    MultiSample pages(library, "Memory", "Pages Input/sec", -1);  // nothing to collect yet
    system.calculateStatus = platform::pdh::CstatusInvalidData;
    system.samples = {FakePerformanceCounters::sample(500)};
    EXPECT_EQ(pages.value(), std::nullopt);
    system.calculateStatus = platform::pdh::Success;
    system.samples = {FakePerformanceCounters::sample(520)};
    EXPECT_EQ(pages.value(), 20);
}

TEST_F(PdhCounterTest, DestructionRemovesTheCounterAndClosesTheQuery) {
    { PerfCounter counter(library, "Memory", "Available MBytes", -1); }
    { PerfCounter unopened(library); }
    // Only the first counter was ever opened; the one built from the library alone has nothing to
    // remove or close, so both counts stay at 1.
    EXPECT_EQ(system.removed, 1);
    EXPECT_EQ(system.closed, 1);
}

}  // namespace
}  // namespace qv
