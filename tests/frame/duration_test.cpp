// The duration reader shared by the event, PTZ tour and relay operations, and
// the canonical writer: the whole xs:duration grammar and nothing else,
// milliseconds for a wait, whole seconds rounded for a stored field, and
// what the writer gives the reader takes back whole.
#include "frame/duration.h"

#include <limits.h>

#include <gtest/gtest.h>

namespace {

const int64_t kRefused = INT64_MIN;  // the case must not read

TEST(ReadDurationMs, ReadsTheWholeGrammarAndRefusesTheRest) {
    const struct {
        const char *text;
        int64_t ms;
    } cases[] = {
        {"PT5S", 5000}, {"PT1M", 60000}, {"P1M", 2629744000}, {"P1DT5M", 86700000}, {"-PT5S", -5000},
        {"P1Y", 31556926000}, {"P1Y2M3DT4H5M6S", 37090320000}, {"PT0S", 0}, {"P0D", 0}, {"PT36H", 129600000},
        // fractions of a second, to the millisecond; digits past it are dropped
        {"PT0.2S", 200}, {"PT0.5S", 500}, {"PT1.5S", 1500}, {"PT2.000S", 2000}, {"PT1M0.5S", 60500},
        {"PT0.0015S", 1}, {"PT0.9999S", 999}, {"PT.5S", 500}, {"PT5.S", 5000}, {"-PT0.25S", -250},
        // blanks around the text, as the schema collapses them
        {" PT5S\n", 5000}, {"\tPT1M\r\n", 60000},
        // what the grammar does not allow
        {"PT-5S", kRefused}, {"PT", kRefused}, {"P", kRefused}, {"P1S", kRefused}, {"PT5", kRefused},
        {"PT1.5M", kRefused}, {"P1.5D", kRefused}, {"PT1.5H", kRefused}, {"P1.5Y", kRefused},
        {"P5T3S", kRefused}, {"PT1S1M", kRefused}, {"PT1S1S", kRefused}, {"P1D1Y", kRefused},
        {"P1DT", kRefused}, {"PT.S", kRefused}, {"PT1..5S", kRefused}, {"+PT5S", kRefused},
        {"--PT5S", kRefused}, {"-", kRefused}, {"", kRefused}, {"pt5s", kRefused}, {"PT5s", kRefused},
        {"PT 5S", kRefused}, {"PT5S x", kRefused}, {"5", kRefused}, {"2030-01-01T00:00:00Z", kRefused},
        {"PTT5S", kRefused}, {"P1M1M", kRefused}, {"PT5SZ", kRefused},
        // beyond 64 bits the value is held, never wrapped
        {"PT99999999999999999999999999S", DURATION_MS_MAX}, {"P99999999999999999999Y", DURATION_MS_MAX},
        {"-P99999999999999999999Y", -DURATION_MS_MAX}, {"P9223372036854775807YT9223372036854775807S", DURATION_MS_MAX},
    };
    for (const auto &c : cases) {
        int64_t ms = 12345;
        bool read = ReadDurationMs(c.text, &ms);
        if (c.ms == kRefused) {
            EXPECT_FALSE(read) << c.text;
            EXPECT_EQ(ms, 12345) << c.text;  // untouched
        } else {
            EXPECT_TRUE(read) << c.text;
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
    int64_t ms = 0;
    EXPECT_FALSE(ReadDurationMs(nullptr, &ms));
}

// Relay delays, lifetimes and dwell times are whole seconds: the nearest
// one, a half away from zero, never the fraction's digits read as seconds.
TEST(ReadDurationSeconds, RoundsToTheNearestSecondWithinThirtyTwoBits) {
    const struct {
        const char *text;
        int32_t seconds;
    } cases[] = {
        {"PT1.5S", 2}, {"PT2.000S", 2}, {"PT1M0.5S", 61}, {"PT0.2S", 0}, {"PT0.4999S", 0}, {"PT0.5S", 1},
        {"PT2.5S", 3}, {"-PT0.5S", -1}, {"-PT1.4S", -1}, {"PT59.9S", 60}, {"PT1M30S", 90},
        {"PT2147483647S", INT32_MAX}, {"PT2147483648S", INT32_MAX}, {"P69Y", INT32_MAX},
        {"-P99999999999999999999Y", -INT32_MAX},
    };
    for (const auto &c : cases) {
        int32_t seconds = 7;
        EXPECT_TRUE(ReadDurationSeconds(c.text, &seconds)) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
    int32_t seconds = 7;
    EXPECT_FALSE(ReadDurationSeconds("PT-5S", &seconds));
    EXPECT_EQ(seconds, 7);
}

TEST(FormatDuration, WritesTheCanonicalFormThatReadsBackWhole) {
    const struct {
        int32_t seconds;
        const char *text;
    } cases[] = {
        {0, "PT0S"},       {5, "PT5S"},          {60, "PT1M"},         {90, "PT1M30S"},
        {3600, "PT1H"},    {3605, "PT1H5S"},     {65534, "PT18H12M14S"}, {86400, "P1D"},
        {90061, "P1DT1H1M1S"}, {-5, "-PT5S"},    {INT32_MAX, "P24855DT3H14M7S"},
        {INT32_MIN, "-P24855DT3H14M8S"},
    };
    for (const auto &c : cases) {
        char text[DURATION_TEXT];
        FormatDuration(c.seconds, text);
        EXPECT_STREQ(text, c.text) << c.seconds;
        int32_t back = 0;
        EXPECT_TRUE(ReadDurationSeconds(text, &back)) << text;
        if (c.seconds != INT32_MIN) EXPECT_EQ(back, c.seconds) << text;  // the reader stops at -INT32_MAX
    }
}

}  // namespace
