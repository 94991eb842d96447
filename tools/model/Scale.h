// From band decibels to what the tools draw and send: the display scale with its gain
// control, the fixed decibel scale, and attack and decay.
#ifndef HALVANE_TOOLS_SCALE_H
#define HALVANE_TOOLS_SCALE_H

namespace tools {

// The default gate: bands below it read 0, so silence (and the dither) stays dark.
constexpr double kDefaultGateDecibels = -70.0;

// A scale in decibels whose top follows the loudest bar, so that loud and quiet music
// fill the display alike. The top rises within tens of milliseconds of a louder sound,
// holds half a second (the gaps between beats do not pump the picture) and then falls
// within about a second: after a step of 24 dB either way a steady tone reads as before
// within 1.5 s. Below the gate nothing moves it, so silence never draws the scale down
// into the dither, and the scale's bottom never lies below the gate.
class GainControl {
public:
    static constexpr double kSpanDecibels = 36.0;     // from an empty bar to a full one
    static constexpr double kHeadroomDecibels = 3.0;  // the loudest bar reads just below full
    static constexpr double kStepDecibels = 3.0;      // one press of + or -

    explicit GainControl(double gateDecibels = kDefaultGateDecibels);

    // One frame of `seconds` whose loudest bar read `loudestDecibels`.
    void Update(double loudestDecibels, double seconds);

    // `decibels` on the current scale: 0 (empty, and anything below the gate) to 1 (full).
    double Height(double decibels) const;

    // The user's own gain on top, in dB: positive draws taller bars; it stays within
    // kMostUserGainDecibels either way.
    static constexpr double kMostUserGainDecibels = 60.0;
    void Nudge(double decibels);
    double UserGain() const { return userGain_; }
    double Top() const;  // the level, in dB, that reads full

private:
    double gate_;
    double reference_;  // follows the loudest bar
    double held_ = 0;   // seconds since the reference last rose
    bool settled_ = false;
    double userGain_ = 0;
};

// The fixed scale: -90 dB (empty) to 0 dB (full, a full-scale sine in the band).
double FixedHeight(double decibels);

// Attack and decay: a value that rises with a time constant of `attackSeconds` and falls
// with one of `decaySeconds`; a time constant of 0 follows at once. Below a thousandth it
// reads exactly 0, so that a bar that fell silent sends zeros rather than ever smaller
// numbers.
class Envelope {
public:
    static constexpr double kDefaultAttackSeconds = 0.025;
    static constexpr double kDefaultDecaySeconds = 0.25;

    Envelope(double attackSeconds = kDefaultAttackSeconds, double decaySeconds = kDefaultDecaySeconds)
        : attack_(attackSeconds), decay_(decaySeconds) {}

    // Moves `value` one step of `seconds` towards `target` and returns it.
    double Step(double& value, double target, double seconds) const;

private:
    double attack_;
    double decay_;
};

}  // namespace tools

#endif
