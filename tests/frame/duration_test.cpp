// The duration reader shared by the event, PTZ tour and relay operations, and
// the canonical writer: what the writer gives, the reader takes back whole.
#include "frame/duration.h"

#include <limits.h>

#include <gtest/gtest.h>

namespace {

TEST(ParseDuration, ReadsTheDurationSubsetAndSaturates) {
    const struct {
        const char *text;
        int32_t seconds;
    } cases[] = {
        {"PT5S", 5}, {"PT1M", 60}, {"P1M", 2629744}, {"P1DT5M", 86400 + 300}, {"-PT5S", -5},
        {"PT1.5S", 5},  // the '.' ends the 1 without a unit
        {"PT5", 0}, {"2030-01-01T00:00:00Z", 0}, {"P1Y", 31556926}, {"P1Y2M3DT4H5M6S", 37090320},
        {"P5T3S", 53},  // T does not end a number
        {"", 0}, {"-", 0}, {"garbage", 0}, {"pt5s", 0},
        // beyond 32 bits: numbers and totals stop at the largest value
        {"PT2147483647S", INT32_MAX}, {"PT2147483648S", INT32_MAX}, {"P69Y", INT32_MAX},
        {"PT99999999999999999999999999S", INT32_MAX}, {"-P99999999999999999999Y", -INT32_MAX},
        {"P60Y60Y60Y", INT32_MAX}, {"PT2147483647S1S", INT32_MAX},
    };
    for (const auto &c : cases) EXPECT_EQ(ParseDuration(c.text), c.seconds) << c.text;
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
        if (c.seconds != INT32_MIN) EXPECT_EQ(ParseDuration(text), c.seconds) << text;  // the reader stops at -INT32_MAX
    }
}

}  // namespace
