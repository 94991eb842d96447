#include "platform/pulse/PulseConnection.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <exception>

namespace halvane::pulse {

bool PulseConnection::Open() {
    if (loop_) return false;
    loop_ = pa_mainloop_new();
    if (!loop_) return false;
    pa_mainloop_set_poll_func(loop_, &PulseConnection::Poll, this);
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Halvane");
    if (!context_) {
        Close();
        return false;
    }
    lost_.store(false, std::memory_order_release);
    quit_ = false;
    ended_ = false;
    nudge_ = false;
    pa_context_set_state_callback(context_, &PulseConnection::OnState, this);
    // No autospawn: with no server reachable the attempt fails at once.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        Close();
        return false;
    }
    // Signals stay with the host's threads: the loop thread starts with all blocked.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        thread_ = std::thread(&PulseConnection::Run, this);
    } catch (const std::exception&) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (thread_.joinable()) pthread_setname_np(thread_.native_handle(), "halvane-pulse");
    if (!thread_.joinable()) {
        Close();
        return false;
    }

    bool ready = false;
    {
        Lock lock(*this);
        pa_context* context = context_;
        ready = WaitFor(
            [context] {
                const pa_context_state_t state = pa_context_get_state(context);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            kConnectTimeout);
        ready = ready && pa_context_get_state(context_) == PA_CONTEXT_READY;
    }
    if (!ready) {
        Close();
        return false;
    }
    return true;
}

void PulseConnection::Close() {
    // The loop thread stops first, so no callback runs while the context goes.
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
            nudged_.notify_all();
        }
        pa_mainloop_wakeup(loop_);
        thread_.join();
    }
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (loop_) {
        pa_mainloop_free(loop_);
        loop_ = nullptr;
    }
    lost_.store(true, std::memory_order_release);
}

void PulseConnection::Run() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!quit_)
        if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
    // A loop that failed runs no timer again: waits end now instead.
    ended_ = true;
    if (!quit_) lost_.store(true, std::memory_order_release);
    woken_.notify_all();
}

int PulseConnection::Poll(struct pollfd* fds, unsigned long count, int timeout, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    // The loop holds the lock while it runs; other threads take it while it waits.
    std::unique_lock<std::mutex> lock(connection->mutex_, std::adopt_lock);
    lock.unlock();
    int ready = poll(fds, count, 0);
    lock.lock();
    if (ready == 0 && timeout != 0) {
        // Nothing to do yet: before sleeping until something is, let a fragment pass
        // since the last wake-up, so that data arriving meanwhile comes in one. A
        // timer due sooner, a thread that needs the loop (one waiting for a reply
        // among them) or the end of the loop cuts the pause short.
        const auto now = std::chrono::steady_clock::now();
        auto until = connection->lastWake_ + kLoopPause;
        if (timeout > 0) until = std::min(until, now + std::chrono::milliseconds(timeout));
        const auto nudged = [connection] {
            return connection->nudge_ || connection->quit_ || connection->waiting_ > 0;
        };
        if (until > now) connection->nudged_.wait_until(lock, until, nudged);
        connection->nudge_ = false;
        if (connection->quit_) {
            ready = 0;
        } else {
            int left = timeout;
            if (timeout > 0) {
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - now);
                left = waited.count() >= timeout ? 0 : timeout - static_cast<int>(waited.count());
            }
            lock.unlock();
            ready = poll(fds, count, left);
            lock.lock();
            connection->lastWake_ = std::chrono::steady_clock::now();
        }
    }
    lock.release();
    return ready;
}

void PulseConnection::Nudge() const {
    nudge_ = true;
    nudged_.notify_one();
}

void PulseConnection::Unlock() const {
    Nudge();
    mutex_.unlock();
}

void PulseConnection::Wait() const {
    Nudge();
    std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
    ++waiting_;
    woken_.wait(lock);
    --waiting_;
    lock.release();
}

bool PulseConnection::Finish(pa_operation* operation, pa_usec_t timeout) {
    if (!operation) return false;
    pa_operation_set_state_callback(operation, &PulseConnection::OnOperation, this);
    const bool finished = WaitFor(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    const bool done = finished && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

pa_time_event* PulseConnection::StartTimer(Timer* timer, pa_usec_t timeout) {
    return pa_context_rttime_new(context_, pa_rtclock_now() + timeout, &PulseConnection::OnTimer, timer);
}

void PulseConnection::StopTimer(pa_time_event* event) {
    pa_mainloop_api* api = pa_mainloop_get_api(loop_);
    api->time_free(event);
}

void PulseConnection::OnState(pa_context* context, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        connection->lost_.store(true, std::memory_order_release);
    connection->Wake();
}

void PulseConnection::OnOperation(pa_operation* /*operation*/, void* self) {
    static_cast<PulseConnection*>(self)->Wake();
}

void PulseConnection::OnTimer(pa_mainloop_api* /*api*/, pa_time_event* /*event*/, const struct timeval* /*tv*/,
                              void* timer) {
    auto* t = static_cast<Timer*>(timer);
    t->fired = true;
    t->connection->Wake();
}

}  // namespace halvane::pulse
