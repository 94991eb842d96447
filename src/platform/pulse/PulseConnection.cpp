/*
 * Runs a client library loop on its own thread and keeps one context connected on it. Callers lock
 * the loop, issue a request and wait; the callbacks run on the loop thread and wake them to test
 * their condition again. Once the context fails, lost_ stays true until another Open.
 */
#include "platform/pulse/PulseConnection.h"

namespace halvane::pulse {

// Refuses while a loop exists. Failures after the loop is made go through Close, which clears it,
// so Open can be tried again.
bool PulseConnection::Open() {
    // Without libpulse no server can answer.
    if (loop_ || !LoadPulse()) return false;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Halvane");
    if (!context_) {
        Close();
        return false;
    }
    lost_.store(false, std::memory_order_release);
    pa_context_set_state_callback(context_, &PulseConnection::OnState, this);
    // No autospawn: with no server reachable the attempt fails at once.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
        Close();
        return false;
    }
    running_ = true;

    bool ready = false;
    {
        // The lock ends with this block, before Close can run: stopping the loop thread while
        // holding its lock would deadlock.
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

// Works from a half-made state too, since each part is checked before it is taken down.
void PulseConnection::Close() {
    // The loop thread stops first, so no callback runs while the context goes.
    if (loop_ && running_) pa_threaded_mainloop_stop(loop_);
    running_ = false;
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (loop_) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
    lost_.store(true, std::memory_order_release);
}

// Call with the loop locked. Takes over the operation's reference; null, meaning the request could
// not be sent, counts as failure. One still running after the wait is cancelled, so its callback
// cannot touch the caller's data later.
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

// The library wants a point in time, not a duration, hence the clock plus the timeout. The Timer
// must live until StopTimer.
pa_time_event* PulseConnection::StartTimer(Timer* timer, pa_usec_t timeout) {
    return pa_context_rttime_new(context_, pa_rtclock_now() + timeout, &PulseConnection::OnTimer, timer);
}

void PulseConnection::StopTimer(pa_time_event* event) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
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

// The flag tells a timeout from the other wakes, as all of them signal the same loop.
void PulseConnection::OnTimer(pa_mainloop_api* /*api*/, pa_time_event* /*event*/, const struct timeval* /*tv*/,
                              void* timer) {
    auto* t = static_cast<Timer*>(timer);
    t->fired = true;
    pa_threaded_mainloop_signal(t->loop, 0);
}

}  // namespace halvane::pulse
