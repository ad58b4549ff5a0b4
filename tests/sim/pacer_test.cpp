// Line-rate pacing arithmetic: 10 bit times per byte, each direction on its own.
#include <gtest/gtest.h>

#include "hex.h"
#include "program/line_pacer.h"

namespace tav::sim {
namespace {

using test::hex;

// Queries just before or after a due time, clear of rounding.
constexpr double kEps = 1e-9;

TEST(LinePacer, ByteTimes) {
    EXPECT_DOUBLE_EQ(byteTime(9600), 10.0 / 9600);
    EXPECT_DOUBLE_EQ(byteTime(115200), 10.0 / 115200);
    EXPECT_DOUBLE_EQ(byteTime(921600), 10.0 / 921600);
}

TEST(LinePacer, ArrivalQueuesBehindTheLastBurst) {
    LinePacer pacer;
    const double b = byteTime(10000);  // 1 ms
    // 42 bytes read at 0: wholly arrived at 42 ms.
    EXPECT_DOUBLE_EQ(pacer.arrive(42, 0.0, 10000), 42 * b);
    // 10 more read at 10 ms cannot have arrived before the first 42.
    EXPECT_DOUBLE_EQ(pacer.arrive(10, 0.010, 10000), 52 * b);
    // After a pause the line starts afresh.
    EXPECT_DOUBLE_EQ(pacer.arrive(1, 1.0, 10000), 1.0 + b);
}

TEST(LinePacer, OutputLeavesOneByteTimeApart) {
    LinePacer pacer;
    pacer.send(hex("04 0E 04"), 1.0, 1000);  // 10 ms per byte
    ASSERT_TRUE(pacer.nextDue());
    EXPECT_DOUBLE_EQ(*pacer.nextDue(), 1.010);
    EXPECT_TRUE(pacer.due(1.010 - kEps).empty());
    EXPECT_EQ(pacer.due(1.010 + kEps), hex("04"));
    EXPECT_EQ(pacer.due(1.025), hex("0E"));
    EXPECT_EQ(pacer.due(1.030 + kEps), hex("04"));
    EXPECT_FALSE(pacer.nextDue());
    EXPECT_EQ(pacer.queued(), 0u);
}

TEST(LinePacer, BackToBackAnswersDoNotOverlapAndSpeedsMayDiffer) {
    LinePacer pacer;
    pacer.send(hex("AA BB"), 0.0, 1000);  // done at 20 ms
    pacer.send(hex("CC"), 0.005, 100);    // ready earlier, starts at 20 ms, 100 ms long
    EXPECT_EQ(pacer.due(0.020 - kEps), hex("AA"));
    EXPECT_EQ(pacer.due(0.020 + kEps), hex("BB"));
    EXPECT_TRUE(pacer.due(0.120 - kEps).empty());
    EXPECT_EQ(pacer.due(0.120 + kEps), hex("CC"));
}

// Late wake-ups do not add up: due times follow the ideal schedule.
TEST(LinePacer, LateCollectionTakesEverythingDue) {
    LinePacer pacer;
    pacer.send(hex("01 02 03 04"), 0.0, 1000);
    EXPECT_EQ(pacer.due(0.035), hex("01 02 03"));
    ASSERT_TRUE(pacer.nextDue());
    EXPECT_DOUBLE_EQ(*pacer.nextDue(), 0.040);
}

TEST(LinePacer, ReleaseGroupsBytesDueCloseTogetherWithoutReleasingEarly) {
    LinePacer pacer;
    pacer.send(hex("01 02 03 04 05"), 0.0, 1000);  // due at 10, 20, 30, 40, 50 ms
    EXPECT_FALSE(LinePacer().nextRelease(0.025));
    ASSERT_TRUE(pacer.nextRelease(0.025));
    // Within 25 ms of the first (10 ms): the bytes due at 20 and 30 ms.
    EXPECT_DOUBLE_EQ(*pacer.nextRelease(0.025), 0.030);
    EXPECT_DOUBLE_EQ(*pacer.nextRelease(0.0), 0.010);
    EXPECT_EQ(pacer.due(0.030 + kEps), hex("01 02 03"));
    EXPECT_DOUBLE_EQ(*pacer.nextRelease(1.0), 0.050);
}

}  // namespace
}  // namespace tav::sim
