// Every vector path of the band bank against the scalar reference, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BandBits.h"
#include "FailingAllocation.h"
#include "analysis/BankPath.h"
#include "analysis/LaneLayout.h"
#include "analysis/OctaveBank.h"

namespace halvane {

// What gtest prints for a path: its name. Beside BankPath, where gtest looks for it.
void PrintTo(BankPath path, std::ostream* out) { *out << BankPathName(path); }

namespace {

using test::SameBands;
using test::SameBits;

// Full-scale noise from a fixed generator, with both 16-bit extremes in it.
std::vector<int16_t> Noise(size_t count, uint32_t seed) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        samples[i] = static_cast<int16_t>(seed >> 16);
    }
    samples[count / 3] = INT16_MIN;
    samples[count / 2] = INT16_MAX;
    return samples;
}

// A loud sine that clips at both extremes, then silence, then a constant.
std::vector<int16_t> ClippedSine(size_t count) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        const double v = 40000.0 * std::sin(0.05 * static_cast<double>(i));
        if (i < count / 2)
            samples[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        else
            samples[i] = i < 3 * count / 4 ? 0 : 12345;
    }
    return samples;
}

// `count` bands: 0 Hz, half the rate and above it first (as far as they fit), the
// rest spread log-evenly from 20 Hz to 20 kHz.
std::vector<double> Bands(int count, double rate) {
    const double special[] = {0.0, rate / 2, rate * 0.7};
    std::vector<double> bands;
    for (int i = 0; i < count; ++i) {
        if (i < 3) {
            bands.push_back(special[i]);
            continue;
        }
        const double t = count > 4 ? double(i - 3) / (count - 4) : 0.5;
        bands.push_back(20.0 * std::pow(1000.0, t));
    }
    return bands;
}

// Block sizes run one after the other over the signal: odd and even counts, and
// counts shorter than the vector kernels' skew of three samples.
const int kBlocks[] = {1, 150, 0, 4096, 7, 2, 150, 3, 150, 1};

struct PathCase {
    const char* name;
    double rate;
    std::vector<double> bands;
    std::vector<int16_t> signal;
    // Applied to both banks after Init: records in states the vector kernels leave to
    // the reference loop.
    std::function<void(OctaveBank&)> prepare;
};

size_t TotalSamples() {
    size_t total = 0;
    for (int b : kBlocks) total += static_cast<size_t>(b);
    return total;
}

// Band 1's blocker coefficient exceeds 1: its state overflows to infinity, then NaN.
PathCase NegativeFrequencyCase() {
    return {"negative frequency",
            44100,
            {1000.0, -10000.0, 50.0, 0.0, 5000.0},
            Noise(TotalSamples(), 5),
            nullptr};
}

// Numerators (zeroCoef 1, the wide bands' design) on the bands `wide` picks.
std::function<void(OctaveBank&)> NumeratorOn(bool (*wide)(int band)) {
    return [wide](OctaveBank& bank) {
        BandFilter* bands = bank.EditBands();
        for (int i = 0; i < bank.count; ++i)
            if (wide(i)) bands[i].zeroCoef = 1.0;
    };
}

std::vector<PathCase> Cases() {
    const size_t total = TotalSamples();
    std::vector<PathCase> cases;
    // Every kind of pass: one, two and three vectors, a lone narrower vector on
    // AVX-512 (up to 4 bands), full passes followed by each of those.
    for (int count : {1, 3, 4, 5, 7, 8, 9, 13, 16, 17, 21, 24, 40, 67})
        cases.push_back({"noise", 44100, Bands(count, 44100), Noise(total, 7u * count), nullptr});
    cases.push_back({"clipped sine", 8000, Bands(9, 8000), ClippedSine(total), nullptr});
    cases.push_back({"one band at 1 kHz", 44100, {1000.0}, Noise(total, 99), nullptr});
    cases.push_back(NegativeFrequencyCase());
    cases.push_back({"numerator on every band", 44100, Bands(24, 44100), Noise(total, 13),
                     NumeratorOn([](int) { return true; })});
    cases.push_back({"numerator on one band in three", 44100, Bands(40, 44100), Noise(total, 17),
                     NumeratorOn([](int band) { return band % 3 == 0; })});
    // -0 counts as no numerator, and a decimated band with the numerator runs on the
    // reference alone.
    cases.push_back({"numerator on most bands", 44100, Bands(21, 44100), Noise(total, 11), [](OctaveBank& bank) {
                         NumeratorOn([](int band) { return band % 3 != 1; })(bank);
                         bank.EditBands()[4].zeroCoef = -0.0;
                         bank.EditBands()[9].decimation = 2;
                     }});
    cases.push_back(
        {"records outside the lanes", 44100, Bands(11, 44100), Noise(total, 3), [](OctaveBank& bank) {
             BandFilter* bands = bank.EditBands();
             bands[3].decimation = 3;
             bands[4].accum = 0.25;
             bands[5].accum = -0.0;
             bands[6].decimation = 2;
             bands[6].accumCount = 1;
         }});
    return cases;
}

// One instance per vector path; a path this build or processor lacks is reported as
// skipped, so a run shows which paths it compared.
class VectorPath : public testing::TestWithParam<BankPath> {};

TEST_P(VectorPath, GivesTheReferenceBits) {
    const BankPath path = GetParam();
    if (!BankPathSupported(path))
        GTEST_SKIP() << BankPathName(path) << " is not built into this library or not run by this processor";
    for (const PathCase& c : Cases()) {
        const int count = static_cast<int>(c.bands.size());
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(count) + " bands");
        OctaveBank reference, tested;
        reference.Init(c.bands.data(), c.rate, count);
        tested.Init(c.bands.data(), c.rate, count);
        if (c.prepare) {
            c.prepare(reference);
            c.prepare(tested);
        }

        // The records are read after every other block only, so that the vector
        // paths' own copy of the state also runs on from one block to the next.
        const int16_t* at = c.signal.data();
        for (size_t k = 0; k < std::size(kBlocks); ++k) {
            const int block = kBlocks[k];
            SCOPED_TRACE("block of " + std::to_string(block) + " at sample " +
                         std::to_string(at - c.signal.data()));
            std::vector<double> expected(c.bands.size(), -1.0), actual(c.bands.size(), -2.0);
            reference.Process(at, block, expected.data(), BankPath::Scalar);
            tested.Process(at, block, actual.data(), path);
            ASSERT_TRUE(SameBits(expected.data(), actual.data(), expected.size() * sizeof(double)));
            if (k % 2 == 1 || k + 1 == std::size(kBlocks)) {
                ASSERT_TRUE(SameBands(reference, tested));
            }
            at += block;
        }
    }
}

std::vector<BankPath> VectorPaths() {
    std::vector<BankPath> paths;
    for (BankPath path : kBankPaths)
        if (path != BankPath::Scalar) paths.push_back(path);
    return paths;
}

INSTANTIATE_TEST_SUITE_P(BankPath, VectorPath, testing::ValuesIn(VectorPaths()),
                         [](const testing::TestParamInfo<BankPath>& tested) { return BankPathName(tested.param); });

// One bank that changes path from block to block (each supported path in turn, the
// scalar one among them, chosen for the process as the fuzz target chooses it) and
// has a record edited halfway, against the reference: each path takes the state over
// from the one before. Also with the vector paths' memory refused at Init, when
// every path runs on the reference loop.
TEST(BankPath, ChangesOfPathAndEditedRecordsCarryTheState) {
    std::vector<BankPath> paths;
    for (BankPath path : kBankPaths)
        if (BankPathSupported(path)) paths.push_back(path);
    const int count = 23;
    const auto bands = Bands(count, 44100);
    const auto signal = Noise(TotalSamples() * 3, 31);
    for (bool laneMemory : {true, false}) {
        SCOPED_TRACE(laneMemory ? "with the vector paths' memory" : "without it");
        OctaveBank reference, tested;
        reference.Init(bands.data(), 44100, count);
        if (!laneMemory) gFailArrayBytes = LaneLayout::BytesFor(count);
        tested.Init(bands.data(), 44100, count);
        ASSERT_EQ(gFailArrayBytes, 0u) << "the vector paths' memory was not allocated";
        ASSERT_EQ(tested.count, count);
        for (OctaveBank* bank : {&reference, &tested}) NumeratorOn([](int band) { return band % 4 == 0; })(*bank);

        const int16_t* at = signal.data();
        for (size_t k = 0; k < 3 * std::size(kBlocks); ++k) {
            const BankPath path = paths[k % paths.size()];
            const int block = kBlocks[k % std::size(kBlocks)];
            SCOPED_TRACE(std::string(BankPathName(path)) + ", block " + std::to_string(k));
            if (k == std::size(kBlocks)) {
                for (OctaveBank* bank : {&reference, &tested}) {
                    bank->EditBands()[5].power = 7.0;
                    bank->EditBands()[6].zeroCoef = 1.0;
                }
            }
            std::vector<double> expected(count, -1.0), actual(count, -2.0);
            reference.Process(at, block, expected.data(), BankPath::Scalar);
            ChooseBankPathForTests(path);
            ASSERT_EQ(ChosenBankPath(), path);
            tested.Process(at, block, actual.data());
            ASSERT_TRUE(SameBits(expected.data(), actual.data(), expected.size() * sizeof(double)));
            at += block;
        }
        EXPECT_TRUE(SameBands(reference, tested));
    }
    ChooseBankPathForTests(BestBankPath());
}

// Whether a path runs is the library's own reading of the processor; checked against
// the kernel's, so that a broken check cannot turn the comparison above into a skip.
// Linux lists a flag only where the system also saves the registers it needs.
TEST(BankPath, SupportMatchesTheProcessor) {
#if defined(__aarch64__)
    EXPECT_TRUE(BankPathSupported(BankPath::Neon));
    EXPECT_EQ(BestBankPath(), BankPath::Neon);
#elif defined(__x86_64__) && defined(__linux__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    ASSERT_EQ(line.rfind("flags", 0), 0u) << "no flags line in /proc/cpuinfo";
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    const bool avx2 = flags.count("avx2") > 0;
    const bool avx512 = avx2 && flags.count("avx512f") > 0;
    EXPECT_TRUE(BankPathSupported(BankPath::Sse2));
    EXPECT_EQ(BankPathSupported(BankPath::Avx2), avx2);
    EXPECT_EQ(BankPathSupported(BankPath::Avx512), avx512);
    EXPECT_FALSE(BankPathSupported(BankPath::Neon));
    EXPECT_EQ(BestBankPath(), avx512 ? BankPath::Avx512 : avx2 ? BankPath::Avx2 : BankPath::Sse2);
#else
    GTEST_SKIP() << "no processor description to compare with on this system";
#endif
    std::cout << "the bank runs on: " << BankPathName(BestBankPath()) << "\n";
}

// The overflow case must reach infinity and NaN, or comparing it proves less than it
// claims.
TEST(BankPath, NegativeFrequencyCaseReachesInfinityAndNaN) {
    const PathCase c = NegativeFrequencyCase();
    OctaveBank bank;
    bank.Init(c.bands.data(), c.rate, static_cast<int>(c.bands.size()));
    std::vector<double> powers(c.bands.size());
    bool sawInfinity = false;
    const int16_t* at = c.signal.data();
    for (int block : kBlocks) {
        bank.Process(at, block, powers.data(), BankPath::Scalar);
        sawInfinity = sawInfinity || std::isinf(bank.Bands()[1].lowpassState);
        at += block;
    }
    EXPECT_TRUE(sawInfinity);
    EXPECT_TRUE(std::isnan(powers[1]));
    EXPECT_TRUE(std::isfinite(powers[0]));
}

// The numerator 1 - z^-2 on each stage, moved in front of the whole (linear) cascade,
// is (1 - z^-2)^3 on the input: a band with it hears x as the same band without it
// hears that filter of x, up to rounding. Also checks stage 1's input history.
TEST(BankPath, ReferenceNumeratorIsThreeZeroPairsAheadOfThePoles) {
    const double rate = 8000;
    const double frequency = 700;
    // Small enough that the filtered signal (gain up to 8) stays a 16-bit sample.
    std::vector<int16_t> x = Noise(600, 21);
    for (int16_t& s : x) s = static_cast<int16_t>(s / 16);
    std::vector<int16_t> filtered(x.size());
    const auto at = [&](size_t n, size_t back) { return n >= back ? int(x[n - back]) : 0; };
    for (size_t n = 0; n < x.size(); ++n)
        filtered[n] = static_cast<int16_t>(at(n, 0) - 3 * at(n, 2) + 3 * at(n, 4) - at(n, 6));

    OctaveBank withZeros, allPole;
    withZeros.Init(&frequency, rate, 1);
    allPole.Init(&frequency, rate, 1);
    withZeros.EditBands()[0].zeroCoef = 1.0;
    double power = 0.0;
    double largest = 0.0;
    for (size_t n = 0; n < x.size(); n += 150) {
        withZeros.Process(&x[n], 150, &power, BankPath::Scalar);
        allPole.Process(&filtered[n], 150, &power, BankPath::Scalar);
        const double expected = allPole.Bands()[0].stage3Out;
        largest = std::max(largest, std::fabs(expected));
        EXPECT_NEAR(withZeros.Bands()[0].stage3Out, expected, 1e-9 * largest) << "after sample " << n + 150;
    }
    EXPECT_GT(largest, 1e-3);
    // With decimation 1 the stage 1 input is the blocked sample, x - lowpass.
    const BandFilter& b = withZeros.Bands()[0];
    EXPECT_EQ(b.input1Prev1, double(x.back()) - b.lowpassState);
    EXPECT_NE(b.input1Prev2, 0.0);
}

}  // namespace
}  // namespace halvane
