// The key search's time estimate and the progress bar's text.
#include <gtest/gtest.h>

#include "progress.h"

namespace skerrick_tool {
namespace {

TEST(SearchEstimate, LoginsTimesTheLeastTimeOfOne) {
    struct Case {
        int logins, least_ms;
        const char* text;
    };
    const Case cases[] = {
        // 16 sectors, key A and key B, 214 keys each: 6848 logins of 100 ms, 684.8 s.
        {6848, 100,
         "up to 6848 logins of at least 0.1 s each: about 11 min 25 s if every key is tried"},
        {1, 100, "up to 1 login of at least 0.1 s each: about 0.1 s if every key is tried"},
        {99, 100, "up to 99 logins of at least 0.1 s each: about 9.9 s if every key is tried"},
        {100, 100, "up to 100 logins of at least 0.1 s each: about 10 s if every key is tried"},
        {590, 100, "up to 590 logins of at least 0.1 s each: about 59 s if every key is tried"},
        {0, 100, "up to 0 logins of at least 0.1 s each: about 0.0 s if every key is tried"},
        // Past an hour, minutes: 100000 logins of 150 ms are 4 h 10 min.
        {100000, 150,
         "up to 100000 logins of at least 0.2 s each: about 4 h 10 min if every key is tried"},
        // Large counts do not overflow: 2^31-1 logins of 1 s.
        {2147483647, 1000,
         "up to 2147483647 logins of at least 1.0 s each: about 596523 h 14 min if every key is "
         "tried"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logins);
        EXPECT_EQ(search_estimate(c.logins, c.least_ms), c.text);
    }
}

TEST(DurationText, RoundsToTheShownUnit) {
    struct Case {
        long long ms;
        const char* text;
    };
    const Case cases[] = {
        {-5, "0.0 s"},          {49, "0.0 s"},          {50, "0.1 s"},
        {9949, "9.9 s"},        {9950, "10 s"},         {59499, "59 s"},
        {59500, "1 min 0 s"},   {61000, "1 min 1 s"},   {3599499, "59 min 59 s"},
        {3599500, "1 h 0 min"}, {3629499, "1 h 0 min"}, {3630000, "1 h 1 min"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(duration_text(c.ms), c.text);
    }
}

TEST(ProgressLine, FilledInProportionAndHeldToItsEnds) {
    EXPECT_EQ(progress_line("keys", 0, 6848, 8), "keys [........] 0/6848");
    EXPECT_EQ(progress_line("keys", 3424, 6848, 8), "keys [####....] 3424/6848");
    EXPECT_EQ(progress_line("keys", 7000, 6848, 8), "keys [########] 6848/6848");
    EXPECT_EQ(progress_line("keys", -1, 0, 4), "keys [....] 0/1");
    // done * width stays exact beyond 2^31.
    EXPECT_EQ(progress_line("keys", 2000000000, 2000000000, 32),
              "keys [" + std::string(32, '#') + "] 2000000000/2000000000");
}

}  // namespace
}  // namespace skerrick_tool
