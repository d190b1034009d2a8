/*
 * Covers the averaging of samples that arrive one per tick. The rate given to SampleWindow decides
 * which ticks are sampled: 3000 takes each one, 6000 every second one, and rates below 3000 none.
 * Samples taken go into a ring, and value() keeps the last published average, or 0 at first, until
 * the ring is full. The second half tests SampleRing directly, with a table of cases for its spike
 * filter, wrapping and rounding.
 */
#include "lbagent/stats/SampleWindow.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <vector>

namespace qv {
namespace {

// Feeds samples one per tick and returns the published value after each.
std::vector<int> feed(SampleWindow& window, const std::vector<int>& samples) {
    std::vector<int> published;
    for (const int s : samples) {
        window.add(s);
        published.push_back(window.value());
    }
    return published;
}

TEST(SampleWindow, PublishesOnceFullAtOneSamplePerTick) {
    SampleWindow window(3, 3000);
    window.add(10);
    window.add(20);
    EXPECT_FALSE(window.isFull());
    EXPECT_EQ(window.value(), 0);
    EXPECT_FALSE(window.hasAverage());  // the 0 is no average yet
    window.add(30);
    EXPECT_TRUE(window.isFull());
    EXPECT_EQ(window.value(), 20);
    EXPECT_TRUE(window.hasAverage());
    window.add(40);  // the ring now holds 40, 20, 30
    EXPECT_EQ(window.value(), 30);
}

TEST(SampleWindow, TwiceTheRateSamplesEverySecondTick) {
    SampleWindow window(3, 6000);
    // Ticks 2, 4 and 6 are taken and the 99s fall on skipped ticks, so the first average is (10 +
    // 20 + 30) / 3 = 20.
    EXPECT_EQ(feed(window, {99, 10, 99, 20, 99, 30}), (std::vector<int>{0, 0, 0, 0, 0, 20}));
    EXPECT_TRUE(window.isFull());
}

TEST(SampleWindow, RatesBelowOneTickNeverSample) {
    // One sample fills a window of size 1, so a single tick taken out of the hundred would show.
    for (const unsigned rate : {0u, 999u, 1000u, 2000u, 2999u}) {
        SampleWindow window(1, rate);
        EXPECT_GE(window.rate(), 1000u);
        for (int i = 0; i < 100; ++i) window.add(70);
        EXPECT_EQ(window.value(), 0) << rate;
        EXPECT_FALSE(window.isFull()) << rate;
        EXPECT_FALSE(window.hasAverage()) << rate;
    }
}

TEST(SampleWindow, NegativeRateFromRequestIsTakenAsUnsigned) {
    // The value wraps to 4294967296 - 3000 and is kept, which at 3000 per tick means about 1.43
    // million ticks between samples. A negative value passed to setRate is raised to 1000 instead.
    SampleWindow window(1, static_cast<unsigned>(-3000));
    EXPECT_EQ(window.rate(), 4294964296u);
    for (int i = 0; i < 100; ++i) window.add(5);
    EXPECT_FALSE(window.isFull());  // the period is over a million ticks
}

TEST(SampleWindow, SetRateRestartsCountdownAndKeepsSamples) {
    SampleWindow window(2, 2000);  // stuck: never samples
    window.add(1);
    window.setRate(3000);
    EXPECT_EQ(feed(window, {10, 20}), (std::vector<int>{0, 15}));
    window.setRate(-5);  // becomes 1000: never samples, keeps what it published
    EXPECT_EQ(window.rate(), 1000u);
    EXPECT_EQ(feed(window, {90, 90, 90}), (std::vector<int>{15, 15, 15}));
    window.setRate(9000);
    // A rate of 9000 samples every third tick, so only the 30 is taken; it overwrites the 10,
    // giving (30 + 20) / 2 = 25.
    EXPECT_EQ(feed(window, {0, 0, 30}), (std::vector<int>{15, 15, 25}));
}

TEST(SampleWindow, ResizeKeepsPublishedValueUntilFullAgain) {
    SampleWindow window(2, 3000);
    feed(window, {10, 20});
    ASSERT_EQ(window.value(), 15);
    window.resize(3);
    EXPECT_FALSE(window.isFull());
    EXPECT_TRUE(window.hasAverage());  // the published value is still an average
    // Three new samples are needed after the resize. Had 10 and 20 been carried over, the first 40
    // would have filled the window and changed the value.
    EXPECT_EQ(feed(window, {40, 40, 40}), (std::vector<int>{15, 15, 40}));
    window.resize(1);
    EXPECT_EQ(feed(window, {7}), (std::vector<int>{7}));
}

TEST(SampleWindow, WindowSizeIsKeptInBounds) {
    for (const int size : {0, -1, INT_MIN}) {
        SampleWindow window(size, 3000);
        EXPECT_EQ(window.windowSize(), 1) << size;
        window.add(42);
        EXPECT_TRUE(window.isFull());
        EXPECT_EQ(window.value(), 42);
    }
    SampleWindow huge(INT_MAX, 3000);
    EXPECT_EQ(huge.windowSize(), SampleRing::maxCapacity);
    huge.resize(0);
    EXPECT_EQ(huge.windowSize(), 1);
    huge.resize(1 << 30);
    EXPECT_EQ(huge.windowSize(), SampleRing::maxCapacity);
}

// The stored list gives the raw slots in slot order, not by age, with 0 in slots not yet filled.
// The average counts filled slots only: 10, 10, 100 in five slots gives 120 / 3 = 40.
struct RingCase {
    const char* what;
    int capacity;
    std::vector<int> samples;
    std::vector<int> stored;
    int average;
};

// Names each case in the test list by what it shows.
void PrintTo(const RingCase& c, std::ostream* out) { *out << c.what; }

class SampleRingCases : public ::testing::TestWithParam<RingCase> {};

TEST_P(SampleRingCases, FiltersSpikesAndRounds) {
    const auto& c = GetParam();
    // With a limit of 50, jumps of 45 stay while jumps of 80 or 90 out and back are smoothed.
    SampleRing ring(c.capacity, 50);
    for (const int s : c.samples) ring.add(s);
    EXPECT_EQ(std::vector<int>(ring.samples().begin(), ring.samples().end()), c.stored) << c.what;
    EXPECT_EQ(ring.average(), c.average) << c.what;
}

// A spike departs from both neighbours in the same direction and is replaced by their mean: -100
// between -1 and -2 becomes -1.5, cut to -1. Averages round to the nearest integer with halves
// going up, so 79.5 gives 80 and -1.5 gives -1. In the last case 3 * INT_MAX wraps to 2147483645,
// a third of which rounds to 715827882.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleRingCases,
    ::testing::Values(
        RingCase{"peak replaced once the next sample arrives", 5, {10, 10, 100, 10}, {10, 10, 10, 10, 0}, 10},
        RingCase{"peak kept until then", 5, {10, 10, 100}, {10, 10, 100, 0, 0}, 40},
        RingCase{"differences of 45 are no spike", 5, {10, 10, 55, 10}, {10, 10, 55, 10, 0}, 21},
        RingCase{"trough replaced", 5, {100, 100, 20, 100}, {100, 100, 100, 100, 0}, 100},
        RingCase{"spike mean rounds toward zero", 4, {-1, -100, -2}, {-1, -1, -2, 0}, -1},
        RingCase{"a step is no spike", 4, {0, 100, 200, 300}, {0, 100, 200, 300}, 150},
        RingCase{"half rounds up", 2, {79, 80}, {79, 80}, 80},
        RingCase{"third rounds down", 3, {79, 79, 80}, {79, 79, 80}, 79},
        RingCase{"negative half rounds up", 2, {-1, -2}, {-1, -2}, -1},
        RingCase{"ring wraps over the oldest", 3, {1, 2, 3, 4, 5}, {4, 5, 3}, 4},
        RingCase{"spike across the wrap", 3, {10, 10, 10, 100, 10}, {10, 10, 10}, 10},
        RingCase{"extreme values: the filter does not overflow, the sum wraps in 32 bits",
                 3,
                 {INT_MAX, INT_MIN, INT_MAX},
                 {INT_MAX, INT_MAX, INT_MAX},
                 715827882}));

}  // namespace
}  // namespace qv
