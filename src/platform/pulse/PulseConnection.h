// One connection to the sound server: a main loop run on a thread of its own (which
// runs every callback) and a context connected on it. Never starts a server, and
// every wait on the server ends within a bounded time.
#pragma once

#include <poll.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace halvane::pulse {

// How long a connection attempt may take, and any single request after it.
constexpr pa_usec_t kConnectTimeout = 500 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRequestTimeout = 1000 * PA_USEC_PER_MSEC;

// The shortest time between two of the loop thread's wake-ups while nothing but the
// server's data wakes it: one capture fragment. A server sends what its source
// renders as soon as it has it, often half a fragment at a time; each wake-up costs
// more than the data it brings, so the loop takes a fragment's worth at once.
constexpr std::chrono::microseconds kLoopPause{10000};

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

    // Holds the loop's lock: callbacks do not run while it is held. Not recursive.
    class Lock {
    public:
        explicit Lock(const PulseConnection& c) : connection_(c) { connection_.mutex_.lock(); }
        ~Lock() { connection_.Unlock(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        const PulseConnection& connection_;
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
    void Wake() const { woken_.notify_all(); }

private:
    struct Timer {
        const PulseConnection* connection;
        bool fired;
    };
    pa_time_event* StartTimer(Timer* timer, pa_usec_t timeout);
    void StopTimer(pa_time_event* event);

    // With the lock held, from a thread other than the loop's: lets the loop thread
    // run now, as it may have requests to send or replies to take.
    void Nudge() const;
    // Nudges the loop, then lets the lock go.
    void Unlock() const;
    // With the lock held: waits for a Wake, letting the lock go meanwhile.
    void Wait() const;

    void Run();
    static int Poll(struct pollfd* fds, unsigned long count, int timeout, void* self);

    static void OnState(pa_context* context, void* self);
    static void OnOperation(pa_operation* operation, void* self);
    static void OnTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* timer);

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::thread thread_;
    std::atomic<bool> lost_{false};

    // Held by the loop thread except while it polls or pauses, and by any other
    // thread that calls into the client library.
    mutable std::mutex mutex_;
    // What a waiting thread waits on; callbacks notify it through Wake.
    mutable std::condition_variable woken_;
    // What the loop thread pauses on between wake-ups.
    mutable std::condition_variable nudged_;
    // Guarded by mutex_: another thread wants the loop to run now; the loop is to end.
    mutable bool nudge_ = false;
    bool quit_ = false;
    // Guarded by mutex_: the loop thread has returned, so no timer fires any more.
    bool ended_ = false;
    // Guarded by mutex_: how many threads wait in Wait; the loop does not pause then.
    mutable int waiting_ = 0;
    // Loop thread only: when its last poll that had to wait ended.
    std::chrono::steady_clock::time_point lastWake_{};
};

template <class Done>
bool PulseConnection::WaitFor(Done done, pa_usec_t timeout) {
    if (done()) return true;
    Timer timer{this, false};
    pa_time_event* event = StartTimer(&timer, timeout);
    // Without a timer there is no bound on the wait: give up at once instead.
    if (!event) return done();
    while (!done() && !timer.fired && !ended_) Wait();
    StopTimer(event);
    return done();
}

}  // namespace halvane::pulse
