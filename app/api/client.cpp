#include "app/api/client.h"

#include <curl/curl.h>
#include <iconv.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>
#include <system_error>

#include "app/config.h"
#include "app/db/database.h"
#include "app/utils/currency.h"
#include "app/utils/utf8.h"

namespace app::api::client {

std::filesystem::path _CA_BUNDLE_PATH = config::executable_dir() / "cacert.pem";

namespace {

// Before any thread exists: libcurl's global set-up is not safe to race with.
const bool g_curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// The HTTPS client's own failure to complete a request: the cause of ApiOfflineError.
struct TransportError : Error {
    using Error::Error;
};

// ---------------------------------------------------------------- JSON text

void append_u_escape(std::string& out, unsigned unit) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
}

void write_string(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (c < 0x20) {
                        append_u_escape(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        std::size_t length = 0;
        const char32_t cp = utils::decode_utf8_at(s, i, length);
        if (cp == 0xFFFD && length == 1) throw ValueError("a text that is not UTF-8 has no JSON form");
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
            append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
        } else {
            append_u_escape(out, static_cast<unsigned>(cp));
        }
        i += length;
    }
    out += '"';
}

void write_value(std::string& out, const nlohmann::ordered_json& v) {
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
        case T::null:
        case T::discarded:
            out += "null";
            break;
        case T::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case T::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case T::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case T::number_float: {
            const double d = v.get<double>();
            if (!std::isfinite(d)) throw ValueError("a number that is not finite has no JSON form");
            out += utils::real_text(d);
            break;
        }
        case T::string:
            write_string(out, v.get_ref<const std::string&>());
            break;
        case T::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                write_value(out, item);
            }
            out += ']';
            break;
        }
        case T::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += ", ";
                first = false;
                write_string(out, key);
                out += ": ";
                write_value(out, item);
            }
            out += '}';
            break;
        }
        case T::binary:
            throw ValueError("binary data has no JSON form");
    }
}

// ---------------------------------------------------------------- URLs and headers

struct UrlParts {
    std::string scheme;
    std::string host;
    long port = 0;  // the scheme's default when the URL names none
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text) return "";
    std::string out = text;
    curl_free(text);
    return out;
}

// A URL the client will request: a scheme of its own (nothing is guessed), http or https,
// and a host. Anything else fails the request before a connection is tried.
UrlParts parse_url(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u) throw TransportError("out of memory");
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
    if (rc != CURLUE_OK) throw TransportError("Invalid URL '" + url + "': " + curl_url_strerror(rc));
    UrlParts parts;
    parts.scheme = lower(url_part(u.get(), CURLUPART_SCHEME));
    parts.host = lower(url_part(u.get(), CURLUPART_HOST));
    if (parts.scheme != "http" && parts.scheme != "https")
        throw TransportError("Invalid URL '" + url + "': unsupported scheme '" + parts.scheme + "'");
    if (parts.host.empty()) throw TransportError("Invalid URL '" + url + "': no host");
    parts.port = std::strtol(url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str(), nullptr, 10);
    return parts;
}

bool bad_header_value(std::string_view v) {
    static constexpr std::string_view BREAKS("\r\n\0", 3);
    if (!v.empty() && std::string_view(" \t\v\f\r\n").find(v.front()) != std::string_view::npos) return true;
    return v.find_first_of(BREAKS) != std::string_view::npos;
}

// A value starting with white space or holding a line break would be sent as something
// else than it says (or split into two headers). The value itself is never repeated: it
// may be the shop's token.
void check_header(const std::string& name, const std::string& value) {
    constexpr std::string_view BEARER = "Bearer ";
    const bool bad = bad_header_value(value) ||
                     (value.starts_with(BEARER) && bad_header_value(std::string_view(value).substr(BEARER.size())));
    if (bad) throw TransportError("Invalid value of header '" + name + "': it starts with white space or holds a line break");
}

// The Authorization header goes only where it was meant to: not to another host, nor to
// another scheme or port, except from http on its default port to https on its own.
bool keeps_authorization(const UrlParts& from, const UrlParts& to) {
    if (from.host != to.host) return false;
    if (from.scheme == to.scheme && from.port == to.port) return true;
    return from.scheme == "http" && from.port == 80 && to.scheme == "https" && to.port == 443;
}

// ---------------------------------------------------------------- answers

ApiLimitError too_large() {
    return ApiLimitError("is larger than " + std::to_string(MAX_ANSWER_BYTES >> 20) + " MB");
}

// Decoding may make the text longer than its bytes (a Latin-1 letter takes two in UTF-8, a
// stray byte three as U+FFFD): the limit holds for what comes out.
void check_decoded_size(const std::string& text) {
    if (text.size() > MAX_ANSWER_BYTES) throw too_large();
}

bool is_blank(std::string_view s) {
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string charset_of(const char* content_type) {
    if (!content_type) return "";
    std::string ct = lower(content_type);
    std::size_t at = ct.find("charset=");
    if (at == std::string::npos) return "";
    std::string value = ct.substr(at + 8);
    std::size_t end = value.find_first_of("; \t");
    if (end != std::string::npos) value.resize(end);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// Malformed UTF-8 bytes become U+FFFD each, so a parser sees the text a reader would.
std::string valid_utf8(std::string text) {
    std::string out;
    bool changed = false;
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
        const char32_t cp = utils::decode_utf8_at(text, i, length);
        if (cp == 0xFFFD && length == 1) {
            if (!changed) out.assign(text, 0, i), changed = true;
            out += "\xEF\xBF\xBD";
        } else if (changed) {
            out.append(text, i, length);
        }
        if (changed) check_decoded_size(out);
    }
    return changed ? out : text;
}

// The body as text by the character set the answer names; UTF-8 when it names none or one
// this system does not know.
std::string decode_body(std::string raw, const char* content_type) {
    const std::string charset = charset_of(content_type);
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return valid_utf8(std::move(raw));
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return valid_utf8(std::move(raw));
    std::unique_ptr<void, decltype(&iconv_close)> closing(cd, iconv_close);
    std::string out;
    char buf[4096];
    char* in = raw.data();
    std::size_t in_left = raw.size();
    while (in_left > 0) {
        char* dst = buf;
        std::size_t dst_left = sizeof buf;
        std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte the character set does not have stands for itself as U+FFFD.
            out += "\xEF\xBF\xBD";
            ++in;
            --in_left;
        }
        check_decoded_size(out);
    }
    return out;
}

// ---------------------------------------------------------------- one exchange

struct Hop {
    long status = 0;
    std::string body;
    std::string content_type;
    bool has_location = false;
    std::optional<std::string> next_url;  // the Location resolved against the request's URL
};

// One exchange in progress: the answer as it arrives, the watch on its size and the watch on
// silences. libcurl has no read time-out of its own (its low-speed limit averages over
// several seconds, so a silence would only fail after some 16), hence the progress callback
// below.
struct Exchange {
    using Clock = std::chrono::steady_clock;
    CURL* handle = nullptr;
    Hop hop;
    bool connected = false;
    bool stalled = false;
    bool too_large = false;
    Clock::time_point last_data;
    curl_off_t sent = 0;
    curl_off_t received = 0;

    void heard() { last_data = Clock::now(); }
};

// The body as libcurl unpacks it: a small gzip body may unpack to gigabytes, so the limit
// is checked before anything is kept.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target) {
    auto* x = static_cast<Exchange*>(target);
    if (size * count > MAX_ANSWER_BYTES - x->hop.body.size()) {
        x->too_large = true;
        return 0;
    }
    x->hop.body.append(data, size * count);
    x->heard();
    return size * count;
}

std::size_t watch_headers(char* data, std::size_t size, std::size_t count, void* target) {
    auto* x = static_cast<Exchange*>(target);
    std::string_view line(data, size * count);
    if (line.size() >= 9 && lower(std::string(line.substr(0, 9))) == "location:") x->hop.has_location = true;
    x->heard();
    return size * count;
}

// Called by libcurl at least once a second. Until the connection stands the connect
// time-out rules; after that every REQUEST_TIMEOUT_SECONDS without a byte either way ends
// the exchange. Bytes sent count: a large push being read slowly is not a silence. The
// body's bytes on the wire (received) are bounded too: a compressed stream can go on for
// ever without unpacking to anything.
int watch_silence(void* target, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* x = static_cast<Exchange*>(target);
    if (static_cast<std::size_t>(received) > MAX_ANSWER_BYTES) {
        x->too_large = true;
        return 1;
    }
    if (!x->connected) {
        curl_off_t connect_time = 0;
        if (curl_easy_getinfo(x->handle, CURLINFO_CONNECT_TIME_T, &connect_time) != CURLE_OK || connect_time == 0)
            return 0;
        x->connected = true;
        x->heard();
    }
    if (received != x->received || sent != x->sent) {
        x->received = received;
        x->sent = sent;
        x->heard();
        return 0;
    }
    if (Exchange::Clock::now() - x->last_data >= std::chrono::seconds(REQUEST_TIMEOUT_SECONDS)) {
        x->stalled = true;
        return 1;
    }
    return 0;
}

template <class T>
void set(CURL* h, CURLoption option, T value) {
    CURLcode rc = curl_easy_setopt(h, option, value);
    if (rc != CURLE_OK) throw TransportError(curl_easy_strerror(rc));
}

// One request and its answer, on a handle of its own: nothing is kept for the next one.
Hop exchange(const std::string& method, const std::string& url, const Headers& headers,
             const std::optional<std::string>& body) {
    if (!g_curl_ready) throw TransportError("the HTTPS client could not be initialised");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) throw TransportError("the HTTPS client could not be initialised");
    CURL* h = handle.get();
    char error[CURL_ERROR_SIZE] = {};
    Exchange x;
    x.handle = h;

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(nullptr, curl_slist_free_all);
    auto add_header = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (!grown) throw TransportError("out of memory");
        (void)header_list.release();  // grown is the same list, or its first node
        header_list.reset(grown);
    };
    for (const auto& [name, value] : headers) add_header(name + ": " + value);
    if (body) {
        add_header("Content-Type: application/json");
        add_header("Expect:");  // no extra round trip before a large push
    }

    set(h, CURLOPT_ERRORBUFFER, error);
    set(h, CURLOPT_URL, url.c_str());
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_FOLLOWLOCATION, 0L);
    set(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(REQUEST_TIMEOUT_SECONDS));
    // No deadline for the whole exchange: a silence fails it instead.
    set(h, CURLOPT_NOPROGRESS, 0L);
    set(h, CURLOPT_XFERINFOFUNCTION, watch_silence);
    set(h, CURLOPT_XFERINFODATA, &x);
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    set(h, CURLOPT_CAINFO, _CA_BUNDLE_PATH.c_str());
    set(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    // Not brotli: at the quality servers tend to default to, compressing a large pull
    // answer costs the server seconds.
    set(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    set(h, CURLOPT_USERAGENT, "QuorvelPOS");
    set(h, CURLOPT_HTTPHEADER, header_list.get());
    // An answer announced larger than the limit is refused before its first byte.
    set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_ANSWER_BYTES));
    set(h, CURLOPT_WRITEFUNCTION, collect_body);
    set(h, CURLOPT_WRITEDATA, &x);
    set(h, CURLOPT_HEADERFUNCTION, watch_headers);
    set(h, CURLOPT_HEADERDATA, &x);
    if (body) {
        set(h, CURLOPT_POST, 1L);
        set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        set(h, CURLOPT_POSTFIELDS, body->data());
    } else if (method == "GET") {
        set(h, CURLOPT_HTTPGET, 1L);
    } else {
        set(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode rc = curl_easy_perform(h);
    if (x.too_large || rc == CURLE_FILESIZE_EXCEEDED) throw too_large();
    if (x.stalled)
        throw TransportError("Read timed out: no data from the server for " + std::to_string(REQUEST_TIMEOUT_SECONDS) +
                             " seconds");
    if (rc != CURLE_OK) throw TransportError(error[0] ? error : curl_easy_strerror(rc));
    Hop& hop = x.hop;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
    const char* content_type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
    if (content_type) hop.content_type = content_type;
    const char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    if (next) hop.next_url = next;
    return std::move(hop);
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request with redirects followed by the rules the server side relies on: at most
// MAX_REDIRECTS in a row; 302 and 303 make a GET of anything but HEAD, 301 a GET of a
// POST, and those three drop the body; 307 and 308 repeat method and body; the token
// stays with its own origin; a request begun over https stays on https.
Response send(std::string method, std::string url, Headers headers, std::optional<std::string> body) {
    for (const auto& [name, value] : headers) check_header(name, value);
    const UrlParts first = parse_url(url);
    UrlParts current = first;
    for (int followed = 0;; ++followed) {
        Hop hop = exchange(method, url, headers, body);
        if (!is_redirect(hop.status) || !hop.has_location)
            return Response{hop.status, decode_body(std::move(hop.body), hop.content_type.c_str())};
        if (!hop.next_url) throw TransportError("Redirect to a location that is not a URL");
        if (followed == MAX_REDIRECTS)
            throw TransportError("Maximum (" + std::to_string(MAX_REDIRECTS) + ") redirects followed");
        const UrlParts next = parse_url(*hop.next_url);
        if (first.scheme == "https" && next.scheme != "https")
            throw TransportError("Refused a redirect from https to " + next.scheme);
        const long s = hop.status;
        if (((s == 302 || s == 303) && method != "HEAD") || (s == 301 && method == "POST")) method = "GET";
        if (s == 301 || s == 302 || s == 303) body.reset();
        if (!keeps_authorization(current, next)) {
            std::erase_if(headers, [](const auto& header) { return lower(header.first) == "authorization"; });
        }
        url = *hop.next_url;
        current = next;
    }
}

template <class F>
Response offline_on_failure(F&& request) {
    try {
        return request();
    } catch (const TransportError& failure) {
        std::throw_with_nested(ApiOfflineError(failure.what()));
    }
}

// The bytes a JSON text may hold outside its strings.
constexpr auto JSON_OUTSIDE_STRINGS = [] {
    std::array<bool, 256> allowed{};
    for (unsigned char c : std::string_view(" \t\r\n,:[]{}\"0123456789+-.eEtruefalsn")) allowed[c] = true;
    return allowed;
}();

// The value of the four hex digits at text[at], or none.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    const char* end = text.data() + at + 4;
    unsigned value = 0;
    auto [stop, failure] = std::from_chars(text.data() + at, end, value, 16);
    if (failure != std::errc() || stop != end) return std::nullopt;
    return value;
}

// At text[i], a backslash inside a string: the index of the escape's last byte. An escape
// of half a surrogate pair becomes \uFFFD, as long as itself: a server that cuts a name by
// UTF-16 units writes one, JSON's grammar allows it, and the parser would refuse the whole
// answer for it, so that every later pull failed the same way.
std::size_t mend_escape(std::string& text, std::size_t i) {
    if (i + 1 >= text.size() || text[i + 1] != 'u') return i + 1;
    const std::optional<unsigned> unit = hex4(text, i + 2);
    if (!unit) return i + 1;  // not an escape the parser takes: it will refuse the text
    if (*unit < 0xD800 || *unit > 0xDFFF) return i + 5;
    if (*unit <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
        const std::optional<unsigned> low = hex4(text, i + 8);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) return i + 11;  // a whole pair
    }
    text.replace(i + 2, 4, "FFFD");
    return i + 5;
}

// The limit of depth or of values that text breaks before a JSON parser would stop on it,
// as the words of an ApiLimitError, or none. Brackets, commas and colons inside strings do
// not count, and a byte no JSON text holds outside its strings (the "<" of a login page)
// ends the count, as it ends the parse. Escapes of half a surrogate pair are mended on the
// way, in place: no second copy of an answer that may be 64 MiB.
std::optional<std::string> shape_breach(std::string& text) {
    static constexpr std::string_view BOM = "\xEF\xBB\xBF";  // the parser skips it
    int depth = 0;
    std::size_t values = 1;  // the answer itself
    bool in_string = false;
    for (std::size_t i = std::string_view(text).starts_with(BOM) ? BOM.size() : 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                i = mend_escape(text, i);
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '[' || c == '{' || c == ',') {
            // Each opens or follows one more value (or member): an upper bound of the count.
            if (c != ',' && ++depth > MAX_ANSWER_DEPTH)
                return "is nested more than " + std::to_string(MAX_ANSWER_DEPTH) + " levels deep";
            if (++values > MAX_ANSWER_VALUES) return "holds more than " + std::to_string(MAX_ANSWER_VALUES) + " values";
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == '"') {
            in_string = true;
        } else if (!JSON_OUTSIDE_STRINGS[static_cast<unsigned char>(c)]) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The body parsed (discarded when it is not JSON). nlohmann's parser keeps its own stack,
// but dumping and copying a value recurse once per level, and a value of two bytes ("{}"
// and its comma) takes some eighty in memory: depth and values are bounded first, so that
// no answer can exhaust the thread's stack or, within the limit of bytes, the memory.
nlohmann::json parse_body(std::string& body) {
    if (std::optional<std::string> breach = shape_breach(body)) throw ApiLimitError(*breach);
    return nlohmann::json::parse(body, nullptr, false);
}

nlohmann::json handle_parsed(long status, nlohmann::json parsed) {
    nlohmann::json body = parsed.is_discarded() ? nlohmann::json::object() : std::move(parsed);
    if (status < 400 || status > 599) return body;
    std::optional<std::string> message;
    auto it = body.is_object() ? body.find("error") : body.end();
    if (body.is_object() && it != body.end()) {
        if (it->is_string()) {
            message = it->get<std::string>();
        } else if (!it->is_null()) {
            message = it->dump();
        }
    } else {
        message = "HTTP " + std::to_string(status);
    }
    throw ApiError(static_cast<int>(status), message);
}

Answer answer_of(Response resp) {
    Answer answer;
    answer.empty = is_blank(resp.body);
    nlohmann::json parsed = parse_body(resp.body);
    answer.is_json = !parsed.is_discarded();
    answer.body = handle_parsed(resp.status, std::move(parsed));
    return answer;
}

}  // namespace

std::string to_json_text(const nlohmann::ordered_json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

std::string form_encode(const Params& params) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    auto encode = [](std::string& out, const std::string& text) {
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
            }
        }
    };
    std::string out;
    for (const auto& [key, value] : params) {
        if (!value) continue;
        if (!out.empty()) out += '&';
        encode(out, key);
        out += '=';
        encode(out, *value);
    }
    return out;
}

std::string get_api_base_url() {
    std::optional<std::string> configured = db::get_config("api_base_url", config::DEFAULT_API_BASE_URL);
    return configured && !configured->empty() ? *configured : config::DEFAULT_API_BASE_URL;
}

std::string _url(const std::string& path) {
    std::string base = get_api_base_url();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

Headers _auth_headers() {
    std::optional<std::string> token = db::get_config("api_token");
    if (!token || token->empty()) return {};
    return {{"Authorization", "Bearer " + *token}};
}

nlohmann::json _handle_response(const Response& resp) {
    std::string body = resp.body;
    return handle_parsed(resp.status, parse_body(body));
}

Answer post_answer(const std::string& path, const nlohmann::ordered_json& json, bool authed) {
    Headers headers = authed ? _auth_headers() : Headers{};
    std::string url = _url(path);
    return answer_of(offline_on_failure([&] {
        std::string text;
        try {
            text = to_json_text(json);
        } catch (const ValueError& e) {
            throw TransportError(std::string("the body cannot be sent as JSON: ") + e.what());
        }
        return send("POST", url, headers, std::move(text));
    }));
}

Answer get_answer(const std::string& path, const std::optional<Params>& params) {
    std::string url = _url(path);
    Headers headers = _auth_headers();
    if (params) {
        std::string query = form_encode(*params);
        if (!query.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + query;
    }
    return answer_of(offline_on_failure([&] { return send("GET", url, headers, std::nullopt); }));
}

nlohmann::json post(const std::string& path, const nlohmann::ordered_json& json, bool authed) {
    return post_answer(path, json, authed).body;
}

nlohmann::json get(const std::string& path, const std::optional<Params>& params) {
    return get_answer(path, params).body;
}

}  // namespace app::api::client
