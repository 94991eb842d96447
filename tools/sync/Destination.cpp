#include "Destination.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tools::sync {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kDontWait = 0;  // the socket itself is made non-blocking
void CloseSocket(Socket socket) { closesocket(socket); }
std::string LastSocketError() { return "socket error " + std::to_string(WSAGetLastError()); }

// Winsock is started once for the process, before the first socket.
bool StartSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr int kDontWait = MSG_DONTWAIT;
void CloseSocket(Socket socket) { close(socket); }
std::string LastSocketError() { return std::strerror(errno); }
bool StartSockets() { return true; }
#endif

constexpr auto kLookupPeriod = std::chrono::seconds(1);

bool ParsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

// A host name (RFC 1123 labels) or an IPv4 address in dotted form.
bool PlainHost(const std::string& host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
    return host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
           std::string::npos;
}

// No top-level domain begins with a digit, so a host whose last label does is meant as
// a number. The C library's resolver would also take the legacy forms (1.2.3 for
// 1.2.0.3, 10.1, 0x7f.1, 2130706433) as addresses; only four decimal parts are one here.
bool MeantAsNumber(const std::string& host) {
    std::string::size_type end = host.size();
    if (end > 0 && host[end - 1] == '.') --end;  // a name's root, as in "wled.local."
    const std::string::size_type dot = host.rfind('.', end == 0 ? 0 : end - 1);
    const std::string::size_type last = dot == std::string::npos ? 0 : dot + 1;
    return last < end && host[last] >= '0' && host[last] <= '9';
}

bool DottedQuad(const std::string& host) {
    in_addr parsed{};
    return inet_pton(AF_INET, host.c_str(), &parsed) == 1;
}

bool IsMulticast(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 28) == 0xE;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        return v6->sin6_addr.s6_addr[0] == 0xFF;
    }
    return false;
}

}  // namespace

std::string Destination::Text() const {
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

bool ParseDestination(const std::string& text, bool needPort, int defaultPort, Destination& destination,
                      std::string& error) {
    std::string host, port;
    bool hasPort = false;
    if (!text.empty() && text[0] == '[') {
        const std::string::size_type close = text.find(']');
        if (close == std::string::npos) {
            error = "no closing ']' in '" + text + "'";
            return false;
        }
        host = text.substr(1, close - 1);
        in6_addr parsed{};
        if (inet_pton(AF_INET6, host.c_str(), &parsed) != 1) {
            error = "not an IPv6 address: '" + host + "'";
            return false;
        }
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                error = "unexpected '" + rest + "' after the address in '" + text + "'";
                return false;
            }
            port = rest.substr(1);
            hasPort = true;
        }
    } else {
        const std::string::size_type colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            error = "an IPv6 address goes in brackets, as [" + text + "]:PORT";
            return false;
        }
        host = text.substr(0, colon);
        if (colon != std::string::npos) {
            port = text.substr(colon + 1);
            hasPort = true;
        }
        if (!PlainHost(host)) {
            error = "not a host name or address: '" + host + "'";
            return false;
        }
        if (MeantAsNumber(host) && !DottedQuad(host)) {
            error = "not an IPv4 address of four numbers 0 to 255, as 192.168.1.40: '" + host + "'";
            return false;
        }
    }
    int number = defaultPort;
    if (hasPort && !ParsePort(port, number)) {
        error = "not a port (1 to 65535): '" + port + "'";
        return false;
    }
    if (!hasPort && needPort) {
        error = "no port in '" + text + "' (HOST:PORT)";
        return false;
    }
    destination.host = host;
    destination.port = number;
    return true;
}

UdpSender::UdpSender(Destination destination) : destination_(std::move(destination)) {}

UdpSender::~UdpSender() { Close(); }

void UdpSender::Close() {
    if (open_) CloseSocket(static_cast<Socket>(socket_));
    open_ = false;
}

bool UdpSender::Open(std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    if (!StartSockets()) {
        why = "the system's sockets cannot start";
        return false;
    }
    addrinfo* found = nullptr;
    const std::string port = std::to_string(destination_.port);
    const int status = getaddrinfo(destination_.host.c_str(), port.c_str(), &hints, &found);
    if (status != 0 || !found) {
        why = status != 0 ? gai_strerror(status) : "no address";
        return false;
    }
#ifdef _WIN32
    const Socket fd = socket(found->ai_family, SOCK_DGRAM, 0);
    u_long nonBlocking = 1;
    if (fd != kNoSocket) ioctlsocket(fd, FIONBIO, &nonBlocking);
#else
    const Socket fd = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
#endif
    if (fd == kNoSocket) {
        why = LastSocketError();
        freeaddrinfo(found);
        return false;
    }
    if (IsMulticast(found->ai_addr)) {
        const int hops = 1;
        if (found->ai_family == AF_INET) {
#ifdef _WIN32
            const DWORD ttl = 1;
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl), sizeof ttl);
#else
            const unsigned char ttl = 1;
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
#endif
        } else {
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, reinterpret_cast<const char*>(&hops), sizeof hops);
        }
    }
    std::memcpy(address_, found->ai_addr, found->ai_addrlen);
    addressSize_ = static_cast<unsigned>(found->ai_addrlen);
    socket_ = static_cast<std::uintptr_t>(fd);
    open_ = true;
    freeaddrinfo(found);
    return true;
}

bool UdpSender::Send(const std::uint8_t* data, std::size_t size, std::string& report) {
    std::string why;
    if (!open_) {
        const Clock::time_point now = Clock::now();
        if (now < nextLookup_) return false;
        nextLookup_ = now + kLookupPeriod;
        if (!Open(why)) {
            if (!failing_) report = "cannot send to " + destination_.Text() + ": " + why + "; trying again";
            failing_ = true;
            return false;
        }
    }
    // Never waits: a full send queue loses this packet, as a late one would be.
    const auto wrote = sendto(static_cast<Socket>(socket_), reinterpret_cast<const char*>(data),
                              static_cast<int>(size), kDontWait, reinterpret_cast<const sockaddr*>(address_),
                              static_cast<socklen_t>(addressSize_));
    if (wrote < 0) {
        if (!failing_)
            report = "cannot send to " + destination_.Text() + ": " + LastSocketError() + "; trying again";
        failing_ = true;
        return false;
    }
    if (failing_) report = "sending to " + destination_.Text() + " again";
    failing_ = false;
    ++sent_;
    return true;
}

}  // namespace tools::sync
