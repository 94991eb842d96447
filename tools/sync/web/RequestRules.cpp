#include "RequestRules.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace tools::sync::web {

namespace {

bool SameText(boost::beast::string_view a, boost::beast::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The names of this machine's loopback that a browser puts in Host, with the port
// (and without it on port 80, where browsers leave it out).
bool LoopbackHost(boost::beast::string_view host, int port) {
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        const std::string plain = name;
        if (SameText(host, plain + ":" + std::to_string(port))) return true;
        if (port == 80 && SameText(host, plain)) return true;
    }
    return false;
}

bool AllowedOrigin(boost::beast::string_view origin, boost::beast::string_view host,
                   const ServeRules& rules) {
    for (const std::string& allowed : rules.origins)
        if (SameText(origin, allowed)) return true;
    // The page this server serves, under the name the request came by; on loopback,
    // under any of the loopback's names.
    if (!host.empty() && SameText(origin, "http://" + std::string(host))) return true;
    if (rules.loopback) {
        const boost::beast::string_view prefix = "http://";
        if (origin.size() > prefix.size() && SameText(origin.substr(0, prefix.size()), prefix) &&
            LoopbackHost(origin.substr(prefix.size()), rules.port))
            return true;
    }
    return false;
}

Verdict Refuse(http::status status, const char* why) {
    return {Route::Refuse, status, why};
}

}  // namespace

Verdict Judge(const http::request_header<>& request, const ServeRules& rules) {
    std::size_t fields = 0;
    for (auto it = request.begin(); it != request.end(); ++it)
        if (++fields > kMaxHeaderFields) return Refuse(http::status::bad_request, "too many header fields");
    if (request.version() != 11 && request.version() != 10)
        return Refuse(http::status::bad_request, "unsupported HTTP version");

    const auto host = request[http::field::host];
    if (request.count(http::field::host) > 1) return Refuse(http::status::bad_request, "more than one Host");
    if (rules.loopback && !LoopbackHost(host, rules.port))
        return Refuse(http::status::forbidden, "this server answers only to 127.0.0.1, [::1] and localhost");

    if (request.method() != http::verb::get) return Refuse(http::status::bad_request, "only GET is served");

    const boost::beast::string_view target = request.target();
    const boost::beast::string_view path = target.substr(0, target.find('?'));
    if (path == "/") return {Route::Page, http::status::ok, ""};
    if (path != "/levels") return Refuse(http::status::not_found, "not found");

    if (!boost::beast::websocket::is_upgrade(request))
        return Refuse(http::status::bad_request, "/levels is a WebSocket stream");
    // A page of another origin may not read the levels; a client with no Origin (a
    // script, not a browser) may.
    if (request.count(http::field::origin) > 1)
        return Refuse(http::status::bad_request, "more than one Origin");
    if (request.count(http::field::origin) == 1 && !AllowedOrigin(request[http::field::origin], host, rules))
        return Refuse(http::status::forbidden, "pages of this origin may not read the levels");
    return {Route::Stream, http::status::ok, ""};
}

}  // namespace tools::sync::web
