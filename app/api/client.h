#pragma once
// The program's only way to the shop's web application: a route under the configured base
// URL, the shop's bearer token, one HTTPS request with fixed time-outs, and exactly one of
// four outcomes: the answer body parsed from JSON, ApiOfflineError (the request could not
// be completed), ApiError (the server answered 400 to 599) or ApiLimitError (the answer is
// larger or deeper than the program reads). Nothing is shown, logged, retried or kept from
// one request to the next.
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/errors.h"

namespace app::api::client {

// Seconds to establish the connection to each address tried, and seconds of silence
// allowed in every wait for data. Neither bounds the whole exchange.
inline constexpr int REQUEST_TIMEOUT_SECONDS = 10;
// Redirects followed in a row; the next one fails the request.
inline constexpr int MAX_REDIRECTS = 30;

// What any answer may be, so that a broken or hostile server can take neither the
// program's memory nor its stack. A pull of 100,000 products is 25 to 31 MiB of JSON, by
// the length of their names (about 4.5 MB gzipped); the sync's answers nest three levels
// deep, its push five.
// Body bytes received on the wire, and again once unpacked and decoded to UTF-8 text.
inline constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{64} << 20;
// Arrays and objects inside one another.
inline constexpr int MAX_ANSWER_DEPTH = 64;
// Values, array elements and object members (a pull of 100,000 products holds some 1.2
// million): small values take many times their bytes once parsed.
inline constexpr std::size_t MAX_ANSWER_VALUES = 4'000'000;

// The trusted roots: "cacert.pem" beside the program (the build copies the system's
// bundle there), never the operating system's store. Tests point it elsewhere; the
// program never changes it.
extern std::filesystem::path _CA_BUNDLE_PATH;

// The request could not be completed: from an unusable URL or header, through a refused,
// timed-out or broken connection and a certificate that does not verify, to an answer cut
// short. Its text is the HTTPS client's own description of the failure (never a header
// value: the token shows nowhere); the client's failure is nested in it as its cause.
struct ApiOfflineError : Error {
    using Error::Error;
};

// The server's answer breaks one of the limits above, whatever its status: it is neither
// kept nor parsed. The text is "the answer " followed by `breach`.
struct ApiLimitError : Error {
    // What the answer does: "is larger than 64 MB", "is nested more than 64 levels deep".
    std::string breach;

    explicit ApiLimitError(std::string what_it_does)
        : Error("the answer " + what_it_does), breach(std::move(what_it_does)) {}
};

// The server answered with a status from 400 to 599.
struct ApiError : Error {
    int status_code;
    // The text for the user: the answer's "error" value, else "HTTP " and the status.
    // None when the answer's "error" is JSON null.
    std::optional<std::string> message;

    ApiError(int status, std::optional<std::string> text)
        : Error(text.value_or("")), status_code(status), message(std::move(text)) {}
};

using Headers = std::vector<std::pair<std::string, std::string>>;
// Query parameters in their order; a parameter without a value is left out.
using Params = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One answer as it arrived after the last redirect: status and decoded body text.
struct Response {
    long status = 0;
    std::string body;
};

// An accepted request's answer: the body as post and get return it, and what the sync
// needs to tell an empty answer from one that was not JSON at all (a login page).
struct Answer {
    nlohmann::json body;
    bool empty = false;     // the body was empty
    bool is_json = false;   // the body parsed as JSON
};

// The config value api_base_url when it is non-empty, else DEFAULT_API_BASE_URL.
std::string get_api_base_url();
// The base URL with every trailing "/" removed, then path as given.
std::string _url(const std::string& path);
// {"Authorization": "Bearer " + token} when a non-empty token is stored, else nothing.
Headers _auth_headers();

// POST of json as the body. With authed false no "Authorization" header is sent.
nlohmann::json post(const std::string& path, const nlohmann::ordered_json& json, bool authed = true);
// GET with params as the query string (none: no query string); always authenticated.
nlohmann::json get(const std::string& path, const std::optional<Params>& params = std::nullopt);
// The same two requests, answering with the whole Answer.
Answer post_answer(const std::string& path, const nlohmann::ordered_json& json, bool authed = true);
Answer get_answer(const std::string& path, const std::optional<Params>& params = std::nullopt);

// The answer body (empty or unparsable: an empty map), or ApiError for 400 to 599;
// ApiLimitError for a body nested deeper than MAX_ANSWER_DEPTH or holding more than
// MAX_ANSWER_VALUES values.
nlohmann::json _handle_response(const Response& resp);

// The body text a request carries: ASCII only (\u escapes with lower-case hex, surrogate
// pairs above the BMP), ", " and ": " as separators, members in order, integers as
// integers, reals in their shortest round-trip form with ".0" for a whole value. Raises
// ValueError for a number that is not finite or a text that is not UTF-8.
std::string to_json_text(const nlohmann::ordered_json& value);
// key=value pairs joined by "&"; ASCII letters, digits and "_.-~" as they are, a space as
// "+", every other byte as %XX (upper-case hex). Pairs without a value are left out.
std::string form_encode(const Params& params);

}  // namespace app::api::client
