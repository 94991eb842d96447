// What the web server's connections share, on its own thread: the rules they are served
// by, the newest update's messages, and every connection open, so that each stream is
// offered each update and everything closes when the sender ends.
#ifndef HALVANE_SYNC_WEB_HUB_H
#define HALVANE_SYNC_WEB_HUB_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "LevelsMessage.h"
#include "RequestRules.h"

namespace tools::sync::web {

// A connection as the hub sees it.
class Connection {
public:
    virtual ~Connection() = default;
    // A newer update is there: a stream sends it once it has sent the one before.
    virtual void Offer() = 0;
    // The server ends: a stream closes after the newest update, a page request now.
    virtual void Shut() = 0;
};

class Hub {
public:
    Hub(ServeRules rules, StreamOpening opening);

    const ServeRules& Rules() const { return rules_; }
    // Whether every address listened on is a loopback one; set before the server runs.
    void SetLoopback(bool loopback) { rules_.loopback = loopback; }
    bool Shutting() const { return shutting_; }

    // Connections register as they start and leave as they end; a stream counts
    // towards kMaxStreams from its upgrade on.
    void Join(const std::shared_ptr<Connection>& connection, bool stream);
    void Leave(const Connection* connection, bool stream);
    bool StreamsFull() const { return streams_.load() >= kMaxStreams; }
    int Streams() const { return streams_.load(); }
    std::size_t Connections() const { return connections_.size(); }

    // A new update: its message is made once, and every stream is offered it.
    void Fresh(const LevelsUpdate& update);
    // The newest update's number, or -1 before the first.
    long NewestSeq() const { return newest_.seq; }
    // The newest update's message; with `opening`, the first message of a stream.
    std::shared_ptr<const std::string> Message(bool opening);

    // The sender ends: no new connection is served, and every one is shut.
    void Shut();

private:
    struct Entry {
        const Connection* key;
        std::weak_ptr<Connection> connection;
    };
    template <class Action>
    void ForEach(Action action);

    ServeRules rules_;
    StreamOpening opening_;
    LevelsUpdate newest_;
    std::shared_ptr<const std::string> plain_, withOpening_;
    std::vector<Entry> connections_;
    std::atomic<int> streams_{0};  // read by the status line on the sender's thread
    bool shutting_ = false;
};

}  // namespace tools::sync::web

#endif
