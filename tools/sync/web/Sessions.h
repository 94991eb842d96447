// The web server's two kinds of connection, over any stream Beast can read and write
// (the server's TCP streams; the fuzz target's in-memory ones): a request session that
// reads requests and answers them, and a levels stream that a request session becomes
// when a valid upgrade to /levels arrives.
#ifndef HALVANE_SYNC_WEB_SESSIONS_H
#define HALVANE_SYNC_WEB_SESSIONS_H

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Hub.h"
#include "Page.h"
#include "RequestRules.h"

namespace tools::sync::web {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// How long a client may take to send a request's header, and to take the answer.
constexpr auto kRequestTime = std::chrono::seconds(10);
// A stream that neither sends nor answers a ping for this long is closed.
constexpr auto kStreamIdleTime = std::chrono::seconds(120);
// What a client may send on a stream (it needs to send nothing but control frames).
constexpr std::size_t kMaxClientMessage = 1024;
// What the system may hold of a stream's unsent updates: a second or two of them. Past
// it a write waits, and the stream then gets the newest update, never a backlog the
// system queued for a client that reads slowly (by default, megabytes of them).
constexpr int kStreamSendBuffer = 32 * 1024;

// Time limits where the stream keeps them (TCP); other streams have none.
inline void Expire(beast::tcp_stream& stream, std::chrono::seconds after) {
    stream.expires_after(after);
}
inline void NeverExpire(beast::tcp_stream& stream) {
    stream.expires_never();
}
inline void SendNoMore(beast::tcp_stream& stream) {
    beast::error_code ignored;
    stream.socket().shutdown(boost::asio::socket_base::shutdown_send, ignored);
}
// What a stream keeps under it once it is a levels stream: the plain socket, whose writes
// carry none of the TCP stream's timer (the WebSocket keeps time limits of its own).
inline boost::asio::ip::tcp::socket Bare(beast::tcp_stream& stream) {
    return stream.release_socket();
}
template <class Stream>
Stream Bare(Stream& stream) {
    return std::move(stream);
}
inline void LimitSendBuffer(boost::asio::ip::tcp::socket& socket) {
    beast::error_code ignored;
    socket.set_option(boost::asio::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
}
template <class Stream>
void LimitSendBuffer(Stream&) {}
template <class Stream>
void Expire(Stream&, std::chrono::seconds) {}
template <class Stream>
void NeverExpire(Stream&) {}
template <class Stream>
void SendNoMore(Stream& stream) {
    stream.close();
}

template <class Stream>
class LevelsStream : public Connection, public std::enable_shared_from_this<LevelsStream<Stream>> {
public:
    LevelsStream(Stream&& stream, Hub& hub) : socket_(std::move(stream)), hub_(hub) {}
    ~LevelsStream() override { hub_.Leave(this, true); }

    void Accept(http::request<http::empty_body> request) {
        hub_.Join(this->shared_from_this(), true);
        LimitSendBuffer(socket_.next_layer());
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = kRequestTime;
        limits.idle_timeout = kStreamIdleTime;
        limits.keep_alive_pings = true;
        socket_.set_option(limits);
        socket_.read_message_max(kMaxClientMessage);
        socket_.auto_fragment(false);
        socket_.text(true);
        socket_.async_accept(request, [self = this->shared_from_this()](beast::error_code error) {
            if (error) return;
            self->open_ = true;
            self->Read();
            self->hub_.CatchUp();
            if (self->hub_.Shutting())
                self->Shut();
            else
                self->Offer();
        });
    }

    void Offer() override {
        if (!open_ || writing_ || closing_ || hub_.NewestSeq() <= sent_) return;
        std::shared_ptr<const std::string> message = hub_.Message(first_);
        if (!message) return;
        writing_ = true;
        first_ = false;
        sent_ = hub_.NewestSeq();
        socket_.async_write(boost::asio::buffer(*message),
                            [self = this->shared_from_this(), message](beast::error_code error, std::size_t) {
                                self->writing_ = false;
                                if (error) return;
                                if (self->shutRequested_)
                                    self->Close();
                                else
                                    self->Offer();
                            });
    }

    // The newest update first, then the close.
    void Shut() override {
        shutRequested_ = true;
        if (!open_) return;
        if (!writing_) Offer();
        if (!writing_) Close();
    }

private:
    // What the client sends is read (so that its pings and its close are answered) and
    // dropped.
    void Read() {
        socket_.async_read(incoming_,
                           [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                               if (error) {
                                   self->open_ = false;
                                   return;
                               }
                               self->incoming_.clear();
                               self->Read();
                           });
    }

    void Close() {
        if (closing_ || !open_) return;
        closing_ = true;
        socket_.async_close(websocket::close_code::going_away,
                            [self = this->shared_from_this()](beast::error_code) {});
    }

    // No permessage-deflate: updates are small, and inflating what clients send is
    // code a stream does not need.
    websocket::stream<Stream, false> socket_;
    Hub& hub_;
    beast::flat_buffer incoming_;
    long sent_ = -1;
    bool first_ = true;
    bool open_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool shutRequested_ = false;
};

template <class Stream>
class RequestSession : public Connection, public std::enable_shared_from_this<RequestSession<Stream>> {
public:
    RequestSession(Stream&& stream, Hub& hub) : stream_(std::move(stream)), hub_(hub) {}
    ~RequestSession() override { hub_.Leave(this, false); }

    void Start() {
        hub_.Join(this->shared_from_this(), false);
        Read();
    }

    void Offer() override {}
    void Shut() override {
        if (!upgraded_) beast::get_lowest_layer(stream_).close();
    }

private:
    void Read() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
        parser_->body_limit(0);
        Expire(stream_, kRequestTime);
        // The header alone: nothing served here takes a body, and a body is refused
        // unread, so that no client's chunks or trailers reach the parser's body code
        // (Boost 1.74's trips over a final chunk's trailers handed over a byte at a time).
        http::async_read_header(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                             self->Received(error);
                         });
    }

    void Received(beast::error_code error) {
        if (error == http::error::end_of_stream || hub_.Shutting()) return;
        if (error) {
            // A request that is no request gets its 400; a connection that failed gets nothing.
            if (error.category() == beast::http::make_error_code(http::error::bad_target).category())
                Answer(http::status::bad_request, "malformed request", false);
            return;
        }
        if (!parser_->is_done()) {
            Answer(http::status::bad_request, "a request with a body", false);
            return;
        }
        http::request<http::empty_body> request = parser_->release();
        const Verdict verdict = Judge(request, hub_.Rules());
        switch (verdict.route) {
            case Route::Page:
                ServePage(request);
                return;
            case Route::Refuse:
                Answer(verdict.status, verdict.why, false);
                return;
            case Route::Stream:
                if (hub_.StreamsFull()) {
                    Answer(http::status::service_unavailable, "no more streams: 32 are open", false);
                    return;
                }
                upgraded_ = true;
                buffer_.consume(buffer_.size());
                NeverExpire(stream_);
                std::make_shared<LevelsStream<decltype(Bare(stream_))>>(Bare(stream_), hub_)
                    ->Accept(std::move(request));
                return;
        }
    }

    void ServePage(const http::request<http::empty_body>& request) {
        auto& response = response_.emplace(http::status::ok, request.version());
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.set(http::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        response.set("Referrer-Policy", "no-referrer");
        // Everything the page needs is in it; it connects only to this server.
        response.set("Content-Security-Policy",
                     "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                     "img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'");
        response.body() = PageHtml();
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        Write(request.keep_alive());
    }

    void Answer(http::status status, const char* why, bool keepAlive) {
        auto& response = response_.emplace(status, 11);
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.set(http::field::cache_control, "no-store");
        response.body() = std::string(why) + "\n";
        response.keep_alive(keepAlive);
        response.prepare_payload();
        Write(keepAlive);
    }

    void Write(bool keepAlive) {
        Expire(stream_, kRequestTime);
        http::async_write(stream_, *response_,
                          [self = this->shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
                              self->response_.reset();
                              if (error) return;
                              if (keepAlive && !self->hub_.Shutting())
                                  self->Read();
                              else
                                  self->Drain();
                          });
    }

    // Closing with unread input would reset the connection and could lose the answer on
    // its way: the sending side is shut, and what still comes is read until the client
    // closes (or the time is up).
    void Drain() {
        SendNoMore(stream_);
        Expire(stream_, kRequestTime);
        stream_.async_read_some(boost::asio::buffer(drain_),
                                [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                                    if (!error && !self->hub_.Shutting()) self->Drain();
                                });
    }

    Stream stream_;
    Hub& hub_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
    char drain_[512];
    bool upgraded_ = false;
};

}  // namespace tools::sync::web

#endif
