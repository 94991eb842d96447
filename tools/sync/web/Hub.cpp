/*
 * Holds the newest update and a list of open connections, and signals them when there is something
 * to send or the end has come. Fresh makes the plain message once for all; the one with the
 * opening is made on first demand and then shared until the next update. Entries are weak, so the
 * list keeps no connection alive.
 */
#include "Hub.h"

#include <algorithm>

namespace tools::sync::web {

Hub::Hub(ServeRules rules, StreamOpening opening) : rules_(std::move(rules)), opening_(std::move(opening)) {
    // Marks that no update has come yet; until then Message returns null with or without the
    // opening.
    newest_.seq = -1;
}

void Hub::Join(const std::shared_ptr<Connection>& connection, bool stream) {
    connections_.push_back({connection.get(), connection});
    if (stream) ++streams_;
}

void Hub::Leave(const Connection* connection, bool stream) {
    const auto gone = std::remove_if(connections_.begin(), connections_.end(),
                                     [&](const Entry& entry) { return entry.key == connection; });
    // An unknown or repeated leave stops here, so streams_ is not lowered twice.
    if (gone == connections_.end()) return;
    connections_.erase(gone, connections_.end());
    if (stream) --streams_;
}

template <class Action>
void Hub::ForEach(Action action) {
    // A copy: an action may end a connection, which leaves the list.
    std::vector<std::shared_ptr<Connection>> open;
    open.reserve(connections_.size());
    for (const Entry& entry : connections_)
        if (auto connection = entry.connection.lock()) open.push_back(std::move(connection));
    for (const auto& connection : open) action(*connection);
}

void Hub::Fresh(const LevelsUpdate& update) {
    newest_ = update;
    plain_ = std::make_shared<const std::string>(LevelsMessage(newest_, nullptr));
    // Dropped before the offers, so an opening requested during them is built from this update.
    withOpening_.reset();
    ForEach([](Connection& connection) { connection.Offer(); });
}

std::shared_ptr<const std::string> Hub::Message(bool opening) {
    if (!opening) return plain_;
    if (!withOpening_ && newest_.seq >= 0)
        withOpening_ = std::make_shared<const std::string>(LevelsMessage(newest_, &opening_));
    return withOpening_;
}

void Hub::Shut() {
    shutting_ = true;
    ForEach([](Connection& connection) { connection.Shut(); });
}

}  // namespace tools::sync::web
