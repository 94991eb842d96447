// One connection to the sound server: a threaded main loop (the client library's own
// thread, which runs every callback) and a context connected on it. Never starts a
// server, and every wait on the server ends within a bounded time.
#pragma once

#include <pulse/pulseaudio.h>

#include "platform/pulse/PulseLibrary.h"

#include <atomic>

namespace halvane::pulse {

// How long a connection attempt may take, and any single request after it.
constexpr pa_usec_t kConnectTimeout = 500 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRequestTimeout = 1000 * PA_USEC_PER_MSEC;

class PulseConnection {
public:
    PulseConnection() = default;
    ~PulseConnection() { Close(); }

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects to the server the environment names (or the user's default one) and
    // starts the loop thread. False when no server is ready within kConnectTimeout;
    // then nothing stays open.
    bool Open();

    // Stops the loop thread, then disconnects and frees the context. Streams made on
    // this connection must be freed first. Safe to repeat; never call it from a
    // callback.
    void Close();

    // True once the connection has failed or ended after Open.
    bool Lost() const { return lost_.load(std::memory_order_acquire); }

    pa_context* Context() const { return context_; }
    pa_threaded_mainloop* Loop() const { return loop_; }

    // Holds the loop's lock: callbacks do not run while it is held.
    class Lock {
    public:
        explicit Lock(const PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: waits until `done()` holds, or until `timeout` has passed.
    // Every callback that changes what `done` looks at must call Wake; a change of the
    // connection's state wakes it too. Returns done().
    template <class Done>
    bool WaitFor(Done done, pa_usec_t timeout);

    // With the lock held: waits for `operation` to finish, then drops it; an operation
    // still running at the timeout is cancelled. True when it finished. A null
    // operation (the request could not be made) is false.
    bool Finish(pa_operation* operation, pa_usec_t timeout = kRequestTimeout);

    // From a callback: wakes the waiting thread.
    void Wake() const { pa_threaded_mainloop_signal(loop_, 0); }

private:
    struct Timer {
        pa_threaded_mainloop* loop;
        bool fired;
    };
    pa_time_event* StartTimer(Timer* timer, pa_usec_t timeout);
    void StopTimer(pa_time_event* event);

    static void OnState(pa_context* context, void* self);
    static void OnOperation(pa_operation* operation, void* self);
    static void OnTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* timer);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool running_ = false;
    std::atomic<bool> lost_{false};
};

template <class Done>
bool PulseConnection::WaitFor(Done done, pa_usec_t timeout) {
    if (done()) return true;
    Timer timer{loop_, false};
    pa_time_event* event = StartTimer(&timer, timeout);
    // Without a timer there is no bound on the wait: give up at once instead.
    if (!event) return done();
    while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop_);
    StopTimer(event);
    return done();
}

}  // namespace halvane::pulse
