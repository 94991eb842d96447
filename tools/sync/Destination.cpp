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
#include <net/if.h>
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
void CloseSocket(Socket socket) {
    closesocket(socket);
}
int LastSocketError() {
    return WSAGetLastError();
}
std::string ErrorText(int code) {
    return "socket error " + std::to_string(code);
}
// Failures that leave the socket as good as it was: a refusal of an earlier datagram
// (which Windows reports as a reset), a full send queue.
bool SocketStillGood(int code) {
    return code == WSAECONNRESET || code == WSAEWOULDBLOCK || code == WSAENOBUFS;
}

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
void CloseSocket(Socket socket) {
    close(socket);
}
int LastSocketError() {
    return errno;
}
std::string ErrorText(int code) {
    return std::strerror(code);
}
bool SocketStillGood(int code) {
    return code == ECONNREFUSED || code == EAGAIN || code == EWOULDBLOCK || code == ENOBUFS || code == EINTR;
}
bool StartSockets() {
    return true;
}
#endif

constexpr auto kLookupPeriod = std::chrono::seconds(1);
// How long a destination that failed must take every datagram to count as working again:
// a refusing one fails only every other datagram (each refusal answers the one before).
constexpr auto kRecoveryPeriod = std::chrono::seconds(2);

bool ParsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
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

namespace {

// Where a multicast socket's packets leave: the interface with the IPv4 address
// `outInterface`, or the one of that name.
bool ChooseInterface(Socket fd, int family, const std::string& outInterface, std::string& why) {
    in_addr address{};
    const bool isAddress = inet_pton(AF_INET, outInterface.c_str(), &address) == 1;
    if (family == AF_INET && isAddress) {
        if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&address), sizeof address) == 0)
            return true;
        why = "cannot send by the interface of " + outInterface + ": " + ErrorText(LastSocketError());
        return false;
    }
#ifdef _WIN32
    why = "the interface must be an IPv4 address for an IPv4 group: " + outInterface;
    return false;
#else
    const unsigned index = isAddress ? 0 : if_nametoindex(outInterface.c_str());
    if (index == 0) {
        why = isAddress ? "an IPv6 group leaves by an interface's name, not by the address " + outInterface
                        : "no interface named " + outInterface;
        return false;
    }
    int result = -1;
    if (family == AF_INET) {
        ip_mreqn request{};
        request.imr_ifindex = static_cast<int>(index);
        result = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request);
    } else {
        result = setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    }
    if (result == 0) return true;
    why = "cannot send by " + outInterface + ": " + ErrorText(LastSocketError());
    return false;
#endif
}

// A UDP socket for `address`, connected to it (a multicast group's out of `outInterface`,
// where it names one); kNoSocket with the reason in `why`.
Socket ConnectedSocket(const addrinfo& address, const std::string& outInterface, std::string& why) {
#ifdef _WIN32
    const Socket fd = socket(address.ai_family, SOCK_DGRAM, 0);
    u_long nonBlocking = 1;
    if (fd != kNoSocket) ioctlsocket(fd, FIONBIO, &nonBlocking);
#else
    const Socket fd = socket(address.ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
#endif
    if (fd == kNoSocket) {
        why = ErrorText(LastSocketError());
        return kNoSocket;
    }
    if (IsMulticast(address.ai_addr)) {
        const int hops = 1;
        if (address.ai_family == AF_INET) {
#ifdef _WIN32
            const DWORD ttl = 1;
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl), sizeof ttl);
#else
            const unsigned char ttl = 1;
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
#endif
        } else {
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, reinterpret_cast<const char*>(&hops),
                       sizeof hops);
        }
        // Before the connect, which fixes the route by it.
        if (!outInterface.empty() && !ChooseInterface(fd, address.ai_family, outInterface, why)) {
            CloseSocket(fd);
            return kNoSocket;
        }
    }
    // A UDP connect sends nothing: it fixes the peer (and the route) once.
    if (connect(fd, address.ai_addr, static_cast<socklen_t>(address.ai_addrlen)) != 0) {
        why = ErrorText(LastSocketError());
        CloseSocket(fd);
        return kNoSocket;
    }
    return fd;
}

}  // namespace

UdpSender::UdpSender(Destination destination, std::string outInterface)
    : destination_(std::move(destination)), outInterface_(std::move(outInterface)) {}

UdpSender::~UdpSender() {
    Close();
}

void UdpSender::Close() {
    // open_, and not the value of socket_, tells whether there is a socket to close, since 0 can
    // be a valid descriptor on POSIX.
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
    // The first of the name's addresses that has a route.
    Socket fd = kNoSocket;
    for (const addrinfo* address = found; address && fd == kNoSocket; address = address->ai_next)
        fd = ConnectedSocket(*address, outInterface_, why);
    freeaddrinfo(found);
    if (fd == kNoSocket) return false;
    socket_ = static_cast<std::uintptr_t>(fd);
    open_ = true;
    return true;
}

void UdpSender::Fail(const std::string& why, Clock::time_point now, std::string& report) {
    if (!failing_) report = "cannot send to " + destination_.Text() + ": " + why + "; trying again";
    failing_ = true;
    lastFailure_ = now;
}

bool UdpSender::Send(const std::uint8_t* data, std::size_t size, std::string& report) {
    const Clock::time_point now = Clock::now();
    if (!open_) {
        if (now < nextLookup_) return false;
        nextLookup_ = now + kLookupPeriod;
        std::string why;
        if (!Open(why)) {
            Fail(why, now, report);
            return false;
        }
    }
    // Never waits: a full send queue loses this packet, as a late one would be.
    const auto wrote = send(static_cast<Socket>(socket_), reinterpret_cast<const char*>(data),
                            static_cast<int>(size), kDontWait);
    if (wrote < 0) {
        const int code = LastSocketError();
        Fail(ErrorText(code), now, report);
        // Anything else (the network or this machine's address gone) may need a new
        // route: a new socket, once the lookup period allows.
        if (!SocketStillGood(code)) Close();
        return false;
    }
    ++sent_;
    if (failing_ && now - lastFailure_ >= kRecoveryPeriod) {
        report = "sending to " + destination_.Text() + " again";
        failing_ = false;
    }
    return true;
}

}  // namespace tools::sync
