// Where the sender sends, and the socket that sends there.
#ifndef HALVANE_SYNC_DESTINATION_H
#define HALVANE_SYNC_DESTINATION_H

#include <chrono>
#include <cstdint>
#include <string>

namespace tools::sync {

struct Destination {
    std::string host;  // a name, an IPv4 address, or an IPv6 address (without its brackets)
    int port = 0;

    // As the user wrote it, with brackets around an IPv6 address.
    std::string Text() const;
};

// Reads HOST[:PORT] (with `needPort`, HOST:PORT): HOST is a name, an IPv4 address or an
// IPv6 address in brackets; PORT 1 to 65535. Without a port, `destination.port` becomes
// `defaultPort`. On failure returns false and says why in `error`.
bool ParseDestination(const std::string& text, bool needPort, int defaultPort, Destination& destination,
                      std::string& error);

// A UDP socket that only sends, connected to its one destination: nothing from anyone
// else queues in it, and it is no listening socket. The name is looked up when first
// needed and, while that or the connection fails, again at most once a second. A
// failure (a refusal among them: the destination's "port unreachable" for an earlier
// datagram) is reported once when it begins, and once when the destination has taken
// every datagram for two seconds; it never stops the program. Multicast groups are sent
// to with a TTL (hop limit) of 1, so nothing leaves the local network, and out of the
// interface `interface` names where it names one: an IPv4 address of this machine, or
// (on Linux) an interface's name.
class UdpSender {
public:
    using Clock = std::chrono::steady_clock;

    explicit UdpSender(Destination destination, std::string outInterface = std::string());
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // Sends one datagram; true when it went out. When the destination stops or starts
    // working, `report` gets one line saying so. Never waits.
    bool Send(const std::uint8_t* data, std::size_t size, std::string& report);

    const Destination& Where() const { return destination_; }
    long Sent() const { return sent_; }

private:
    bool Open(std::string& why);
    void Close();
    void Fail(const std::string& why, Clock::time_point now, std::string& report);

    Destination destination_;
    std::string outInterface_;
    std::uintptr_t socket_ = 0;  // the platform's socket, while open_
    bool open_ = false;
    Clock::time_point nextLookup_{};
    bool failing_ = false;
    Clock::time_point lastFailure_{};
    long sent_ = 0;
};

}  // namespace tools::sync

#endif
