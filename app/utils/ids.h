#pragma once
// Record ids, the one stored form of a moment, and local-time views of it.
#include <optional>
#include <string>
#include <utility>

namespace app::utils {

// A random version-4 UUID in its 36-character lower-case form.
std::string new_id();
// Now, UTC, as "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00" (the fraction only when not zero).
std::string now_iso();
// A stored (or any ISO-8601) time shown in the PC's local zone with a strftime pattern.
// A time without offset counts as UTC. Raises ValueError for text that is no such time.
std::string format_local(const std::string& iso_utc, const std::string& fmt = "%Y-%m-%d %H:%M");
// format_local with its default pattern, or the text unchanged when it is no time (a
// stored value from an old or hand-edited database); never raises for such a text.
std::string format_local_or_text(const std::string& stored);
// The UTC bounds [start, end) of one local calendar day, as stored-time texts. The
// reference (default: now) without offset is local time; with one it is converted.
// The zone's offset at the reference moment serves both bounds; end = start + 24 h.
std::pair<std::string, std::string> local_day_bounds_utc(
    const std::optional<std::string>& reference = std::nullopt);

}  // namespace app::utils
