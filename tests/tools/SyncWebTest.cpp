// halvane-sync's web parts: --web and --web-origin, the levels stream's messages, and the
// rules each request is answered by (the server itself is tested in Chromium, tests/tools/web).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "RequestRules.h"
#include "SyncOptions.h"
#include "web/LevelsMessage.h"
#include "web/WebOptions.h"

namespace {

namespace web = tools::sync::web;
namespace http = boost::beast::http;

// Each list starts at the first option, since no program name precedes it. The vector comes by
// value because `data()` then yields a mutable pointer array, which a row of a const table could
// not give.
bool Parse(std::vector<const char*> args, tools::sync::Options& options, std::string& error) {
    return tools::sync::ParseOptions(static_cast<int>(args.size()), args.data(), "", options, error);
}

TEST(SyncWebOptions, ServesThisMachineUnlessAHostIsGiven) {
    const struct {
        const char* value;
        const char* at;
    } cases[] = {{"8080", "127.0.0.1:8080"},
                 {"0.0.0.0:8080", "0.0.0.0:8080"},
                 {"[::1]:9", "[::1]:9"},
                 {"localhost:65535", "localhost:65535"}};
    for (const auto& c : cases) {
        // Fresh options for each row, so a flag or address set by one row cannot make the next one
        // pass.
        tools::sync::Options options;
        std::string error;
        // --web alone is something to send.
        ASSERT_TRUE(Parse({"--web", c.value}, options, error)) << c.value << ": " << error;
        // The other two outputs must stay off: `--web` switches on only itself.
        EXPECT_TRUE(options.web && !options.wled && !options.osc);
        EXPECT_EQ(options.webAt.Text(), c.at);
    }
    tools::sync::Options options;
    std::string error;
    // Both spellings of an option are mixed here, the value as the next argument and the value
    // after "=".
    ASSERT_TRUE(
        Parse({"--wled", "--web=8080", "--web-origin", "HTTP://Example.COM:8000", "--web-origin=null"},
              options, error))
        << error;
    EXPECT_EQ(options.webOrigins, (std::vector<std::string>{"http://example.com:8000", "null"}));
}

// Ports run from 1 to 65535, so 0 and 70000 both fail. "::1:80" is refused because nothing shows
// where the address ends and the port begins. An origin is a scheme, a host and perhaps a port: a
// missing scheme, a path or an empty value each fail.
TEST(SyncWebOptions, RejectsBadAddressesAndOrigins) {
    const struct {
        std::vector<const char*> args;
        const char* why;
    } cases[] = {{{"--web"}, "--web needs a value"},
                 {{"--web", "0"}, "--web: not a port"},
                 {{"--web", "70000"}, "--web: not a port"},
                 {{"--web", "localhost"}, "--web: no port"},
                 {{"--web", "::1:80"}, "--web: an IPv6 address goes in brackets"},
                 {{"--web", "80", "--web-origin", "example.com"}, "--web-origin: not an origin"},
                 {{"--web", "80", "--web-origin", "http://example.com/page"}, "--web-origin: not an origin"},
                 {{"--web", "80", "--web-origin", "://x"}, "--web-origin: not an origin"},
                 {{"--web", "80", "--web-origin", ""}, "--web-origin: not an origin"}};
    for (const auto& c : cases) {
        tools::sync::Options options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, options, error)) << c.args.back();
        // Only a part of the message is compared, so text may follow the reason, but the option's
        // name must stand directly before it.
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

TEST(LevelsMessage, HoldsEveryFieldAndTheOpeningOnlyWhenAsked) {
    web::LevelsUpdate update;
    update.seq = 41;
    // Times are written to three decimals: 12.3456 becomes 12.346.
    update.seconds = 12.3456;
    update.bands = {0, 0.5, 1};
    // Decibels keep at most one decimal and drop a trailing zero, so -6.04 is written as -6, not
    // -6.0 or -6.04.
    update.decibels = {-200, -6.04, 0};
    update.level = 0.25;
    update.beat = true;
    EXPECT_EQ(web::LevelsMessage(update, nullptr),
              R"({"seq":41,"t":12.346,"bands":[0,0.5,1],"dbfs":[-200,-6,0],"level":0.25,"beat":1,"lost":0})");
    // A non-null opening adds the centres and the device's name after the usual fields; with a
    // null one both keys are absent, not empty. The quotes in this name show that it is escaped on
    // its way into the message.
    const web::StreamOpening opening{{63, 1000, 16000}, "Monitor of \"Built-in\""};
    update.beat = false;
    update.lost = true;
    EXPECT_EQ(web::LevelsMessage(update, &opening),
              R"({"seq":41,"t":12.346,"bands":[0,0.5,1],"dbfs":[-200,-6,0],"level":0.25,"beat":0,"lost":1,)"
              R"("centres":[63,1000,16000],"device":"Monitor of \"Built-in\""})");
}

// JSON has no NaN or infinities: each is written as the nearest end of its field's range.
TEST(LevelsMessage, WritesValuesThatAreNotFiniteWithinTheirRange) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    web::LevelsUpdate update;
    // NaN has no nearest end and goes to the low one, 0 here and -200 for decibels. A finite value
    // out of range is clamped too, 2 to 1, and negative zero loses its sign instead of being
    // written as "-0".
    update.bands = {nan, inf, -inf, 2, -0.0};
    update.decibels = {-inf, nan, inf};
    update.level = nan;
    EXPECT_EQ(web::LevelsMessage(update, nullptr),
              R"({"seq":0,"t":0,"bands":[0,1,0,1,0],"dbfs":[-200,-200,200],"level":0,"beat":0,"lost":0})");
}

TEST(LevelsMessage, DeviceNamesBecomeValidUtf8JsonStrings) {
    const struct {
        // A `std::string` rather than a C string, because one row holds a NUL in the middle of its
        // text and needs an explicit length of 12 to keep it.
        std::string text;
        std::string json;
    } cases[] = {{"plain", "\"plain\""},
                 {"a\\b\"c", "\"a\\\\b\\\"c\""},
                 {std::string("tab\tnew\nnul\0", 12) + "\x7f", "\"tab\\u0009new\\u000anul\\u0000\\u007f\""},
                 {"Lautsprecher \xC3\xBC \xE2\x82\xAC \xF0\x9F\x8E\xB5",
                  "\"Lautsprecher \xC3\xBC \xE2\x82\xAC \xF0\x9F\x8E\xB5\""},
                 // Windows' code page 1252 "ü", a lone continuation, overlong forms of '/'
                 // in two and three bytes, a surrogate, past U+10FFFF, a sequence cut
                 // short at the end.
                 {"\xFC|\x80|\xC0\xAF|\xE0\x80\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xE2\x82",
                  "\"\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
                  "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
                  "\xEF\xBF\xBD\xEF\xBF\xBD\""}};
    for (const auto& c : cases) EXPECT_EQ(web::JsonString(c.text), c.json) << c.text;
}

// `version` is ten times the major number plus the minor one, so 11 is HTTP/1.1 and 9 is HTTP/0.9.
http::request_header<> Request(const char* target, std::vector<std::pair<http::field, const char*>> fields,
                               http::verb verb = http::verb::get, unsigned version = 11) {
    http::request_header<> request;
    request.method(verb);
    request.target(target);
    request.version(version);
    // `insert` keeps fields of the same name side by side, where `set` would replace the earlier
    // one; the row with two Hosts depends on it.
    for (const auto& [name, value] : fields) request.insert(name, value);
    return request;
}

TEST(RequestRules, AnswerOnlyThePageAndTheStreamToThoseAllowed) {
    using F = http::field;
    // Under these rules Host must be a loopback name with the served port, in any letter case. The
    // stream also takes an Origin that is a loopback name on that port, or one from the list.
    const web::ServeRules loopback{8080, true, {"http://studio.example:3000"}};
    const web::ServeRules network{8080, false, {}};
    // Browsers leave the port out of Host when it is the scheme's default, so a bare "localhost"
    // means port 80. It is accepted here and refused under the rules for 8080.
    const web::ServeRules loopback80{80, true, {}};
    const std::vector<std::pair<F, const char*>> upgrade = {{F::connection, "Upgrade"},
                                                            {F::upgrade, "websocket"}};
    // Adds the two WebSocket upgrade fields to a row's own. Without them a request for /levels is
    // refused as a bad request, whatever its Host.
    const auto with = [&](std::vector<std::pair<F, const char*>> more) {
        more.insert(more.end(), upgrade.begin(), upgrade.end());
        return more;
    };
    const struct {
        const char* what;
        http::request_header<> request;
        // A reference, so the rules have to be declared before the table and outlive it.
        const web::ServeRules& rules;
        web::Route route;
        http::status status;
    } cases[] = {
        {"the page", Request("/", {{F::host, "127.0.0.1:8080"}}), loopback, web::Route::Page,
         http::status::ok},
        {"the page, transparent", Request("/?transparent", {{F::host, "LOCALHOST:8080"}}), loopback,
         web::Route::Page, http::status::ok},
        {"by [::1], HTTP/1.0", Request("/", {{F::host, "[::1]:8080"}}, http::verb::get, 10), loopback,
         web::Route::Page, http::status::ok},
        {"a rebound name", Request("/", {{F::host, "attacker.example:8080"}}), loopback, web::Route::Refuse,
         http::status::forbidden},
        {"another port", Request("/", {{F::host, "127.0.0.1:8081"}}), loopback, web::Route::Refuse,
         http::status::forbidden},
        {"no port", Request("/", {{F::host, "localhost"}}), loopback, web::Route::Refuse,
         http::status::forbidden},
        {"no port on port 80, as browsers send it", Request("/", {{F::host, "localhost"}}), loopback80,
         web::Route::Page, http::status::ok},
        {"no Host", Request("/", {}), loopback, web::Route::Refuse, http::status::forbidden},
        {"two Hosts", Request("/", {{F::host, "127.0.0.1:8080"}, {F::host, "127.0.0.1:8080"}}), loopback,
         web::Route::Refuse, http::status::bad_request},
        {"any Host on the network", Request("/", {{F::host, "my-pc.lan:8080"}}), network, web::Route::Page,
         http::status::ok},
        {"HTTP/0.9", Request("/", {{F::host, "127.0.0.1:8080"}}, http::verb::get, 9), loopback,
         web::Route::Refuse, http::status::bad_request},
        {"HEAD", Request("/", {{F::host, "127.0.0.1:8080"}}, http::verb::head), loopback, web::Route::Refuse,
         http::status::bad_request},
        {"a file", Request("/index.html", {{F::host, "127.0.0.1:8080"}}), loopback, web::Route::Refuse,
         http::status::not_found},
        {"absolute form", Request("http://127.0.0.1:8080/", {{F::host, "127.0.0.1:8080"}}), loopback,
         web::Route::Refuse, http::status::not_found},
        {"the stream, no upgrade", Request("/levels", {{F::host, "127.0.0.1:8080"}}), loopback,
         web::Route::Refuse, http::status::bad_request},
        {"the stream, a script", Request("/levels", with({{F::host, "127.0.0.1:8080"}})), loopback,
         web::Route::Stream, http::status::ok},
        {"the stream, its page",
         Request("/levels", with({{F::host, "127.0.0.1:8080"}, {F::origin, "http://127.0.0.1:8080"}})),
         loopback, web::Route::Stream, http::status::ok},
        {"the stream, its page by another loopback name",
         Request("/levels", with({{F::host, "127.0.0.1:8080"}, {F::origin, "http://localhost:8080"}})),
         loopback, web::Route::Stream, http::status::ok},
        {"the stream, another port's page",
         Request("/levels", with({{F::host, "127.0.0.1:8080"}, {F::origin, "http://127.0.0.1:3000"}})),
         loopback, web::Route::Refuse, http::status::forbidden},
        {"the stream, an origin allowed",
         Request("/levels", with({{F::host, "127.0.0.1:8080"}, {F::origin, "http://Studio.example:3000"}})),
         loopback, web::Route::Stream, http::status::ok},
        {"the stream, a site's page",
         Request("/levels", with({{F::host, "127.0.0.1:8080"}, {F::origin, "https://attacker.example"}})),
         loopback, web::Route::Refuse, http::status::forbidden},
        {"the stream, a file's page",
         Request("/levels", with({{F::host, "127.0.0.1:8080"}, {F::origin, "null"}})), loopback,
         web::Route::Refuse, http::status::forbidden},
        {"the stream on the network, its page",
         Request("/levels", with({{F::host, "my-pc.lan:8080"}, {F::origin, "http://my-pc.lan:8080"}})),
         network, web::Route::Stream, http::status::ok},
        {"the stream on the network, another page",
         Request("/levels", with({{F::host, "my-pc.lan:8080"}, {F::origin, "http://127.0.0.1:8080"}})),
         network, web::Route::Refuse, http::status::forbidden},
    };
    for (const auto& c : cases) {
        // The status tells which kind of rule refused: 403 for a Host or Origin that is not
        // allowed, 404 for a target other than the page or the stream, 400 for a request of the
        // wrong form. A missing Host counts as the first kind, a doubled one as the last.
        const web::Verdict verdict = web::Judge(c.request, c.rules);
        EXPECT_EQ(verdict.route, c.route) << c.what;
        // The status is compared for refusals only; the `ok` in the other rows is not checked.
        if (c.route == web::Route::Refuse) {
            EXPECT_EQ(verdict.status, c.status) << c.what;
        }
    }
    // Header fields past the limit.
    auto crowded = Request("/", {{F::host, "127.0.0.1:8080"}});
    // With Host already present, this makes one field more than `kMaxHeaderFields`. Everything
    // else matches the first row of the table, which gets the page, so only the number of fields
    // can cause the refusal.
    for (std::size_t i = 0; i < web::kMaxHeaderFields; ++i) crowded.insert("X-Field", "1");
    EXPECT_EQ(web::Judge(crowded, loopback).route, web::Route::Refuse);
}

}  // namespace
