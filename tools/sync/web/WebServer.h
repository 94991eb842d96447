// halvane-sync's web server: the page at / and the levels stream at /levels, served on
// a thread of its own so that no client ever holds up the sender. The sender hands it
// each update through one slot that holds only the newest.
#ifndef HALVANE_SYNC_WEB_SERVER_H
#define HALVANE_SYNC_WEB_SERVER_H

#include <memory>
#include <string>
#include <vector>

#include "Destination.h"
#include "LevelsMessage.h"

namespace tools::sync::web {

struct WebSettings {
    Destination at;                    // where to listen
    std::vector<std::string> origins;  // --web-origin
    StreamOpening opening;             // the layout and the device, for each stream's first message
};

class WebServer {
public:
    explicit WebServer(WebSettings settings);
    // Each stream gets the newest update and a close; at most a second is waited for.
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens, and starts the server's thread. On failure returns false and says why.
    bool Start(std::string& error);

    // The next update, for every stream. Copies it and returns at once.
    void Publish(const LevelsUpdate& update);

    // For the status line: "web http://HOST:PORT/ N streams", and that the network is
    // served where it is.
    std::string Summary() const;
    // The page's address, and whether other machines can reach it.
    std::string Address() const;
    bool ServesNetwork() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tools::sync::web

#endif
