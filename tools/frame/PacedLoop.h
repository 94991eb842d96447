// The loop both tools run over capture: once a period, every frame that waits drained
// into the bars (never past the end of the next period, so that where the analysis is
// slower than the capture the program still draws or sends), capture watched, and the
// bars falling as in silence while it is lost; then the program's own step; then the
// wait for the next period, which after a stall (a stopped job, a slow pipe) keeps the
// period from then on rather than catch up with a burst.
#ifndef HALVANE_TOOLS_PACED_LOOP_H
#define HALVANE_TOOLS_PACED_LOOP_H

#include <chrono>
#include <thread>
#include <vector>

#include "BarLevels.h"
#include "Capture.h"

namespace tools {

class PacedLoop {
public:
    using Clock = std::chrono::steady_clock;

    PacedLoop(Capture& capture, BarLevels& bars, std::size_t analysed, double frameSeconds,
              Clock::duration period, Clock::time_point start)
        : capture_(capture),
          bars_(bars),
          levels_(analysed, 0.0),
          decibels_(analysed, -200.0),
          frameSeconds_(frameSeconds),
          period_(period),
          next_(start),
          last_(start) {}

    // Every frame that waits, into the bars; `each(now)` runs after each one. Returns
    // how many there were.
    template <class Each>
    long Drain(Each each) {
        long fresh = 0;
        const Clock::time_point until = next_ + period_;
        while (capture_.Frame(levels_.data(), decibels_.data())) {
            bars_.Frame(levels_.data(), decibels_.data());
            const Clock::time_point now = Clock::now();
            each(now);
            if (++fresh % 64 == 0 && now >= until) break;
        }
        return fresh;
    }
    long Drain() {
        return Drain([](Clock::time_point) {});
    }

    // Whether capture runs (see Capture::Watch); while it does not, the bars fall as in
    // silence for the time since the last look.
    Capture::Event Watch(Clock::time_point now) {
        const Capture::Event event = capture_.Watch(now);
        if (capture_.Lost()) {
            const double elapsed = std::chrono::duration<double>(now - last_).count();
            for (double t = 0; t < elapsed; t += frameSeconds_) bars_.Silence();
        }
        last_ = now;
        return event;
    }

    // Waits for the next period. `wake()` names an earlier time to wake at (or
    // Clock::time_point::max()), and `woken(now)` runs at each; `stop()` ends the wait
    // early.
    template <class Wake, class Woken, class Stop>
    void Pace(Wake wake, Woken woken, Stop stop) {
        const Clock::time_point now = Clock::now();
        next_ += period_;
        if (next_ < now) next_ = now + period_;
        for (;;) {
            const Clock::time_point early = wake();
            const Clock::time_point until = early < next_ ? early : next_;
            std::this_thread::sleep_until(until);
            woken(Clock::now());
            if (until == next_ || stop()) break;
        }
    }
    void Pace() {
        Pace([] { return Clock::time_point::max(); }, [](Clock::time_point) {}, [] { return false; });
    }

    // When the period now running began.
    Clock::time_point PeriodStart() const { return next_; }

private:
    Capture& capture_;
    BarLevels& bars_;
    std::vector<double> levels_, decibels_;
    double frameSeconds_;
    Clock::duration period_;
    Clock::time_point next_;  // the start of the period now running, then of the next
    Clock::time_point last_;  // the last look at capture
};

}  // namespace tools

#endif
