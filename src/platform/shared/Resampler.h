// A band-limited sample-rate converter for one channel, for capture that arrives at
// another rate than the host asked for. Polyphase windowed sinc (Kaiser window): the
// passband is flat to 0.9 of the lower of the two Nyquist frequencies, and what lies
// above the lower Nyquist frequency is kept out by more than 80 dB, so nothing
// aliases into the bands. Pure DSP, no OS dependency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvane::platform {

class Resampler {
public:
    // Sets up the conversion from inputRate to outputRate (Hz), with no input seen
    // yet. Equal rates pass the samples through. False for a rate of 0, or when the
    // coefficient table cannot be allocated.
    bool Init(uint32_t inputRate, uint32_t outputRate);

    // The most samples Process writes for `count` input samples.
    size_t MaxOutput(size_t count) const;

    // Converts `count` input samples (in 16-bit units: full scale is 32768; NaN is
    // taken as 0 and an infinity as full scale of its sign) and writes the output
    // samples that are complete, rounded and clipped to 16 bits, to `out`,
    // which holds at least MaxOutput(count). Returns how many it wrote. The output
    // runs a fixed delay of about Delay() input samples behind the input.
    size_t Process(const float* input, size_t count, int16_t* out);

    // Half the filter length, in input samples.
    size_t Delay() const { return half_; }

private:
    size_t Run(int16_t* out);

    uint32_t up_ = 1;    // outputRate / gcd
    uint32_t down_ = 1;  // inputRate / gcd
    bool passThrough_ = true;
    size_t half_ = 0;    // taps on each side of an output's position
    size_t taps_ = 0;    // 2 * half_
    uint32_t rows_ = 0;  // phases in the table; the table has rows_ + 1 rows
    std::vector<float> table_;
    // Input not yet consumed: history_[0] is input sample `base_`.
    std::vector<float> history_;
    size_t filled_ = 0;
    int64_t base_ = 0;
    // The next output lies at input position next_ + phase_ / up_.
    int64_t next_ = 0;
    uint64_t phase_ = 0;
};

}  // namespace halvane::platform
