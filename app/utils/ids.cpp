/*
 * Makes record ids from kernel randomness and turns ISO-8601 times into UTC text, local-zone text
 * and the UTC bounds of a local day. parse_iso reads a text into Parsed through a Reader cursor,
 * and wall_epoch with days_from_civil turns those fields into epoch seconds. From those seconds,
 * utc_text writes stored-time text and local_tm gives local calendar fields. Text that parse_iso
 * rejects raises ValueError, which format_local_or_text catches.
 */
#include "app/utils/ids.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "app/errors.h"

namespace app::utils {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March so that a leap day falls last in its year; era is a 400-year block
    // of 146097 days and doe the day within it. Trace 1970-01-01: y becomes 1969, era 4, yoe 369,
    // doy (153*10+2)/5 = 306, doe 135080, and 4*146097 + 135080 = 719468, so the result is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must lie in 1..12; parse_iso tests the month first, and its || stops before this call when
    // the month is out of range.
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Fields as read from the text. wall_epoch ignores micro and the offset; offset_seconds is the
// zone's lead over UTC (+05:30 gives 19800), so the UTC moment is wall_epoch minus it.
struct Parsed {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micro = 0;
    bool has_offset = false;
    int offset_seconds = 0;
    // Seconds since the epoch of the wall-clock fields read as UTC.
    std::int64_t wall_epoch() const {
        return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
               hour * 3600 + minute * 60 + second;
    }
};

// A cursor over a text it only refers to, so the text must outlive it. take and number advance
// only on success, and peek gives '\0' past the end, which matches no expected character.
class Reader {
public:
    explicit Reader(const std::string& s) : s_(s) {}
    bool done() const { return i_ == s_.size(); }
    char peek() const { return done() ? '\0' : s_[i_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    bool number(int width, int& out) {
        if (i_ + static_cast<std::size_t>(width) > s_.size()) return false;
        int v = 0;
        for (int k = 0; k < width; ++k) {
            char c = s_[i_ + static_cast<std::size_t>(k)];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        i_ += static_cast<std::size_t>(width);
        out = v;
        return true;
    }
    bool digit_next() const { return peek() >= '0' && peek() <= '9'; }
    void next() { ++i_; }

private:
    const std::string& s_;
    std::size_t i_ = 0;
};

[[noreturn]] void invalid(const std::string& text) {
    throw ValueError("Invalid isoformat string: '" + text + "'");
}

// ISO-8601 date or date-time: YYYY-MM-DD (or YYYYMMDD), then optionally a "T" or blank
// and HH[:MM[:SS[.f...]]], then optionally "Z" or an offset +HH[:MM[:SS]].
Parsed parse_iso(const std::string& text) {
    Parsed p;
    Reader r(text);
    if (!r.number(4, p.year)) invalid(text);
    // A dash after the year picks the extended form and then requires the second dash; without it
    // the basic form YYYYMMDD follows, so a mixed 2024-0115 fails.
    bool extended = r.take('-');
    if (!r.number(2, p.month)) invalid(text);
    if (extended && !r.take('-')) invalid(text);
    if (!r.number(2, p.day)) invalid(text);
    if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > days_in_month(p.year, p.month) || p.year < 1)
        invalid(text);
    if (r.done()) return p;
    if (!(r.take('T') || r.take('t') || r.take(' '))) invalid(text);
    if (!r.number(2, p.hour)) invalid(text);
    // A colon after the hour makes a colon required before the seconds; without one, seconds can
    // only follow directly as digits. A colon with no minutes after it is rejected.
    bool colon = r.take(':');
    if (r.digit_next()) {
        if (!r.number(2, p.minute)) invalid(text);
        if (colon ? r.take(':') : r.digit_next()) {
            if (!r.number(2, p.second)) invalid(text);
            // The fraction keeps its first six digits and drops the rest without rounding, then
            // pads to microseconds: .5 gives 500000, .1234567 gives 123456.
            if (r.take('.') || r.take(',')) {
                int digits = 0;
                int micro = 0;
                while (r.digit_next()) {
                    int d = 0;
                    r.number(1, d);
                    if (digits < 6) micro = micro * 10 + d;
                    ++digits;
                }
                if (digits == 0) invalid(text);
                for (int k = digits; k < 6; ++k) micro *= 10;
                p.micro = micro;
            }
        }
    } else if (colon) {
        invalid(text);
    }
    if (p.hour > 23 || p.minute > 59 || p.second > 59) invalid(text);
    if (r.done()) return p;
    // Z counts as an offset of zero; any other leftover text, such as a zone name, fails at the
    // final done check.
    if (r.take('Z') || r.take('z')) {
        p.has_offset = true;
    } else if (r.peek() == '+' || r.peek() == '-') {
        int sign = r.peek() == '-' ? -1 : 1;
        r.next();
        int oh = 0, om = 0, os = 0;
        if (!r.number(2, oh)) invalid(text);
        bool oc = r.take(':');
        if (r.digit_next()) {
            if (!r.number(2, om)) invalid(text);
            if (oc ? r.take(':') : r.digit_next()) {
                if (!r.number(2, os)) invalid(text);
            }
        }
        if (oh > 23 || om > 59 || os > 59) invalid(text);
        p.has_offset = true;
        p.offset_seconds = sign * (oh * 3600 + om * 60 + os);
    }
    if (!r.done()) invalid(text);
    return p;
}

std::tm local_tm(std::time_t t) {
    tzset();  // follow a zone changed since the last call
    std::tm tm{};
    // Raised as ValueError so that format_local_or_text falls back to the stored text here too.
    if (!localtime_r(&t, &tm)) throw ValueError("time out of range");
    return tm;
}

std::string utc_text(std::int64_t epoch, int micro) {
    std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    if (micro != 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06d+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micro);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    return buf;
}

}  // namespace

std::string new_id() {
    unsigned char b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        // getrandom may fill fewer bytes than asked or be interrupted by a signal, so the loop
        // repeats until all 16 bytes are set.
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

std::string now_iso() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return utc_text(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000));
}

std::string format_local(const std::string& iso_utc, const std::string& fmt) {
    // Parsing comes before the empty-pattern check, so an invalid time raises even when the
    // pattern is empty.
    Parsed p = parse_iso(iso_utc);
    std::int64_t epoch = p.wall_epoch() - (p.has_offset ? p.offset_seconds : 0);
    std::tm tm = local_tm(static_cast<std::time_t>(epoch));
    if (fmt.empty()) return "";
    std::string out(fmt.size() * 4 + 64, '\0');
    for (;;) {
        // strftime returns 0 both for a buffer too small and for an empty result, so the buffer
        // doubles until it passes the cap, and then the 0 stands as empty text.
        std::size_t n = std::strftime(out.data(), out.size(), fmt.c_str(), &tm);
        if (n > 0 || out.size() > fmt.size() * 64 + 4096) {
            out.resize(n);
            return out;
        }
        out.resize(out.size() * 2);
    }
}

std::string format_local_or_text(const std::string& stored) {
    try {
        return format_local(stored);
    } catch (const ValueError&) {
        return stored;
    }
}

std::pair<std::string, std::string> local_day_bounds_utc(const std::optional<std::string>& reference) {
    std::tm local{};
    if (!reference) {
        local = local_tm(std::time(nullptr));
    } else {
        Parsed p = parse_iso(*reference);
        if (p.has_offset) {
            local = local_tm(static_cast<std::time_t>(p.wall_epoch() - p.offset_seconds));
        } else {
            // A local wall-clock time: let the zone rules say which moment it is.
            tzset();
            std::tm wall{};
            wall.tm_year = p.year - 1900;
            wall.tm_mon = p.month - 1;
            wall.tm_mday = p.day;
            wall.tm_hour = p.hour;
            wall.tm_min = p.minute;
            wall.tm_sec = p.second;
            wall.tm_isdst = -1;
            std::time_t t = mktime(&wall);
            local = local_tm(t);
            // Keep the date that was asked for, even where the zone skipped that hour.
            local.tm_year = p.year - 1900;
            local.tm_mon = p.month - 1;
            local.tm_mday = p.day;
        }
    }
    // Local midnight as UTC is the date's day count times 86400 minus the zone's offset east of
    // UTC. With an offset of +6 h and the date 2024-01-15, start is 2024-01-14T18:00:00+00:00.
    std::int64_t start = days_from_civil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                         static_cast<unsigned>(local.tm_mday)) *
                             86400 -
                         local.tm_gmtoff;
    return {utc_text(start, 0), utc_text(start + 86400, 0)};
}

}  // namespace app::utils
