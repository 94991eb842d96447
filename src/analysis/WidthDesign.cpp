#include "analysis/WidthDesign.h"

#include <cmath>

namespace halvane {

namespace {

constexpr int kStages = 3;
const double kHalfPower = std::log(0.5);

// A stage in the variables the solver works in: s = 1 - r and u = 1 - cosAngle. At
// low centres both are tiny (about 1e-4 and 1e-8 at 20 Hz and 384000 Hz), and the
// gain written in them below keeps their precision where 1 - a1 z^-1 - a2 z^-2,
// summed from terms near 1, would lose it.
struct Stage {
    double s;
    double u;
    double q;
};

// ln |H|^2 of the blocker C (1 - z^-1) / (1 - C z^-1) at omega.
double BlockerLogGain(double c, double omega) {
    if (c == 1.0) return 0.0;
    double h = std::sin(0.5 * omega);
    h *= h;
    return std::log(c * c * 4.0 * h / ((1.0 - c) * (1.0 - c) + 4.0 * c * h));
}

// ln |H|^2 of one stage (1 - q z^-2) / (1 - a1 z^-1 - a2 z^-2) at omega. With
// z = e^(j omega), the denominator times z^-1 is (1 + r^2) cos omega - 2 r c
// + j (1 - r^2) sin omega, written in s and u.
double StageLogGain(const Stage& st, double omega) {
    const double r = 1.0 - st.s;
    double h = std::sin(0.5 * omega);
    h *= h;
    const double re = st.s * st.s + 2.0 * r * st.u - 2.0 * (1.0 + r * r) * h;
    const double im = st.s * (2.0 - st.s) * std::sin(omega);
    const double sw = std::sin(omega);
    const double num = (1.0 - st.q) * (1.0 - st.q) + 4.0 * st.q * sw * sw;
    return std::log(num) - std::log(re * re + im * im);
}

double LogGain(const Stage& st, double c, double omega) {
    return BlockerLogGain(c, omega) + kStages * StageLogGain(st, omega);
}

// Both poles inside the unit circle: a complex pair has radius r; a real pair is
// r e^(+-phi) with cosh phi = |cosAngle|.
bool Stable(const Stage& st) {
    if (!(st.s > 0.0 && st.s < 1.0) || !std::isfinite(st.u)) return false;
    const double c = std::fabs(1.0 - st.u);
    if (c <= 1.0) return true;
    return (1.0 - st.s) * (c + std::sqrt(c * c - 1.0)) < 1.0;
}

class EdgeEquations {
public:
    EdgeEquations(double omega, double width, double lowpassCoef)
        : centre_(omega), low_(omega * std::exp2(-0.5 * width)), high_(omega * std::exp2(0.5 * width)),
          c_(lowpassCoef) {}

    // The two edges' gains against the centre's, each less half power: both 0 when
    // solved. False where the gain is not finite.
    bool Residual(const Stage& st, double e[2]) const {
        const double atCentre = LogGain(st, c_, centre_);
        e[0] = LogGain(st, c_, low_) - atCentre - kHalfPower;
        e[1] = LogGain(st, c_, high_) - atCentre - kHalfPower;
        return std::isfinite(e[0]) && std::isfinite(e[1]);
    }

    // A solution is a band: nowhere between its edges more than 3 dB below the centre.
    bool PassesBetweenEdges(const Stage& st) const {
        const double atCentre = LogGain(st, c_, centre_);
        constexpr int kPoints = 16;
        for (int i = 1; i < kPoints; ++i) {
            const double omega = low_ * std::pow(high_ / low_, static_cast<double>(i) / kPoints);
            if (LogGain(st, c_, omega) - atCentre < kHalfPower - 1e-6) return false;
        }
        return true;
    }

    double Centre() const { return centre_; }

private:
    double centre_;
    double low_;
    double high_;
    double c_;
};

double Norm(const double e[2]) { return std::hypot(e[0], e[1]); }

// Newton's method in ln s and u / uScale, with a numerical Jacobian and the step
// halved until the residual falls.
bool Newton(const EdgeEquations& eq, Stage st, double uScale, Stage& out) {
    constexpr double kSolved = 1e-10;
    constexpr int kIterations = 80;
    double e[2];
    if (!Stable(st) || !eq.Residual(st, e)) return false;
    for (int it = 0; it < kIterations; ++it) {
        if (Norm(e) < kSolved) {
            if (!eq.PassesBetweenEdges(st)) return false;
            out = st;
            return true;
        }
        const double x0 = std::log(st.s);
        const double x1 = st.u / uScale;
        const double h0 = 1e-7;
        const double h1 = 1e-7 * std::fmax(1.0, std::fabs(x1));
        Stage probe = st;
        probe.s = std::exp(x0 + h0);
        double f0[2];
        if (!eq.Residual(probe, f0)) return false;
        probe = st;
        probe.u = (x1 + h1) * uScale;
        double f1[2];
        if (!eq.Residual(probe, f1)) return false;
        const double j00 = (f0[0] - e[0]) / h0, j10 = (f0[1] - e[1]) / h0;
        const double j01 = (f1[0] - e[0]) / h1, j11 = (f1[1] - e[1]) / h1;
        const double det = j00 * j11 - j01 * j10;
        if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return false;
        const double d0 = -(j11 * e[0] - j01 * e[1]) / det;
        const double d1 = -(-j10 * e[0] + j00 * e[1]) / det;

        bool moved = false;
        for (double t = 1.0; t > 1e-6; t *= 0.5) {
            Stage next = st;
            next.s = std::exp(x0 + t * d0);
            next.u = (x1 + t * d1) * uScale;
            double g[2];
            if (Stable(next) && eq.Residual(next, g) && Norm(g) < Norm(e)) {
                st = next;
                e[0] = g[0];
                e[1] = g[1];
                moved = true;
                break;
            }
        }
        if (!moved) return false;
    }
    return false;
}

// The analogue prototype's guess: three identical second-order band-passes, each
// 1 dB down at the edges, of quality Q = sqrt(2^(1/3) - 1) / (x - 1/x), x = 2^(width/2),
// with their poles mapped by z = e^(sT).
Stage AnalogueGuess(double omega, double width, double q) {
    const double x = std::exp2(0.5 * width);
    const double quality = std::sqrt(std::cbrt(2.0) - 1.0) / (x - 1.0 / x);
    const double damping = omega / (2.0 * quality);
    const double d = 1.0 / (4.0 * quality * quality) - 1.0;
    Stage st;
    st.s = -std::expm1(-damping);
    st.u = d < 0.0 ? 2.0 * std::pow(std::sin(0.5 * omega * std::sqrt(-d)), 2.0)
                   : 1.0 - std::cosh(omega * std::sqrt(d));
    st.q = q;
    return st;
}

// The grid point of least residual, for bands whose analogue guess lies too far off.
Stage GridGuess(const EdgeEquations& eq, double uScale, double q) {
    Stage best{0.5, 0.0, q};
    double bestNorm = INFINITY;
    auto consider = [&](double s, double u) {
        const Stage st{s, u, q};
        double e[2];
        if (!Stable(st) || !eq.Residual(st, e)) return;
        if (Norm(e) < bestNorm) {
            bestNorm = Norm(e);
            best = st;
        }
    };
    // Radii near the unit circle on a log scale of s = 1 - r, wide bands' evenly.
    const auto row = [&](double s) {
        for (int k = -16; k <= 16; ++k) consider(s, 0.5 * k * uScale);
        for (int k = -30; k <= 30; ++k) consider(s, 1.0 - 0.1 * k);
    };
    for (int i = 0; i < 40; ++i) row(std::pow(10.0, -8.0 + 7.0 * i / 40.0));
    for (int i = 1; i < 40; ++i) row(0.025 * i);
    return best;
}

}  // namespace

double StageGain(const StagePoles& poles, double omega) {
    const Stage st{1.0 - poles.radius, 1.0 - poles.cosAngle, poles.zeroCoef};
    return std::exp(0.5 * StageLogGain(st, omega));
}

double BandLogGain(const StagePoles& poles, double lowpassCoef, double omega) {
    const Stage st{1.0 - poles.radius, 1.0 - poles.cosAngle, poles.zeroCoef};
    return LogGain(st, lowpassCoef, omega);
}

bool SolveStagePoles(double omega, double width, double lowpassCoef, StagePoles& out) {
    if (!(omega > 0.0 && omega < 3.14159265358979323846) || !(width > 0.0)) return false;
    const EdgeEquations eq(omega, width, lowpassCoef);
    // u of a complex pair at the centre's angle: 1 - cos omega.
    const double uScale = 2.0 * std::pow(std::sin(0.5 * omega), 2.0);
    constexpr double kZeroCoefs[] = {1.0, 0.75, 0.5, 0.25, 0.0};
    for (double q : kZeroCoefs) {
        Stage st;
        if (Newton(eq, AnalogueGuess(omega, width, q), uScale, st) ||
            Newton(eq, GridGuess(eq, uScale, q), uScale, st)) {
            out.radius = 1.0 - st.s;
            out.cosAngle = 1.0 - st.u;
            out.zeroCoef = q;
            return true;
        }
    }
    return false;
}

}  // namespace halvane
