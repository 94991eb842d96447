/*
 * Accepts connections on one thread that runs an io_context, starts a RequestSession for each up
 * to a limit, and feeds the hub with updates. Publish leaves an update in the slot on the caller's
 * thread and posts Delivered, which takes it on the server's thread and hands it to the hub.
 * Publish does nothing before Start has succeeded. The destructor posts the shutdown to the same
 * thread and joins it, so acceptors and timers are touched only there while the loop runs.
 */
#include "WebServer.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "Hub.h"
#include "Sessions.h"

namespace tools::sync::web {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Connections at once beyond which a new one is closed at once: streams are limited to
// kMaxStreams, and page requests end within kRequestTime, so only a flood reaches it.
constexpr std::size_t kMaxConnections = 256;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr auto kShutTime = std::chrono::seconds(1);

// The newest update, handed from the sender's thread to the server's: a new one takes
// the place of one not taken yet, so nothing queues.
class NewestSlot {
public:
    void Put(const LevelsUpdate& update) {
        const std::lock_guard<std::mutex> lock(mutex_);
        Copy(update, value_);
        fresh_ = true;
    }
    bool Take(LevelsUpdate& out) {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Nothing new since the last Take: `out` is left as it was, and the hub is not told of the
        // same update twice.
        if (!fresh_) return false;
        Copy(value_, out);
        fresh_ = false;
        return true;
    }

private:
    // Into vectors that keep their storage: no allocation once the sizes are known.
    static void Copy(const LevelsUpdate& from, LevelsUpdate& to) {
        to.seq = from.seq;
        to.seconds = from.seconds;
        to.bands.assign(from.bands.begin(), from.bands.end());
        to.decibels.assign(from.decibels.begin(), from.decibels.end());
        to.level = from.level;
        to.beat = from.beat;
        to.lost = from.lost;
    }

    std::mutex mutex_;
    LevelsUpdate value_;
    bool fresh_ = false;
};

}  // namespace

struct WebServer::Impl {
    explicit Impl(WebSettings settings)
        : at(std::move(settings.at)),
          hub(ServeRules{at.port, true, std::move(settings.origins)}, std::move(settings.opening)),
          retry(io),
          deadline(io) {}

    // Each handler starts the next accept by calling this again, so a return without that call
    // ends the loop. The acceptor is held by reference: the vector must not grow once the loops
    // have begun.
    void Accept(tcp::acceptor& acceptor) {
        acceptor.async_accept([this, &acceptor](beast::error_code error, tcp::socket socket) {
            if (hub.Shutting()) return;
            if (error) {
                // Out of descriptors, say: try again shortly rather than spin.
                if (error == net::error::operation_aborted) return;
                retry.expires_after(kAcceptRetry);
                retry.async_wait([this, &acceptor](beast::error_code waited) {
                    if (!waited) Accept(acceptor);
                });
                return;
            }
            // With 255 connections one more gets a session; with 256 the socket closes as the
            // handler's parameter is destroyed, and accepting goes on.
            if (hub.Connections() < kMaxConnections) {
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                std::make_shared<RequestSession<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), hub)
                    ->Start();
            }
            Accept(acceptor);
        });
    }

    void Delivered() {
        // Cleared before the take: an update put after this posts another call, which at worst
        // finds the slot empty. Cleared after it, an update put in between would find the flag
        // set, post nothing and wait for the next one.
        notified.store(false);
        if (slot.Take(taken)) hub.Fresh(taken);
    }

    // Declared before the hub, whose initialiser reads at.port: members are built in the order
    // they are declared.
    Destination at;
    // The hub outlives the io_context, whose pending handlers hold the connections.
    Hub hub;
    net::io_context io{1};
    std::vector<tcp::acceptor> acceptors;
    net::steady_timer retry, deadline;
    NewestSlot slot;
    LevelsUpdate taken;
    std::atomic<bool> notified{false};
    bool loopback = true;
    std::thread thread;
};

WebServer::WebServer(WebSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

WebServer::~WebServer() {
    if (!impl_->thread.joinable()) return;
    net::post(impl_->io, [impl = impl_.get()] {
        for (tcp::acceptor& acceptor : impl->acceptors) {
            beast::error_code ignored;
            acceptor.close(ignored);
        }
        impl->retry.cancel();
        // An update still in the slot goes to the hub before Shut, so that the streams' last
        // message is the newest one.
        impl->Delivered();
        impl->hub.Shut();
        impl->deadline.expires_after(kShutTime);
        impl->deadline.async_wait([impl](beast::error_code error) {
            // Ends run() even if a client has not taken its close by then; without it the join
            // below could wait on that client.
            if (!error) impl->io.stop();
        });
    });
    impl_->thread.join();
}

bool WebServer::Start(std::string& error) {
    Impl& impl = *impl_;
    beast::error_code failure;
    tcp::resolver resolver(impl.io);
    const auto found = resolver.resolve(impl.at.host, std::to_string(impl.at.port),
                                        tcp::resolver::passive | tcp::resolver::numeric_service, failure);
    if (failure) {
        error = "--web: cannot find " + impl.at.host + ": " + failure.message();
        return false;
    }
    for (const auto& entry : found) {
        const tcp::endpoint endpoint = entry.endpoint();
        bool seen = false;
        // A resolver may give the same endpoint twice, and listening on it a second time could
        // fail and take the whole start with it.
        for (const tcp::acceptor& acceptor : impl.acceptors)
            seen = seen || acceptor.local_endpoint() == endpoint;
        if (seen) continue;
        tcp::acceptor acceptor(impl.io);
        acceptor.open(endpoint.protocol(), failure);
        if (failure) break;
#ifdef _WIN32
        // On Windows a reused address could be taken by another program as well.
        acceptor.set_option(net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true),
                            failure);
#else
        // A restarted sender listens again at once, though old connections linger.
        acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
#endif
        if (!failure) acceptor.bind(endpoint, failure);
        if (!failure) acceptor.listen(net::socket_base::max_listen_connections, failure);
        // One address that fails refuses them all: `failure` outlives the loop, and the acceptors
        // already opened are cleared below.
        if (failure) break;
        impl.loopback = impl.loopback && endpoint.address().is_loopback();
        impl.acceptors.push_back(std::move(acceptor));
    }
    if (failure || impl.acceptors.empty()) {
        error = "--web: cannot listen on " + impl.at.Text() + ": " +
                (failure ? failure.message() : std::string("no address"));
        impl.acceptors.clear();
        return false;
    }
    // The hub's rules began with loopback true, before the addresses were known. The answer goes
    // in before the first accept, since Judge checks Host by it.
    impl.hub.SetLoopback(impl.loopback);
    for (tcp::acceptor& acceptor : impl.acceptors) impl.Accept(acceptor);
    // The accepts are already pending, so run() has work and does not return at once.
    impl.thread = std::thread([&impl] {
        try {
            impl.io.run();
        } catch (const std::exception& e) {
            // An exception that left the thread's function would end the whole program; caught
            // here, it ends only the server.
            std::fprintf(stderr, "halvane-sync: the web server stopped: %s\n", e.what());
        }
    });
    return true;
}

void WebServer::Publish(const LevelsUpdate& update) {
    Impl& impl = *impl_;
    if (!impl.thread.joinable()) return;
    impl.slot.Put(update);
    // Of three updates published before the loop gets to run, the first finds the flag false and
    // posts; the other two only replace the slot's value, and Delivered takes the third.
    if (!impl.notified.exchange(true)) net::post(impl.io, [&impl] { impl.Delivered(); });
}

std::string WebServer::Address() const {
    return "http://" + impl_->at.Text() + "/";
}

bool WebServer::ServesNetwork() const {
    // False until Start has bound an address that is not loopback.
    return !impl_->loopback;
}

std::string WebServer::Summary() const {
    const int streams = impl_->hub.Streams();
    return "web " + Address() + (ServesNetwork() ? " (the network)" : "") + " " + std::to_string(streams) +
           (streams == 1 ? " stream" : " streams");
}

}  // namespace tools::sync::web
