#pragma once
// A stand-in for the shop's web application, for tests and benchmarks: a real HTTPS server
// (cpp-httplib with OpenSSL) on 127.0.0.1 and a port the system picks, so tests run in
// parallel. Its certificate, for 127.0.0.1 and localhost, comes from a test CA made when
// the server starts; give the client ca_bundle() as its trusted roots.
//
// It speaks the two sync routes as the web application does: a bearer-token check,
// "/api/sync/push" keeping one sale per clientSaleId and storing the pushed categories,
// products and customers, and "/api/sync/pull" answering the rows changed since `since`
// with a serverTime. Every request is recorded as it arrived. Switches make it misbehave
// the ways a flaky connection or a captive portal does.
//
//   testsupport::SyncServer server;
//   server.require_token("secret");
//   server.connect_program("secret");          // config api_base_url, api_token, CA bundle
//   server.put("products", {{"id", "p1"}, ...});
//   auto result = app::api::sync::sync_now();
//   EXPECT_EQ(server.sales().size(), 1u);
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string path;    // decoded
    std::string target;  // as on the wire: path and query
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // The raw query string: what follows "?" in target ("" when none).
    std::string query() const;
    bool has_header(const std::string& name) const;  // case-insensitive
    std::string header(const std::string& name) const;
};

// A fixed answer for one path, whatever the method.
struct CannedReply {
    CannedReply() = default;
    CannedReply(int status_, std::string content_type_, std::string body_,
                std::vector<std::pair<std::string, std::string>> headers_ = {}, bool chunked_ = false)
        : status(status_),
          content_type(std::move(content_type_)),
          body(std::move(body_)),
          headers(std::move(headers_)),
          chunked(chunked_) {}

    int status = 200;
    // The body goes compressed to a client that accepts gzip when this is exactly
    // "application/json" or a "text/" type; not with a parameter such as a charset.
    std::string content_type = "application/json";
    std::string body;
    // "Location", or "Content-Encoding" for a body compressed beforehand (see gzip()).
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent in chunks without a Content-Length, straight from the server's one copy.
    bool chunked = false;
};

// A body for a CannedReply with "Content-Encoding: gzip": head, then `blanks` spaces, then
// tail, compressed at `level` (0: stored as they are, a few bytes of framing per 64 KB).
// Made in milliseconds however many the blanks (the compressed form of a megabyte of them is
// repeated), so a body of a megabyte can unpack to a gigabyte.
std::string gzip(std::string_view head, std::size_t blanks = 0, std::string_view tail = {}, int level = 9);

enum class Fault {
    none,
    unauthorized,       // 401 {"error": "Invalid token"}
    server_error,       // 500 {"message": "boom"} (no "error" key)
    html_page,          // 200 with a captive portal's HTML page; nothing stored
    json_list,          // 200 with a JSON list; nothing stored
    store_then_hang,    // a push is stored, then no answer comes (until the server stops)
    cut_short,          // the answer's body ends before its Content-Length
    redirect_to_login,  // 302 to "/login", which answers 200 with an HTML page
};

class SyncServer {
public:
    // tls false: plain http, for redirects that must not be followed.
    explicit SyncServer(bool tls = true);
    ~SyncServer();
    SyncServer(const SyncServer&) = delete;
    SyncServer& operator=(const SyncServer&) = delete;

    int port() const;
    // "https://HOST:PORT" (http for a plain server).
    std::string base_url(const std::string& host = "127.0.0.1") const;
    // The CA that signed the server's certificate, and one that signed nothing here.
    const std::filesystem::path& ca_bundle() const;
    const std::filesystem::path& other_ca_bundle() const;

    // Points the program at this server: config api_base_url, api_token (none: removed)
    // and the client's CA bundle, whose old path comes back when the server goes. Needs
    // the program's data directory.
    void connect_program(const std::optional<std::string>& token = "test-token");

    // Requests without "Authorization: Bearer TOKEN" get 401; none checks nothing.
    void require_token(std::optional<std::string> token);
    // route: "/api/sync/push" or "/api/sync/pull".
    void set_fault(const std::string& route, Fault fault);
    // Waits this long before answering route.
    void set_delay(const std::string& route, std::chrono::milliseconds delay);
    // Takes the body of a POST to route at about this many bytes a second, a few kilobytes
    // at a time, as a slow uplink delivers it (0: as fast as it comes).
    void set_read_rate(const std::string& route, std::size_t bytes_per_second);
    // Answers every request to exactly this path with reply.
    void set_reply(const std::string& path, CannedReply reply);
    // The path is answered as before set_reply.
    void remove_reply(const std::string& path);
    // Runs while a push is handled, after it is stored and before it is answered.
    void on_push(std::function<void(const nlohmann::json& payload)> hook);

    // --- the web application's data
    // A server stamp, later than every one before it: "2031-01-01T00:00:00.000001+00:00"...
    std::string next_time();
    // Stores a row of "categories", "products" or "customers"; its "updatedAt" is set to
    // next_time() unless the row has one.
    void put(const std::string& kind, nlohmann::json row);
    // The text of the answer a pull since `since` gets now: the rows changed after it and a
    // serverTime later than every stamp so far.
    std::string pull_answer(const std::string& since);
    std::vector<nlohmann::json> rows(const std::string& kind) const;
    std::map<std::string, nlohmann::json> sales() const;  // by clientSaleId
    std::vector<nlohmann::json> stock_movements() const;

    // --- what arrived
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    void clear_requests();
    // Requests being handled right now.
    int in_flight() const;
    // Waits until a request to path has arrived; false after timeout.
    bool wait_for_request(const std::string& path, std::chrono::milliseconds timeout) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that accepts connections and never says a word: a request to it
// stays in flight until the client gives up.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }
    std::size_t accepted() const;
    bool wait_for_connection(std::chrono::milliseconds timeout) const;

private:
    struct State;
    std::shared_ptr<State> state_;
    int port_ = 0;
};

}  // namespace testsupport
