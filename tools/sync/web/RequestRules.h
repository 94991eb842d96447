// What the web server answers to each request, decided from its header alone: the page,
// the levels stream, or a refusal with its status.
#ifndef HALVANE_SYNC_WEB_REQUEST_RULES_H
#define HALVANE_SYNC_WEB_REQUEST_RULES_H

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <string>
#include <vector>

namespace tools::sync::web {

namespace http = boost::beast::http;

// Limits on what a request may be: it carries no body, and a header past these is
// malformed.
constexpr std::size_t kMaxHeaderBytes = 8192;
constexpr std::size_t kMaxHeaderFields = 64;
// Streams served at once; page requests are not counted.
constexpr int kMaxStreams = 32;

struct ServeRules {
    int port = 0;
    // Listening on a loopback address: only a Host naming this machine's loopback is
    // served, so that a page of a name that resolves here (DNS rebinding) reads nothing.
    bool loopback = true;
    // Origins besides the server's own whose pages may open the stream (--web-origin).
    std::vector<std::string> origins;
};

enum class Route { Page, Stream, Refuse };

struct Verdict {
    Route route = Route::Refuse;
    http::status status = http::status::bad_request;  // for Refuse
    const char* why = "";                             // the refusal's text
};

Verdict Judge(const http::request_header<>& request, const ServeRules& rules);

}  // namespace tools::sync::web

#endif
