// Updates held back for a while before they leave: each goes out unchanged, `delay`
// after it was made, in the order made.
#ifndef HALVANE_SYNC_DELAY_LINE_H
#define HALVANE_SYNC_DELAY_LINE_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace tools::sync {

class DelayLine {
public:
    using Clock = std::chrono::steady_clock;

    explicit DelayLine(Clock::duration delay) : delay_(delay) {}

    Clock::duration Delay() const { return delay_; }

    // Holds `bytes`, made at `made`, until `made` + the delay.
    void Hold(const std::vector<std::uint8_t>& bytes, Clock::time_point made);

    // The next update that is due at `now`, oldest first; false when none is.
    bool TakeDue(Clock::time_point now, std::vector<std::uint8_t>& bytes);

    // When the next held update is due; Clock::time_point::max() when none is held.
    Clock::time_point NextDue() const;

    // Drops every held update.
    void Clear();

    std::size_t Held() const { return held_.size(); }

private:
    struct Update {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
    };

    Clock::duration delay_;
    std::deque<Update> held_;
    std::vector<std::vector<std::uint8_t>> spare_;  // the memory of updates sent, for the next ones
};

}  // namespace tools::sync

#endif
