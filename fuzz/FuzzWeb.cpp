// Fuzz target: halvane-sync's web server as one client's connection sees it. The input
// is what the client sends (requests, and after an upgrade WebSocket frames), handed to
// the server's own request session over Beast's in-memory stream in pieces, with new
// updates published between them, then the client's close and the server's shut-down.
// It checks what must always hold:
// - whatever the server sends begins with an HTTP/1.1 (or, to 1.0, HTTP/1.0) status line;
// - no more streams are counted than kMaxStreams, and once everything has ended no
//   connection and no stream is left in the hub;
// - a refused request's status is one of those the server answers with.
// Crashes, leaks and undefined behaviour are the sanitizers' part.
//
// Input: byte 0 chooses the rules (bit 0: serving the network; bit 1: an origin
// allowed; bit 2: publish an update after each piece), byte 1 the size of the pieces
// (1 to 256), the rest the client's bytes.
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Hub.h"
#include "Sessions.h"

namespace {

namespace web = tools::sync::web;
namespace beast = boost::beast;

#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "check failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

constexpr int kPort = 8080;

web::LevelsUpdate Update(long seq) {
    web::LevelsUpdate update;
    update.seq = seq;
    update.seconds = 0.02 * static_cast<double>(seq);
    update.bands = {0, 0.5, 1};
    update.decibels = {-200, -6, 0};
    update.level = 0.5;
    update.beat = seq % 2 == 1;
    return update;
}

void Run(boost::asio::io_context& io, web::Hub& hub) {
    io.restart();
    io.poll();
    FUZZ_CHECK(hub.Streams() >= 0 && hub.Streams() <= web::kMaxStreams);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::uint8_t flags = data[0];
    const std::size_t piece = 1 + data[1];
    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

    web::ServeRules rules{kPort, (flags & 1) == 0, {}};
    if (flags & 2) rules.origins.push_back("http://studio.example:3000");
    web::Hub hub(rules, web::StreamOpening{{63, 1000, 16000}, "Monitor of \xFF device"});
    std::string answer;
    {
        boost::asio::io_context io;
        beast::test::stream server(io), client(io);
        server.connect(client);
        long seq = 0;
        hub.Fresh(Update(seq++));
        std::make_shared<web::RequestSession<beast::test::stream>>(std::move(server), hub)->Start();
        Run(io, hub);
        for (std::size_t at = 0; at < input.size(); at += piece) {
            // The server may have closed its end: the rest is not sent.
            beast::error_code closed;
            client.write_some(boost::asio::buffer(input.data() + at, std::min(piece, input.size() - at)),
                              closed);
            Run(io, hub);
            if (closed) break;
            if (flags & 4) {
                hub.Fresh(Update(seq++));
                Run(io, hub);
            }
        }
        client.close();
        Run(io, hub);
        hub.Shut();
        Run(io, hub);
        answer = std::string(client.str());
    }
    // The io_context gone, every handler and so every connection has ended.
    FUZZ_CHECK(hub.Connections() == 0);
    FUZZ_CHECK(hub.Streams() == 0);

    if (!answer.empty()) {
        FUZZ_CHECK(answer.compare(0, 9, "HTTP/1.1 ") == 0 || answer.compare(0, 9, "HTTP/1.0 ") == 0);
        const std::string status = answer.substr(9, 3);
        FUZZ_CHECK(status == "200" || status == "101" || status == "400" || status == "403" ||
                   status == "404" || status == "426" || status == "503");
    }
    return 0;
}
