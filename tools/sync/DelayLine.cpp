/*
 * Queues copies of updates and recycles their buffers through spare_, which Hold draws from and
 * TakeDue and Clear refill.
 */
#include "DelayLine.h"

namespace tools::sync {

void DelayLine::Hold(const std::vector<std::uint8_t>& bytes, Clock::time_point made) {
    std::vector<std::uint8_t> copy;
    if (!spare_.empty()) {
        copy = std::move(spare_.back());
        spare_.pop_back();
    }
    copy.assign(bytes.begin(), bytes.end());
    held_.push_back({made + delay_, std::move(copy)});
}

bool DelayLine::TakeDue(Clock::time_point now, std::vector<std::uint8_t>& bytes) {
    // Looking at the front alone relies on Hold being called in order of `made`.
    if (held_.empty() || held_.front().due > now) return false;
    // The caller's old buffer comes back in the swap and becomes a spare.
    bytes.swap(held_.front().bytes);
    spare_.push_back(std::move(held_.front().bytes));
    held_.pop_front();
    return true;
}

DelayLine::Clock::time_point DelayLine::NextDue() const {
    return held_.empty() ? Clock::time_point::max() : held_.front().due;
}

void DelayLine::Clear() {
    for (Update& update : held_) spare_.push_back(std::move(update.bytes));
    held_.clear();
}

}  // namespace tools::sync
