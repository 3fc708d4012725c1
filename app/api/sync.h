#pragma once
// One synchronisation run with the shop's web application: push every row changed on the
// PC in one request and mark it sent once the server has accepted it, then pull what
// changed on the server since the last pull, leaving alone every local row that still
// carries an unsent change. Running it again, after any failure, is always safe.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/db/value.h"
#include "app/errors.h"

namespace app::api::sync {

// The text of a run that could not reach the server (the dash is an em dash).
inline constexpr const char* OFFLINE_MESSAGE = "Offline \u2014 no internet connection.";
// What the first pull of a new store asks for.
inline constexpr const char* FIRST_PULL_SINCE = "1970-01-01T00:00:00+00:00";

// A run that cannot go on, with the text the user is shown: a stored row that has no JSON
// form, or an answer that did not come from the web application or is past the client's
// limits of size and depth.
struct SyncFailure : Error {
    using Error::Error;
};

// The outcome of one run. After a failure pushed and pulled are empty, also when the push
// had been accepted.
struct SyncResult {
    bool ok = false;
    // The push answer's "counts" value as received (an empty map when it has none).
    nlohmann::json pushed = nlohmann::json::object();
    // "categories", "products", "customers": the rows of each in the pull answer.
    nlohmann::ordered_json pulled = nlohmann::ordered_json::object();
    // The text for the user after a failure; none after a success, or when the server's
    // error text was null.
    std::optional<std::string> error;
};

// One whole run on the calling thread (never the UI thread: it waits for the network).
// Every failure comes back as a failed result; nothing is raised. Must not run twice at
// the same time.
SyncResult sync_now();

// The push half: lists, sends and marks; returns what becomes `pushed`. Raises the
// client's failures, store errors, and a SyncFailure for a row that has no JSON form or an
// answer that is not the server's (a login page) or is past the client's limits.
nlohmann::json push();
// The pull half: asks for the changes since `last_pull_at`, applies them one row at a
// time and advances `last_pull_at`; returns what becomes `pulled`. Raises as push does.
nlohmann::ordered_json pull();

// The sale object of the push: the sale's columns under their wire names and its items,
// read from the store, last. Raises SyncFailure naming the sale when a number is not
// finite or a text not UTF-8.
nlohmann::ordered_json _row_to_sale_payload(const db::Row& sale_row);

}  // namespace app::api::sync
