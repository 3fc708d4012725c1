/*
 * Checks the id and time helpers: random version-4 UUIDs, UTC timestamps whose text order follows
 * time order, display of stored times in the local zone, and the UTC bounds of a local day. The
 * zone-dependent tests run inside InZone, which sets TZ for the process while the test runs.
 * Expected outputs assume the named zone's offsets, for example +06:00 for Dhaka.
 */
#include "app/utils/ids.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>

#include "app/errors.h"
#include "tests/support/data_dir.h"

namespace u = app::utils;

namespace {

// Runs the body with the process in the given zone, restoring it afterwards.
class InZone {
public:
    // tzset makes the C library re-read TZ, so that later local-time conversions use the new zone.
    explicit InZone(const char* zone) : env_("TZ", zone) { tzset(); }
    ~InZone() { tzset(); }

private:
    testsupport::ScopedEnv env_;
};

TEST(NewId, IsAVersion4UuidAndNeverRepeats) {
    // Checks the version nibble 4 and a variant nibble of 8, 9, a or b. 2000 ids must yield 2000
    // distinct entries in the set.
    const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string id = u::new_id();
        ASSERT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(NowIso, IsUtcWithOptionalMicroseconds) {
    const std::regex shape(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?\+00:00$)");
    bool saw_fraction = false;
    // Fifty calls give a fraction at least once. The fraction digits sit at offset 20, right after
    // the 19-character date-time and the point.
    for (int i = 0; i < 50; ++i) {
        std::string now = u::now_iso();
        ASSERT_TRUE(std::regex_match(now, shape)) << now;
        if (now.find('.') != std::string::npos) {
            saw_fraction = true;
            EXPECT_NE(now.substr(20, 6), "000000") << "a zero fraction is left out";
        }
    }
    EXPECT_TRUE(saw_fraction);
    // Text order is time order, in the same second too.
    EXPECT_LT(std::string("2024-05-01T10:20:30+00:00"), std::string("2024-05-01T10:20:30.000001+00:00"));
}

// Dhaka is UTC+06:00. Seconds are cut, not rounded, so 10:20:59 shows as 16:20. A date alone means
// UTC midnight, which is 06:00 local. 23:59:59 at -01:00 on Feb 29 is 00:59:59 UTC on Mar 1, which
// shows as 06:59.
TEST(FormatLocal, ShowsStoredTimesInTheLocalZone) {
    InZone dhaka("Asia/Dhaka");
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-05-01T10:20:59.123456+00:00", "2024-05-01 16:20"},
        {"2024-05-01T10:20:59.123456", "2024-05-01 16:20"},  // no offset: UTC
        {"2024-05-01T22:05:00Z", "2024-05-02 04:05"},
        {"2024-05-01", "2024-05-01 06:00"},
        {"2026-01-01T00:00", "2026-01-01 06:00"},
        {"2024-05-01T12:00:00+06:00", "2024-05-01 12:00"},
        {"2024-05-01 10:20:30", "2024-05-01 16:20"},
        {"2024-02-29T23:59:59-01:00", "2024-03-01 06:59"},
    };
    for (const auto& c : cases) EXPECT_EQ(u::format_local(c.in), c.out) << c.in;
    EXPECT_EQ(u::format_local("2024-05-01T10:20:59+00:00", "%H:%M:%S"), "16:20:59");
}

TEST(FormatLocal, RefusesTextThatIsNoTime) {
    InZone dhaka("Asia/Dhaka");
    // Impossible calendar dates such as Feb 30, out-of-range hours, a bare offset sign and
    // trailing text must all raise ValueError and not be adjusted.
    for (const char* bad : {"", "yesterday", "2024-13-01", "2024-02-30", "2024-05-01T25:00", "2024-05-01T10:20+",
                            "2024-05-01T10:20:30 garbage", "2024/05/01"}) {
        EXPECT_THROW(u::format_local(bad), app::ValueError) << bad;
    }
}

TEST(FormatLocalOrText, ShowsAStoredTextThatIsNoTimeAsItIs) {
    InZone dhaka("Asia/Dhaka");
    EXPECT_EQ(u::format_local_or_text("2026-03-05T18:30:00+00:00"), "2026-03-06 00:30");
    for (const char* odd : {"", "yesterday", "13/03/2026", "[exec rm -rf ~]"}) {
        EXPECT_EQ(u::format_local_or_text(odd), odd);
    }
}

// Local midnight in Dhaka is 18:00 UTC on the day before. The bounds form a half-open range, so a
// time equal to end is outside it.
TEST(LocalDayBounds, DayStartsAtLocalMidnight) {
    InZone dhaka("Asia/Dhaka");
    struct {
        const char* reference;
        const char* start;
        const char* end;
    } cases[] = {
        {"2024-05-01T03:00", "2024-04-30T18:00:00+00:00", "2024-05-01T18:00:00+00:00"},
        {"2024-05-01T20:00:00+00:00", "2024-05-01T18:00:00+00:00", "2024-05-02T18:00:00+00:00"},
        {"2024-05-01T00:00", "2024-04-30T18:00:00+00:00", "2024-05-01T18:00:00+00:00"},
    };
    for (const auto& c : cases) {
        auto [start, end] = u::local_day_bounds_utc(std::string(c.reference));
        EXPECT_EQ(start, c.start) << c.reference;
        EXPECT_EQ(end, c.end) << c.reference;
    }
    // A sale stored exactly at the end belongs to the next day.
    auto [start, end] = u::local_day_bounds_utc(std::string("2024-05-01T03:00"));
    EXPECT_FALSE(std::string("2024-05-01T18:00:00+00:00") < end);
}

// The offset at noon (+02:00) is used for the whole day, so the start is 22:00 UTC even though
// local midnight that day was still at +01:00.
TEST(LocalDayBounds, OffsetAtTheReferenceHoldsForTheWholeDay) {
    InZone berlin("Europe/Berlin");  // +01:00 -> +02:00 at 02:00 on 2024-03-31
    auto [start, end] = u::local_day_bounds_utc(std::string("2024-03-31T12:00"));
    EXPECT_EQ(start, "2024-03-30T22:00:00+00:00");
    EXPECT_EQ(end, "2024-03-31T22:00:00+00:00");
}

// With no reference time, the current UTC time must fall within the bounds, with start <= now <
// end.
TEST(LocalDayBounds, WithoutReferenceCoversNow) {
    InZone dhaka("Asia/Dhaka");
    auto [start, end] = u::local_day_bounds_utc();
    std::string now = u::now_iso();
    EXPECT_LE(start, now);
    EXPECT_LT(now, end);
}

}  // namespace
