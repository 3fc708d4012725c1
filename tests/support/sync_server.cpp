/*
 * Runs a plain HTTP or TLS server on a free loopback port, on a background thread, standing in for
 * the sync back end in tests, plus a listener that accepts connections and never answers them.
 * Each request is first recorded under one mutex. It is then answered by the first that applies: a
 * canned reply for its exact path, the login page, a 404 for a path not ending in a sync route,
 * and then the route's delay, fault, token check and the in-memory push store or pull query. Push
 * stamps rows with a microsecond counter whose fixed-width text lets pull pick rows newer than
 * `since` by plain string comparison. One condition variable, shared by handlers, waiters and the
 * destructor, wakes paused or throttled handlers when the server stops. A test CA made once per
 * process and written to PEM files lets the program's client verify the TLS server.
 */
#include "tests/support/sync_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/api/client.h"
#include "app/db/database.h"
#include "tests/support/data_dir.h"

namespace testsupport {

namespace fs = std::filesystem;
using nlohmann::json;

// ---------------------------------------------------------------- requests

std::string RecordedRequest::query() const {
    // For "/api/sync/pull?since=x" this gives "since=x". A target without '?' gives an empty
    // string.
    std::size_t q = target.find('?');
    return q == std::string::npos ? "" : target.substr(q + 1);
}

namespace {
std::string lower(std::string s) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

bool RecordedRequest::has_header(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == lower(name); });
}

// Names compare without case, and the first match wins. A missing header gives "", the same as an
// empty one, so has_header is the way to tell them apart.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (lower(key) == lower(name)) return value;
    return "";
}

// ---------------------------------------------------------------- the test CA

namespace {

// Deleters so that each OpenSSL key and certificate is freed when its unique_ptr goes.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// A failed OpenSSL step while building the test certificates throws runtime_error naming the step.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names both issuer and subject, so the "hash" and "keyid" values can be worked
    // out from the two certificates. No config database is used.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // X509_add_ext stores its own copy, so the extension made here is freed right after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate valid from an hour ago for two days; self-signed when issuer is null.
Cert new_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // Version field 2 means an X.509 v3 certificate, which the extensions below need.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the random 128-bit serial a positive integer.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    // With no issuer, the subject is also the issuer. Signing with the certificate's own key below
    // then makes it self-signed.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    X509* signer = issuer ? issuer : cert.get();
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
    return cert;
}

void write_cert(X509* cert, const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "file");
    PEM_write_X509(f, cert);
    std::fclose(f);
}

// One test CA per process, shared by every server in it, so a redirect from one server
// to another is trusted like the first.
struct Certificates {
    Key ca_key, server_key, other_key;
    Cert ca, server, other_ca;

    // A function-local static is built once, on first use and thread-safely, so the three keys are
    // made once per process.
    static const Certificates& shared() {
        static const Certificates certs;
        return certs;
    }

    Certificates() {
        ca_key = new_key();
        ca = new_cert(ca_key.get(), "Quorvel Test CA", nullptr, nullptr, true);
        server_key = new_key();
        // Only the server certificate is signed by the test CA. other_ca is a separate self-signed
        // CA that did not sign it, so a client trusting only other_ca_bundle cannot verify the
        // server.
        server = new_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false);
        other_key = new_key();
        other_ca = new_cert(other_key.get(), "Some Other CA", nullptr, nullptr, true);
    }
};

// A stamp of the server's clock: 2031-01-01 plus `micros` microseconds, always with six
// decimals, so stamps compare as text in the order they were made.
std::string stamp(long long micros) {
    // For example, micros = 90'061'000'001 gives secs = 90'061: day field 02, hour 25 % 24 = 01,
    // minute 01, second 01, fraction 000001.
    long long secs = micros / 1'000'000;
    char text[64];
    std::snprintf(text, sizeof text, "2031-01-%02lldT%02lld:%02lld:%02lld.%06lld+00:00", 1 + secs / 86400,
                  secs / 3600 % 24, secs / 60 % 60, secs % 60, micros % 1'000'000);
    return text;
}

const char* const LOGIN_PAGE =
    "<!DOCTYPE html><html><head><title>Sign in to the Wi-Fi</title></head>"
    "<body><form action=\"/login\" method=\"post\">Accept the terms</form></body></html>";

bool ends_with(const std::string& s, const std::string& tail) {
    // A tail longer than s returns false before the offset could wrap below zero.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "/api/sync/push" or "/api/sync/pull" for a path ending in one of them, else "".
std::string route_of(const std::string& path) {
    // Matching is by suffix only, so "/v1/api/sync/push" maps to "/api/sync/push" while
    // "/api/sync/push/x" maps to "".
    for (const char* known : {"/api/sync/push", "/api/sync/pull"})
        if (ends_with(path, known)) return known;
    return "";
}

void append_le32(std::string& out, std::uint32_t v) {
    // Least significant byte first, as the gzip trailer stores its fields: 0x01020304 gives bytes
    // 04 03 02 01.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Builds a gzip stream of head, then `blanks` spaces, then tail, without ever holding more than
// one mebibyte of the spaces uncompressed.
std::string gzip(std::string_view head, std::size_t blanks, std::string_view tail, int level) {
    z_stream z{};
    // Negative window bits make zlib emit raw deflate with no header or trailer, because this
    // function writes the gzip header and trailer itself.
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: deflateInit2 failed");
    // Each piece ends on a full flush: it refers to nothing before it, so a copy of it
    // decodes to the same bytes wherever it stands.
    auto piece = [&z](std::string_view in, int flush) {
        std::string out;
        char buf[1 << 16];
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
        return out;
    };
    auto crc_of = [](uLong crc, std::string_view bytes) {
        return crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    };
    std::string out("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);  // gzip, deflate, no name, Unix
    out += piece(head, Z_FULL_FLUSH);
    // The CRC covers the uncompressed bytes, chained piece by piece from the initial value
    // crc32(0, nullptr, 0).
    uLong crc = crc_of(crc32(0, nullptr, 0), head);
    const std::string megabyte(std::size_t{1} << 20, ' ');
    const uLong megabyte_crc = crc_of(crc32(0, nullptr, 0), megabyte);
    std::string megabyte_deflated;
    // Whole mebibytes reuse one deflated copy, and crc32_combine merges in a mebibyte's known CRC
    // without rescanning. For example, blanks = 2.5 MiB gives two copies plus one 512 KiB piece.
    for (std::size_t left = blanks; left > 0;) {
        if (left >= megabyte.size()) {
            if (megabyte_deflated.empty()) megabyte_deflated = piece(megabyte, Z_FULL_FLUSH);
            out += megabyte_deflated;
            crc = crc32_combine(crc, megabyte_crc, static_cast<z_off_t>(megabyte.size()));
            left -= megabyte.size();
        } else {
            out += piece(std::string_view(megabyte).substr(0, left), Z_FULL_FLUSH);
            crc = crc_of(crc, std::string_view(megabyte).substr(0, left));
            left = 0;
        }
    }
    // Z_FINISH closes the deflate stream with its final block, after which the trailer follows.
    out += piece(tail, Z_FINISH);
    crc = crc_of(crc, tail);
    deflateEnd(&z);
    append_le32(out, static_cast<std::uint32_t>(crc));
    append_le32(out, static_cast<std::uint32_t>(head.size() + blanks + tail.size()));  // modulo 2^32
    return out;
}

// ---------------------------------------------------------------- the server

struct SyncServer::Impl {
    bool tls;
    TempDir dir;
    fs::path ca_path, other_ca_path;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;

    // The mutex guards every field below. changed is signalled on each new request, each finished
    // request and on stop.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::optional<std::string> token;
    std::map<std::string, Fault> faults;
    std::map<std::string, std::chrono::milliseconds> delays;
    std::map<std::string, std::size_t> read_rates;
    std::map<std::string, std::shared_ptr<const CannedReply>> replies;
    std::function<void(const json&)> push_hook;
    // Counts stamps handed out, and each stamp adds one microsecond. Push, pull, put and next_time
    // all advance it.
    long long clock = 0;
    std::map<std::string, std::map<std::string, json>> tables;  // kind -> id -> row
    std::map<std::string, json> sales;
    std::vector<json> movements;
    std::vector<RecordedRequest> recorded;
    // Handlers between recording a request and returning.
    int in_flight = 0;
    std::optional<fs::path> saved_bundle;  // the client's, before connect_program

    // The caller must already hold mutex.
    std::string next_time_locked() { return stamp(++clock); }

    // Sleeps up to `how_long`, waking early when the server stops.
    void pause(std::chrono::milliseconds how_long) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, how_long, [this] { return stopping; });
    }

    // The body of a POST, taken at the route's read rate.
    std::string read_body(const httplib::Request& req, const httplib::ContentReader& read) {
        std::size_t rate = 0;
        {
            std::lock_guard lock(mutex);
            if (auto it = read_rates.find(route_of(req.path)); it != read_rates.end()) rate = it->second;
        }
        std::string body;
        const auto started = std::chrono::steady_clock::now();
        read([&](const char* data, std::size_t length) {
            body.append(data, length);
            // A read rate of 0 takes the body at full speed.
            if (rate == 0) return true;
            const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(static_cast<double>(body.size()) / rate));
            std::unique_lock lock(mutex);
            // The wait ends early when the server stops, and returning false then stops reading
            // the body.
            return !changed.wait_until(lock, due, [this] { return stopping; });
        });
        return body;
    }

    static void reply_json(httplib::Response& res, int status, const json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }

    void handle(const httplib::Request& req, const std::string& body, httplib::Response& res) {
        const std::string route = route_of(req.path);
        Fault fault = Fault::none;
        std::chrono::milliseconds delay{0};
        std::shared_ptr<const CannedReply> canned;
        std::optional<std::string> expected_token;
        {
            std::lock_guard lock(mutex);
            // Requests are recorded before any canned reply, fault or token check, so tests also
            // see requests that were refused.
            RecordedRequest r{req.method, req.path, req.target, body, {}};
            for (const auto& [key, value] : req.headers) {
                // These are httplib's own connection entries, not client headers, so they are left
                // out of the record.
                if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" && key != "LOCAL_PORT")
                    r.headers.emplace_back(key, value);
            }
            recorded.push_back(std::move(r));
            ++in_flight;
            changed.notify_all();
            // Canned replies are looked up by exact path, while faults and delays are looked up by
            // route.
            if (auto it = replies.find(req.path); it != replies.end()) canned = it->second;
            if (auto it = faults.find(route); it != faults.end()) fault = it->second;
            if (auto it = delays.find(route); it != delays.end()) delay = it->second;
            // The settings are copied so the lock is released before any pause or reply work.
            expected_token = token;
        }
        // Done decrements in_flight and wakes waiters on every return path below.
        struct Done {
            Impl* impl;
            ~Done() {
                std::lock_guard lock(impl->mutex);
                --impl->in_flight;
                impl->changed.notify_all();
            }
        } done{this};

        if (canned) {
            res.status = canned->status;
            for (const auto& [name, value] : canned->headers) res.set_header(name, value);
            if (canned->chunked) {
                // The provider holds its own shared_ptr, so the body stays alive while it streams
                // even if the reply is replaced or removed. Each call writes at most 64 KiB from
                // offset, so a 150 KiB body goes out as 64, 64 and 22 KiB chunks, then done.
                auto provide = [canned](std::size_t offset, httplib::DataSink& sink) {
                    constexpr std::size_t PIECE = 64 * 1024;
                    const std::string& body = canned->body;
                    if (offset == body.size()) {
                        sink.done();
                        return true;
                    }
                    return sink.write(body.data() + offset, std::min(PIECE, body.size() - offset));
                };
                res.set_chunked_content_provider(canned->content_type, provide);
            } else if (!canned->body.empty() || !canned->content_type.empty()) {
                res.set_content(canned->body, canned->content_type);
            }
            return;
        }
        if (req.path == "/login") {
            res.set_content(LOGIN_PAGE, "text/html");
            return;
        }
        if (route.empty()) {
            res.status = 404;
            res.set_content("<html><body><h1>Not Found</h1></body></html>", "text/html");
            return;
        }
        // The delay comes before faults and the token check, so it applies to faulted replies too.
        if (delay.count() > 0) pause(delay);

        switch (fault) {
            case Fault::unauthorized:
                return reply_json(res, 401, {{"error", "Invalid token"}});
            case Fault::server_error:
                return reply_json(res, 500, {{"message", "boom"}});
            case Fault::html_page:
                res.set_content(LOGIN_PAGE, "text/html");
                return;
            case Fault::json_list:
                return reply_json(res, 200, json::array({1, 2, 3}));
            case Fault::redirect_to_login:
                res.status = 302;
                res.set_header("Location", "/login");
                return;
            case Fault::cut_short:
                // Declares 4096 bytes but sends only 12 before the provider fails, so the client
                // gets a truncated body.
                res.set_content_provider(
                    4096, "application/json",
                    [](std::size_t, std::size_t, httplib::DataSink& sink) {
                        sink.write("{\"counts\": {", 12);
                        return false;  // the connection closes mid-body
                    },
                    [](bool) {});
                return;
            case Fault::none:
            case Fault::store_then_hang:
                break;
        }

        // The token is checked only when one is required, and the header must equal "Bearer " plus
        // the token exactly.
        if (expected_token && req.get_header_value("Authorization") != "Bearer " + *expected_token)
            return reply_json(res, 401, {{"error", "Invalid token"}});

        if (route == "/api/sync/push") {
            if (req.method != "POST") return reply_json(res, 405, {{"error", "Method not allowed"}});
            push(body, res);
            // The reply is already built and the data stored, but it is held back up to 60 s, or
            // until the server stops.
            if (fault == Fault::store_then_hang) pause(std::chrono::seconds(60));
        } else {
            if (req.method != "GET") return reply_json(res, 405, {{"error", "Method not allowed"}});
            pull(req, res);
        }
    }

    void push(const std::string& body, httplib::Response& res) {
        // Parsing without exceptions gives a discarded value on bad JSON, which fails is_object
        // and gets a 400.
        json payload = json::parse(body, nullptr, false);
        const char* keys[] = {"categories", "products", "customers", "sales", "stockMovements"};
        bool well_formed = payload.is_object();
        for (const char* key : keys) well_formed = well_formed && payload.contains(key) && payload[key].is_array();
        if (!well_formed) return reply_json(res, 400, {{"error", "Malformed payload"}});
        std::function<void(const json&)> hook;
        json counts = json::object();
        {
            std::lock_guard lock(mutex);
            for (const char* kind : {"categories", "products", "customers"}) {
                // Each row is copied before stamping, so the stored row gets a fresh updatedAt,
                // replacing any sent one, while payload, and thus the hook, keeps the rows as
                // sent. A row without id is stored under "".
                for (json row : payload[kind]) {
                    row["updatedAt"] = next_time_locked();
                    tables[kind][row.value("id", "")] = row;
                }
            }
            // Sales with the same clientSaleId replace each other. Stock movements are appended,
            // and duplicates are kept.
            for (const json& sale : payload["sales"]) sales[sale.value("clientSaleId", "")] = sale;
            for (const json& movement : payload["stockMovements"]) movements.push_back(movement);
            for (const char* key : keys) counts[key] = payload[key].size();
            hook = push_hook;
        }
        // The hook was copied under the lock and runs after it is released, so it may call
        // SyncServer methods that take the same mutex.
        if (hook) hook(payload);
        reply_json(res, 200, {{"ok", true}, {"counts", counts}});
    }

    void pull(const httplib::Request& req, httplib::Response& res) {
        // With no since parameter, "" is used, and every row with a non-empty updatedAt compares
        // greater.
        const std::string since = req.has_param("since") ? req.get_param_value("since") : "";
        std::string text;
        {
            std::lock_guard lock(mutex);
            text = pull_answer_locked(since);
        }
        res.status = 200;
        res.set_content(text, "application/json");
    }

    std::string pull_answer_locked(const std::string& since) {
        json answer = json::object();
        for (const char* kind : {"categories", "products", "customers"}) {
            json list = json::array();
            for (const auto& [id, row] : tables[kind])
                if (row.value("updatedAt", "") > since) list.push_back(row);
            answer[kind] = std::move(list);
        }
        // serverTime is a fresh stamp later than every row stamped so far. Sending it back as
        // since gives only rows changed afterwards.
        answer["serverTime"] = next_time_locked();
        return answer.dump();
    }
};

SyncServer::SyncServer(bool tls) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.tls = tls;
    const Certificates& certs = Certificates::shared();
    s.ca_path = s.dir.path() / "test-ca.pem";
    s.other_ca_path = s.dir.path() / "other-ca.pem";
    write_cert(certs.ca.get(), s.ca_path);
    write_cert(certs.other_ca.get(), s.other_ca_path);
    if (tls) {
        s.server = std::make_unique<httplib::SSLServer>(certs.server.get(), certs.server_key.get());
    } else {
        s.server = std::make_unique<httplib::Server>();
    }
    if (!s.server->is_valid()) throw std::runtime_error("the test server could not set up TLS");
    // One request per connection, as the client makes them.
    s.server->set_keep_alive_max_count(1);
    // GET, PUT and DELETE use the body httplib has already read. POST reads it through the content
    // reader so the route's read rate can throttle it.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, req.body, res); };
    s.server->Get(".*", handler);
    s.server->Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& read) {
        impl_->handle(req, impl_->read_body(req, read), res);
    });
    s.server->Put(".*", handler);
    s.server->Delete(".*", handler);
    // Binding with no fixed port lets the system choose a free one on the loopback address.
    s.port = s.server->bind_to_any_port("127.0.0.1");
    if (s.port <= 0) throw std::runtime_error("the test server could not bind a port on 127.0.0.1");
    // The constructor then waits until the listening thread runs, so a test can connect as soon as
    // it returns.
    s.thread = std::thread([this] { impl_->server->listen_after_bind(); });
    while (!s.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping is set and signalled first, waking handlers in pause or read_body, so stop and join do
// not wait out their delays.
SyncServer::~SyncServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        impl_->changed.notify_all();
    }
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    // Restores the client's CA bundle path only if connect_program changed it.
    if (impl_->saved_bundle) app::api::client::_CA_BUNDLE_PATH = *impl_->saved_bundle;
}

int SyncServer::port() const { return impl_->port; }

std::string SyncServer::base_url(const std::string& host) const {
    return std::string(impl_->tls ? "https://" : "http://") + host + ":" + std::to_string(impl_->port);
}

const fs::path& SyncServer::ca_bundle() const { return impl_->ca_path; }
const fs::path& SyncServer::other_ca_bundle() const { return impl_->other_ca_path; }

// Points the program's stored config at this server, with or without a token, and makes its client
// trust the test CA.
void SyncServer::connect_program(const std::optional<std::string>& token) {
    app::db::set_config("api_base_url", base_url());
    if (token) {
        app::db::set_config("api_token", *token);
    } else {
        app::db::delete_config("api_token");
    }
    // The client's own path is saved only on the first call, so the destructor restores the
    // original however often this runs.
    if (!impl_->saved_bundle) impl_->saved_bundle = app::api::client::_CA_BUNDLE_PATH;
    app::api::client::_CA_BUNDLE_PATH = ca_bundle();
}

void SyncServer::require_token(std::optional<std::string> token) {
    std::lock_guard lock(impl_->mutex);
    impl_->token = std::move(token);
}

void SyncServer::set_fault(const std::string& route, Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults[route] = fault;
}

void SyncServer::set_delay(const std::string& route, std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->delays[route] = delay;
}

void SyncServer::set_read_rate(const std::string& route, std::size_t bytes_per_second) {
    std::lock_guard lock(impl_->mutex);
    impl_->read_rates[route] = bytes_per_second;
}

void SyncServer::set_reply(const std::string& path, CannedReply reply) {
    // The reply is wrapped before locking, and handlers share it by pointer rather than copying
    // the body.
    auto kept = std::make_shared<const CannedReply>(std::move(reply));
    std::lock_guard lock(impl_->mutex);
    impl_->replies[path] = std::move(kept);
}

void SyncServer::remove_reply(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    impl_->replies.erase(path);
}

void SyncServer::on_push(std::function<void(const json&)> hook) {
    std::lock_guard lock(impl_->mutex);
    impl_->push_hook = std::move(hook);
}

std::string SyncServer::next_time() {
    std::lock_guard lock(impl_->mutex);
    return impl_->next_time_locked();
}

void SyncServer::put(const std::string& kind, json row) {
    std::lock_guard lock(impl_->mutex);
    // A row that brings its own updatedAt keeps it, and a missing one gets the next stamp.
    if (!row.contains("updatedAt")) row["updatedAt"] = impl_->next_time_locked();
    const std::string id = row.value("id", "");
    impl_->tables[kind][id] = std::move(row);
}

std::string SyncServer::pull_answer(const std::string& since) {
    std::lock_guard lock(impl_->mutex);
    return impl_->pull_answer_locked(since);
}

// Rows come out in id order, since each table is a std::map. An unknown kind gives an empty list.
std::vector<json> SyncServer::rows(const std::string& kind) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<json> out;
    auto it = impl_->tables.find(kind);
    if (it != impl_->tables.end())
        for (const auto& [id, row] : it->second) out.push_back(row);
    return out;
}

std::map<std::string, json> SyncServer::sales() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sales;
}

std::vector<json> SyncServer::stock_movements() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->movements;
}

std::vector<RecordedRequest> SyncServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<RecordedRequest> SyncServer::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    // requests() copies the list under the lock, so filtering runs without holding it.
    for (RecordedRequest& r : requests())
        if (r.path == path) out.push_back(std::move(r));
    return out;
}

void SyncServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
}

int SyncServer::in_flight() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->in_flight;
}

bool SyncServer::wait_for_request(const std::string& path, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // Returns true at once if a matching request was already recorded. Otherwise handle's
    // notification after each new record re-checks the list.
    return impl_->changed.wait_for(lock, timeout, [&] {
        return std::any_of(impl_->recorded.begin(), impl_->recorded.end(),
                           [&](const RecordedRequest& r) { return r.path == path; });
    });
}

// ---------------------------------------------------------------- the silent listener

struct SilentListener::State {
    // Shared with the accept thread through shared_ptr, so the thread's copy stays valid until it
    // ends.
    int fd = -1;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<int> connections;
    std::thread thread;
};

SilentListener::SilentListener() : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    // A backlog of 16 pending connections. getsockname below reads back the port the system
    // picked.
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.fd, 16) != 0)
        throw std::runtime_error("bind on 127.0.0.1 failed");
    socklen_t len = sizeof addr;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    s.thread = std::thread([state = state_] {
        while (!state->stopping) {
            // Connections are accepted and held open, but never read from or answered. A failed
            // accept4 just loops to check stopping again.
            int c = ::accept4(state->fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::lock_guard lock(state->mutex);
            state->connections.push_back(c);
            state->changed.notify_all();
        }
    });
}

SilentListener::~SilentListener() {
    // Shutting down the listening socket makes the blocked accept4 return, so the thread sees
    // stopping and join can finish. The held connections are closed last.
    state_->stopping = true;
    ::shutdown(state_->fd, SHUT_RDWR);
    state_->thread.join();
    ::close(state_->fd);
    for (int c : state_->connections) ::close(c);
}

std::size_t SilentListener::accepted() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections.size();
}

bool SilentListener::wait_for_connection(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return !state_->connections.empty(); });
}

}  // namespace testsupport
