// The web API client against a real HTTPS server on 127.0.0.1.
#include "app/api/client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/db/database.h"
#include "tests/api/fixture.h"

namespace {

namespace client = app::api::client;
using nlohmann::json;
using nlohmann::ordered_json;
using testsupport::CannedReply;
using testsupport::RecordedRequest;
using testsupport::SyncServer;

class ClientTest : public testsupport::ApiTest {
protected:
    // The cause nested in an ApiOfflineError: the HTTPS client's own failure.
    static bool has_cause(const client::ApiOfflineError& e) {
        try {
            // rethrow_if_nested throws only when e carries a nested exception; that case returns
            // true. An error with no nested cause falls through to false.
            std::rethrow_if_nested(e);
        } catch (const std::exception&) {
            return true;
        }
        return false;
    }
    // The one request that reached path.
    RecordedRequest only_request_to(const std::string& path) {
        // EXPECT_EQ records a failure and continues, so an empty default request is returned in
        // that case. The caller's field checks then fail on it instead of reading front() of an
        // empty vector.
        auto found = server.requests_to(path);
        EXPECT_EQ(found.size(), 1u) << path;
        return found.empty() ? RecordedRequest{} : found.front();
    }
};

TEST_F(ClientTest, BaseUrlIsTheConfigValueWhenNotEmptyElseTheDefault) {
    // A missing row, a NULL value and an empty string all fall back to the default. Only a
    // non-empty value is used as the base.
    app::db::delete_config("api_base_url");
    EXPECT_EQ(client::get_api_base_url(), app::config::DEFAULT_API_BASE_URL);
    app::db::set_config("api_base_url", std::nullopt);
    EXPECT_EQ(client::get_api_base_url(), app::config::DEFAULT_API_BASE_URL);
    app::db::set_config("api_base_url", "");
    EXPECT_EQ(client::get_api_base_url(), app::config::DEFAULT_API_BASE_URL);
    app::db::set_config("api_base_url", "https://shop.example/pos");
    EXPECT_EQ(client::get_api_base_url(), "https://shop.example/pos");
}

TEST_F(ClientTest, RouteGoesUnderTheBaseAndItsPathPrefixWithOneSlash) {
    // The trailing slashes of the base are dropped and the route keeps its own leading slash, so
    // "/shop/7///" and "/api/sync/push" join as "/shop/7/api/sync/push". The post then shows that
    // a real request reached exactly that path.
    app::db::set_config("api_base_url", server.base_url() + "/shop/7///");
    EXPECT_EQ(client::_url("/api/sync/push"), server.base_url() + "/shop/7/api/sync/push");
    client::post("/api/sync/push",
                 {{"categories", json::array()}, {"products", json::array()}, {"customers", json::array()},
                  {"sales", json::array()}, {"stockMovements", json::array()}});
    EXPECT_EQ(only_request_to("/shop/7/api/sync/push").method, "POST");
}

TEST_F(ClientTest, AuthorizationHeaderOnlyWithAStoredToken) {
    // With no token required, the server answers 200 whether or not a header comes, so the cases
    // without a header still succeed.
    server.require_token(std::nullopt);
    server.set_reply("/t", {200, "application/json", "{}"});
    struct Case {
        std::optional<std::optional<std::string>> stored;  // outer none: no row at all
        bool authed;
        std::optional<std::string> sent;
    };
    // Only a non-empty stored token on an authenticated call sends "Bearer <token>". No row, NULL
    // or an empty string sends nothing, and authed=false sends nothing even when a token is
    // stored.
    const std::vector<Case> cases = {
        {std::nullopt, true, std::nullopt},
        {std::optional<std::string>(), true, std::nullopt},
        {std::string(""), true, std::nullopt},
        {std::string("tok-123"), true, "Bearer tok-123"},
        {std::string("tok-123"), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.value_or("no header"));
        if (c.stored) {
            app::db::set_config("api_token", *c.stored);
        } else {
            app::db::delete_config("api_token");
        }
        server.clear_requests();
        client::post("/t", {{"a", 1}}, c.authed);
        if (c.authed) client::get("/t");
        // Checks every request of the case: the POST, plus the GET when the case is authenticated.
        for (const RecordedRequest& r : server.requests()) {
            EXPECT_EQ(r.has_header("Authorization"), c.sent.has_value()) << r.method;
            if (c.sent) {
                EXPECT_EQ(r.header("Authorization"), *c.sent);
            }
        }
    }
}

TEST_F(ClientTest, RequestCarriesJsonBodyOnlyOnPost) {
    server.set_reply("/t", {200, "application/json", "{}"});
    client::post("/t", {{"name", "চা"}, {"qty", 2}});
    client::get("/t");
    auto requests = server.requests_to("/t");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // Content-Length must equal the number of body bytes the server actually received.
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(requests[0].body.size()));
    EXPECT_EQ(requests[0].body, "{\"name\": \"\\u099a\\u09be\", \"qty\": 2}");
    EXPECT_EQ(requests[1].method, "GET");
    // A GET carries no Content-Type and an empty body.
    EXPECT_FALSE(requests[1].has_header("Content-Type"));
    EXPECT_EQ(requests[1].body, "");
}

TEST_F(ClientTest, AnswersBecomeABodyOrAnApiError) {
    struct Case {
        std::string name;
        CannedReply reply;
        json body;                         // when accepted
        std::optional<int> status;         // ApiError's status
        std::optional<std::string> message;
    };
    const std::string html = "<html><body>Not here</body></html>";
    // On 2xx, a body that is empty or not JSON becomes an empty object, while JSON is returned as
    // parsed even under text/plain or on a 302 without a Location. On an error status, the
    // ApiError message is the "error" member if it is a string, its compact dump if it is an
    // object, and none if it is null. Otherwise it is "HTTP <status>". A Latin-1 charset is
    // decoded to UTF-8 first.
    const std::vector<Case> cases = {
        {"204", {204, "", ""}, json::object(), {}, {}},
        {"empty 200", {200, "application/json", ""}, json::object(), {}, {}},
        {"200 null", {200, "application/json", "null"}, json(nullptr), {}, {}},
        {"200 list", {200, "application/json", "[1, 2]"}, json::array({1, 2}), {}, {}},
        {"200 html", {200, "text/html", html}, json::object(), {}, {}},
        {"200 json named text", {200, "text/plain", "{\"a\": 1}"}, json{{"a", 1}}, {}, {}},
        {"302 without Location", {302, "application/json", "{\"a\": 1}"}, json{{"a", 1}}, {}, {}},
        {"404 html", {404, "text/html", html}, {}, 404, "HTTP 404"},
        {"422 error text", {422, "application/json", "{\"error\": \"Name is required\"}"}, {}, 422,
         "Name is required"},
        {"400 error null", {400, "application/json", "{\"error\": null}"}, {}, 400, std::nullopt},
        {"500 object without error", {500, "application/json", "{\"message\": \"boom\"}"}, {}, 500, "HTTP 500"},
        {"400 list", {400, "application/json", "[\"bad\"]"}, {}, 400, "HTTP 400"},
        {"409 error object", {409, "application/json", "{\"error\": {\"code\": 7}}"}, {}, 409, "{\"code\":7}"},
        {"503 empty", {503, "", ""}, {}, 503, "HTTP 503"},
        {"422 latin-1", {422, "application/json; charset=iso-8859-1", "{\"error\": \"caf\xe9\"}"}, {}, 422,
         "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_reply("/t", c.reply);
        if (!c.status) {
            EXPECT_EQ(client::post("/t", {{"a", 1}}), c.body);
            continue;
        }
        try {
            client::post("/t", {{"a", 1}});
            ADD_FAILURE() << "no ApiError";
        } catch (const client::ApiError& e) {
            EXPECT_EQ(e.status_code, *c.status);
            EXPECT_EQ(e.message, c.message);
            // what() is the message, or an empty string when the message is none.
            EXPECT_EQ(std::string(e.what()), c.message.value_or(""));
        }
    }
}

// `empty` holds for no bytes and for whitespace only ("\r\n"). An HTML body is neither empty nor
// JSON and reads as an empty object. "[]" is JSON even though it holds nothing.
TEST_F(ClientTest, AnswerTellsAnEmptyBodyFromOneThatIsNotJson) {
    server.set_reply("/empty", {200, "application/json", ""});
    server.set_reply("/blank", {200, "application/json", "\r\n"});
    server.set_reply("/html", {200, "text/html", "<html></html>"});
    server.set_reply("/list", {200, "application/json", "[]"});
    auto empty = client::post_answer("/empty", {{"a", 1}});
    EXPECT_TRUE(empty.empty);
    EXPECT_FALSE(empty.is_json);
    EXPECT_TRUE(client::get_answer("/blank").empty);
    auto html = client::get_answer("/html");
    EXPECT_FALSE(html.empty);
    EXPECT_FALSE(html.is_json);
    EXPECT_EQ(html.body, json::object());
    auto list = client::get_answer("/list");
    EXPECT_TRUE(list.is_json);
    EXPECT_EQ(list.body, json::array());
}

TEST_F(ClientTest, RedirectsChangeMethodAndBodyByTheirStatus) {
    struct Case {
        int status;
        std::string method;  // at the target
        bool keeps_body;
    };
    // 301, 302 and 303 turn the POST into a GET with no body and no Content-Type. 307 and 308
    // repeat the POST with its body.
    const std::vector<Case> cases = {
        {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true},
    };
    server.set_reply("/target", {200, "application/json", "{\"at\": \"target\"}"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.clear_requests();
        server.set_reply("/from", {c.status, "text/html", "<p>moved</p>", {{"Location", "/target"}}});
        // Each case returns the target's JSON, which proves the redirect was followed.
        EXPECT_EQ(client::post("/from", {{"sale", "INV-000001"}}), json({{"at", "target"}}));
        RecordedRequest target = only_request_to("/target");
        EXPECT_EQ(target.method, c.method);
        EXPECT_EQ(target.body, c.keeps_body ? "{\"sale\": \"INV-000001\"}" : "");
        EXPECT_EQ(target.has_header("Content-Type"), c.keeps_body);
        // Same scheme, host and port: the token goes along.
        EXPECT_EQ(target.header("Authorization"), "Bearer test-token");
    }
}

TEST_F(ClientTest, RedirectToAnotherHostOrPortDropsTheToken) {
    SyncServer other;
    other.set_reply("/target", {200, "application/json", "{}"});
    server.set_reply("/target", {200, "application/json", "{}"});
    const std::vector<std::string> elsewhere = {server.base_url("localhost") + "/target",
                                                other.base_url() + "/target"};
    for (const std::string& location : elsewhere) {
        SCOPED_TRACE(location);
        server.clear_requests();
        other.clear_requests();
        server.set_reply("/from", {307, "", "", {{"Location", location}}});
        client::post("/from", {{"a", 1}});
        std::vector<RecordedRequest> arrived = server.requests_to("/target");
        for (auto& r : other.requests_to("/target")) arrived.push_back(r);
        // Exactly one arrival across both servers. The 307 resends the body, but without
        // Authorization, while the first request to /from carried it.
        ASSERT_EQ(arrived.size(), 1u);
        EXPECT_FALSE(arrived.front().has_header("Authorization"));
        EXPECT_EQ(arrived.front().body, "{\"a\": 1}");
        EXPECT_EQ(server.requests_to("/from").front().header("Authorization"), "Bearer test-token");
    }
}

TEST_F(ClientTest, ThirtyRedirectsAreFollowedAndTheThirtyFirstFails) {
    // /hop/0 to /hop/30 each redirect to the next hop, and only /hop/31 answers. Starting at
    // /hop/1 takes 30 redirects and arrives. Starting at /hop/0 needs 31, so the client fails
    // offline after 31 requests, /hop/0 through /hop/30, and never reaches /hop/31.
    for (int i = 0; i < 31; ++i) {
        server.set_reply("/hop/" + std::to_string(i), {302, "", "", {{"Location", "/hop/" + std::to_string(i + 1)}}});
    }
    server.set_reply("/hop/31", {200, "application/json", "{\"arrived\": true}"});
    EXPECT_EQ(client::get("/hop/1"), json({{"arrived", true}}));  // 30 redirects
    server.clear_requests();
    EXPECT_THROW(client::get("/hop/0"), client::ApiOfflineError);  // a 31st
    EXPECT_EQ(server.requests().size(), 31u);
    EXPECT_TRUE(server.requests_to("/hop/31").empty());
}

TEST_F(ClientTest, RequestBegunOverHttpsFollowsNoRedirectOffIt) {
    SyncServer plain(/*tls=*/false);
    plain.set_reply("/target", {200, "application/json", "{}"});
    // Plain http on another port, an ftp URL and a file URL are each refused as offline. The plain
    // server never sees a request.
    for (const std::string& location : {plain.base_url() + "/target", std::string("ftp://127.0.0.1/target"),
                                        std::string("file:///etc/passwd")}) {
        SCOPED_TRACE(location);
        server.set_reply("/from", {302, "", "", {{"Location", location}}});
        EXPECT_THROW(client::get("/from"), client::ApiOfflineError);
    }
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(ClientTest, CertificateMustChainToTheShippedBundle) {
    server.set_reply("/t", {200, "application/json", "{}"});
    // A bundle from another CA and a path with no file both fail before any HTTP request is made,
    // with the HTTPS layer's error nested. Restoring the server's bundle afterwards makes the same
    // request succeed, which ties the failures to the bundle.
    const std::vector<std::filesystem::path> untrusted = {server.other_ca_bundle(), dir_.path() / "no-such-bundle.pem"};
    for (const auto& bundle : untrusted) {
        SCOPED_TRACE(bundle);
        client::_CA_BUNDLE_PATH = bundle;
        try {
            client::get("/t");
            ADD_FAILURE() << "the request went through";
        } catch (const client::ApiOfflineError& e) {
            EXPECT_TRUE(has_cause(e));
        }
    }
    EXPECT_TRUE(server.requests().empty());
    client::_CA_BUNDLE_PATH = server.ca_bundle();
    EXPECT_EQ(client::get("/t"), json::object());
}

TEST_F(ClientTest, UnusableTokenFailsBeforeAnythingIsSentAndIsNeverRepeated) {
    server.set_reply("/t", {200, "application/json", "{}"});
    // The tokens hold CR LF, a trailing newline, a leading space, a leading tab, or an embedded
    // NUL; the length-7 constructor keeps the NUL. Each fails offline before sending, and the
    // message never contains the token. The five unauthenticated posts are the only requests, none
    // with Authorization.
    for (const std::string& token : {std::string("s3cret\r\nX-Admin: 1"), std::string("s3cret\n"),
                                     std::string(" s3cret"), std::string("\ts3cret"), std::string("s3c\0ret", 7)}) {
        app::db::set_config("api_token", token);
        try {
            client::get("/t");
            ADD_FAILURE() << "sent";
        } catch (const client::ApiOfflineError& e) {
            EXPECT_EQ(std::string(e.what()).find("s3c"), std::string::npos) << e.what();
        }
        EXPECT_THROW(client::post("/t", {{"a", 1}}), client::ApiOfflineError);
        // Unauthenticated, the token plays no part.
        EXPECT_EQ(client::post("/t", {{"a", 1}}, /*authed=*/false), json::object());
    }
    for (const RecordedRequest& r : server.requests()) EXPECT_FALSE(r.has_header("Authorization"));
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(ClientTest, BodyWithoutAJsonFormIsRefusedBeforeSending) {
    server.set_reply("/t", {200, "application/json", "{}"});
    // Infinity, negative infinity nested in an array of objects, NaN, and bytes that are not
    // UTF-8: none has a JSON form. Each is refused before any request is made.
    const std::vector<ordered_json> bodies = {
        {{"price", std::numeric_limits<double>::infinity()}},
        {{"items", {{{"qty", -std::numeric_limits<double>::infinity()}}}}},
        {{"price", std::nan("")}},
        {{"name", std::string("\xff\xfe")}},
    };
    for (const ordered_json& body : bodies) EXPECT_THROW(client::post("/t", body), client::ApiOfflineError);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, UnusableBaseUrlFailsAsOffline) {
    testsupport::SilentListener listener;
    const std::vector<std::string> bases = {
        "/",                                                  // no scheme, no host: the path alone
        "127.0.0.1:" + std::to_string(server.port()),         // no scheme: none is guessed
        "ftp://127.0.0.1:" + std::to_string(server.port()),   // not http(s)
        "https://bad host.example",                           // not a host name
        "https://127.0.0.1:1",                                // refused
    };
    for (const std::string& base : bases) {
        SCOPED_TRACE(base);
        app::db::set_config("api_base_url", base);
        EXPECT_THROW(client::get("/api/sync/pull"), client::ApiOfflineError);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, AnswerCutShortFailsAsOffline) {
    // A body cut off before its end is refused as offline rather than parsed as partial JSON.
    server.set_fault("/api/sync/pull", testsupport::Fault::cut_short);
    EXPECT_THROW(client::get("/api/sync/pull"), client::ApiOfflineError);
}

TEST_F(ClientTest, CompressedAnswerArrivesWhole) {
    // 2000 objects with non-ASCII names must come back equal to the original. The request must
    // also advertise gzip in Accept-Encoding.
    json big = json::array();
    for (int i = 0; i < 2000; ++i) big.push_back({{"id", i}, {"name", "পণ্য " + std::to_string(i)}});
    server.set_reply("/big", {200, "application/json; charset=utf-8", big.dump()});
    EXPECT_EQ(client::get("/big"), big);
    EXPECT_NE(only_request_to("/big").header("Accept-Encoding").find("gzip"), std::string::npos);
}

// No answer is kept past MAX_ANSWER_BYTES, on the wire or once unpacked and decoded,
// however the body comes and whatever its status. (The sync's tests show answers of
// exactly the limit read, plain and gzipped.)
TEST_F(ClientTest, AnswerPastTheSizeLimitIsRefused) {
    const std::size_t limit = client::MAX_ANSWER_BYTES;
    // The head is 12 bytes and the tail 1, so padded(limit + 1) is exactly one byte over the
    // limit.
    const std::string head = "{\"pad\": true", tail = "}";
    // A JSON object of `size` bytes, mostly blanks.
    auto padded = [&](std::size_t size) {
        std::string text;
        text.reserve(size);
        text += head;
        text.append(size - head.size() - tail.size(), ' ');
        return text + tail;
    };
    auto gzipped = [&](std::size_t size, int level) {
        return testsupport::gzip(head, size - head.size() - tail.size(), tail, level);
    };
    const std::vector<std::pair<std::string, std::string>> gzip_header = {{"Content-Encoding", "gzip"}};
    const std::string json_type = "application/json; charset=utf-8";  // sent as given
    struct Case {
        std::string name;
        // Each reply is built only when its case runs, so at most one body of some 64 MB is held
        // at a time.
        std::function<CannedReply()> reply;  // made when its turn comes: most are some 64 MB
    };
    // Level 9 shrinks the blanks to a small wire size, so only the unpacked size is over. Stored
    // gzip (level 0) of exactly the limit is over only by its framing. The Latin-1 case is limit/2
    // + 4 bytes raw but limit + 4 once each byte becomes two. The 0xff case is limit/3 bytes, each
    // read as the 3-byte U+FFFD, giving 3·(limit/3) + 4, which exceeds the limit.
    const std::vector<Case> cases = {
        {"plain", [&] { return CannedReply(200, json_type, padded(limit + 1)); }},
        {"chunked", [&] { return CannedReply(200, json_type, padded(limit + 1), {}, true); }},
        {"gzip", [&] { return CannedReply(200, json_type, gzipped(limit + 1, 9), gzip_header); }},
        // Unpacked it is the limit; its framing makes it larger on the wire.
        {"500, stored gzip, chunked",
         [&] { return CannedReply(500, json_type, gzipped(limit, 0), gzip_header, true); }},
        {"Latin-1 that is larger as UTF-8",
         [&] {
             return CannedReply(200, "application/json; charset=iso-8859-1",
                                "[\"" + std::string(limit / 2, '\xe9') + "\"]");
         }},
        {"stray bytes that are larger as U+FFFD",
         [&] { return CannedReply(200, json_type, "[\"" + std::string(limit / 3, '\xff') + "\"]"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_reply("/t", c.reply());
        try {
            client::get("/t");
            ADD_FAILURE() << "read";
        } catch (const client::ApiLimitError& e) {
            EXPECT_STREQ(e.what(), "the answer is larger than 64 MB");
        }
    }
}

// Arrays and objects in one another: `depth` levels, alternating, around a 0.
std::string nested(int depth) {
    // nested(3) traces to "[{\"k\": [0]}]": even levels open arrays, odd levels open objects, and
    // each closer is prepended so the closers come out in reverse order.
    std::string open, close;
    for (int level = 0; level < depth; ++level) {
        open += level % 2 ? "{\"k\": " : "[";
        close.insert(0, level % 2 ? "}" : "]");
    }
    return open + "0" + close;
}

// An answer nested past MAX_ANSWER_DEPTH is refused before it is parsed, whatever its
// status: the text of an error value would otherwise be dumped by a recursion as deep. So is
// one of more than MAX_ANSWER_VALUES values: "{}," takes some eighty bytes once parsed.
TEST_F(ClientTest, AnswerIsReadUpToTheDepthAndValueLimitsAndNoFurther) {
    // The depth cases: exactly the limit parses, while one level more is refused, also after a
    // byte-order mark and inside a 422's error value wrapped in one more object. Brackets inside a
    // JSON text, including after an escaped quote, and in an HTML body do not count.
    const int limit = client::MAX_ANSWER_DEPTH;
    const std::string too_many = "the answer holds more than 4000000 values";
    // An array of n zeros: n + 1 values with the array.
    auto zeros = [](std::size_t n) {
        std::string text = "[";
        // zeros(n) holds n + 1 values with the array, so MAX_ANSWER_VALUES - 1 zeros are exactly
        // the limit and MAX_ANSWER_VALUES zeros are one over.
        for (std::size_t i = 0; i < n; ++i) text += i ? ",0" : "0";
        return text + "]";
    };
    auto objects = [](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += i ? ",{}" : "{}";
        return text;
    };
    struct Case {
        std::string name;
        CannedReply reply;
        std::optional<json> body;  // none: refused
        std::string refusal = "the answer is nested more than 64 levels deep";
    };
    // 200 '[', a backslash and a quote, then 200 '{'. The escaped quote does not end the text, so
    // the depth scan must follow escapes to skip all 400 brackets.
    const std::string brackets = std::string(200, '[') + "\\\"" + std::string(200, '{');
    const std::vector<Case> cases = {
        {"as deep as the limit", {200, "application/json", nested(limit)}, json::parse(nested(limit))},
        {"a level deeper", {200, "application/json", nested(limit + 1)}, std::nullopt},
        {"after a byte-order mark", {200, "application/json", "\xEF\xBB\xBF" + nested(limit + 1)}, std::nullopt},
        {"an error value a level too deep", {422, "application/json", "{\"error\": " + nested(limit) + "}"},
         std::nullopt},
        {"brackets inside a text", {200, "application/json", "{\"name\": \"" + brackets + "\"}"},
         json{{"name", std::string(200, '[') + "\"" + std::string(200, '{')}}},
        {"a page's script", {200, "text/html", "<html><script>" + std::string(200, '{') + "</script></html>"},
         json::object()},
        {"as many values as the limit", {200, "application/json", zeros(client::MAX_ANSWER_VALUES - 1)},
         json::parse(zeros(client::MAX_ANSWER_VALUES - 1))},
        {"a value more", {200, "application/json", zeros(client::MAX_ANSWER_VALUES)}, std::nullopt, too_many},
        // Each object opens after a comma: counted twice, as a value and as a member's place.
        {"empty objects", {200, "application/json", "[" + objects(client::MAX_ANSWER_VALUES / 2) + "]"}, std::nullopt,
         too_many},
        {"commas inside texts", {200, "application/json", "[\"" + std::string(client::MAX_ANSWER_VALUES, ',') + "\"]"},
         json::array({std::string(client::MAX_ANSWER_VALUES, ',')})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_reply("/t", c.reply);
        if (c.body) {
            EXPECT_EQ(client::get("/t"), *c.body);
            continue;
        }
        try {
            client::get("/t");
            ADD_FAILURE() << "read";
        } catch (const client::ApiLimitError& e) {
            EXPECT_EQ(e.what(), c.refusal);
        }
    }
}

// A server that cuts a text by UTF-16 units escapes the half pair it leaves, and JSON's
// grammar allows that: such an escape reads as U+FFFD, as the raw bytes of half a pair do,
// instead of the whole answer counting as not JSON.
TEST_F(ClientTest, EscapeOfHalfASurrogatePairReadsAsTheReplacementCharacter) {
    const std::string FFFD = "\xEF\xBF\xBD";
    const std::string CHOCOLATE = "\xF0\x9F\x8D\xAB";  // U+1F36B
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("Chocolate \ud83c")", "Chocolate " + FFFD},
        {R"("\ud83c\u0041")", FFFD + "A"},
        {R"("\ud83cx")", FFFD + "x"},
        {R"("\udf6b first")", FFFD + " first"},
        {R"("\udf6b\ud83c")", FFFD + FFFD},
        {R"("\udf6b\udf6b")", FFFD + FFFD},
        {R"("\ud83c\ud83c")", FFFD + FFFD},
        {R"("\ud83c\ud83c\udf6b")", FFFD + CHOCOLATE},
        {R"("\ud83c\udf6b")", CHOCOLATE},
        {R"("\uD83C\uDF6B")", CHOCOLATE},
        {R"("\uD83c")", FFFD},
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
        {R"("\\ud83c")", "\\ud83c"},
        {R"("\\\ud83c")", "\\" + FFFD},
        {R"("\u00e9\ud7ff\ue000")", "\xC3\xA9\xED\x9F\xBF\xEE\x80\x80"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // Each text appears as a value and as a key, so both decoding paths are checked.
        server.set_reply("/t", {200, "application/json", "{\"name\": " + text + ", " + text + ": 1}"});
        const json body = client::get("/t");
        EXPECT_EQ(body.value("name", ""), expected);
        EXPECT_TRUE(body.contains(expected)) << "as a key";
    }
    // In an error's text too.
    server.set_reply("/t", {422, "application/json", R"({"error": "Chocolate \ud83c"})"});
    try {
        client::get("/t");
        ADD_FAILURE() << "no error";
    } catch (const client::ApiError& e) {
        EXPECT_EQ(e.message, "Chocolate " + FFFD);
    }
}

TEST_F(ClientTest, QueryStringIsFormEncodedInOrder) {
    server.set_reply("/t", {200, "application/json", "{}"});
    server.set_reply("/shop", {200, "application/json", "{}"});
    struct Case {
        std::string path;
        std::optional<client::Params> params;
        std::string target;
    };
    // A nullopt value is dropped and the rest keep their order. A space becomes '+', and '&', '=',
    // ':', '+' and '/' are percent-encoded, while "_.-~" stay as they are. Non-ASCII is encoded
    // byte by byte as UTF-8. A path that already has a query continues it with '&', and with no
    // remaining params no '?' is added.
    const std::vector<Case> cases = {
        {"/t", client::Params{{"since", "1970-01-01T00:00:00+00:00"}}, "/t?since=1970-01-01T00%3A00%3A00%2B00%3A00"},
        {"/t", client::Params{{"q", "a b&c=d"}, {"skip", std::nullopt}, {"name", "চা"}, {"k", "_.-~/"}},
         "/t?q=a+b%26c%3Dd&name=%E0%A6%9A%E0%A6%BE&k=_.-~%2F"},
        {"/t", std::nullopt, "/t"},
        {"/t", client::Params{{"since", std::nullopt}}, "/t"},
        {"/shop?branch=2", client::Params{{"since", "x"}}, "/shop?branch=2&since=x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        server.clear_requests();
        client::get(c.path, c.params);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests().front().target, c.target);
    }
}

TEST(JsonText, MatchesTheWireFormExactly) {
    struct Case {
        ordered_json value;
        std::string text;
    };
    // The wire form uses ", " and ": " separators and keeps members in insertion order. Floats
    // keep ".0" and write exponents with a sign and two digits, -0.0 keeps its sign, and large
    // integers stay exact. Non-ASCII is escaped, characters above the BMP as a pair. 0x01 is
    // escaped but 0x7f and '/' are not.
    const std::vector<Case> cases = {
        {ordered_json::object(), "{}"},
        {ordered_json::array(), "[]"},
        {{{"b", 1}, {"a", 2}}, "{\"b\": 1, \"a\": 2}"},  // members keep their order
        {ordered_json::array({1, 2.0, 0.1, 1e16, 1.5e-5, -0.0, 123456789012345678LL}),
         "[1, 2.0, 0.1, 1e+16, 1.5e-05, -0.0, 123456789012345678]"},
        {ordered_json::array({nullptr, true, false}), "[null, true, false]"},
        {"চা পাতা", "\"\\u099a\\u09be \\u09aa\\u09be\\u09a4\\u09be\""},
        {"৳", "\"\\u09f3\""},
        {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},  // above the BMP: a surrogate pair
        {"\"q\" \\ /\n\r\t\b\f\x01\x7f", "\"\\\"q\\\" \\\\ /\\n\\r\\t\\b\\f\\u0001\x7f\""},
        {{{"nested", {{"list", {1, {{"x", nullptr}}}}}}}, "{\"nested\": {\"list\": [1, {\"x\": null}]}}"},
    };
    for (const Case& c : cases) EXPECT_EQ(client::to_json_text(c.value), c.text);
    // Infinity has no JSON form, so to_json_text throws ValueError. post refuses the same body as
    // ApiOfflineError, as BodyWithoutAJsonFormIsRefusedBeforeSending shows.
    EXPECT_THROW(client::to_json_text({{"x", std::numeric_limits<double>::infinity()}}), app::ValueError);
}

}  // namespace
