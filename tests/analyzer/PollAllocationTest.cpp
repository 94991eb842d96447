// The poll path allocates nothing: every allocation the program makes is counted, and
// many polls, frames and empty ones alike, leave the count where it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "halvane.h"
#include "fake/FakeDirectSound.h"

#include "Sanitizers.h"
#ifdef HALVANE_ASAN
// The sanitizer runtime's own interface; GCC ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {

// Constant-initialised, so allocations made by other static initialisers are counted correctly
// even before this file's own run.
std::atomic<long> gAllocations{0};

void* Allocate(std::size_t size) {
    ++gAllocations;
    // A request for 0 bytes asks for 1, because malloc(0) may return null and the throwing
    // operators below would take that for exhaustion.
    return std::malloc(size ? size : 1);
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
    ++gAllocations;
    const std::size_t a = static_cast<std::size_t>(align);
#if defined(_WIN32)
    return _aligned_malloc(size ? size : 1, a);
#else
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at alignment 64 give 163 / 64 * 64 = 128.
    return std::aligned_alloc(a, (size + a - 1) / a * a);
#endif
}

// Memory from _aligned_malloc must go back through _aligned_free, while aligned_alloc pairs with
// plain free.
void FreeAligned(void* p) {
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

#ifdef HALVANE_ASAN
// Under the address sanitizer every allocation of the process, malloc included, passes
// its allocator, which reports each one here.
std::atomic<long> gSanitizerAllocations{0};
// Runs inside the allocator, so it must not allocate itself; that would call the hook again.
void CountSanitizerAllocation(const volatile void*, std::size_t) {
    ++gSanitizerAllocations;
}
void IgnoreFree(const volatile void*) {}
// Initialising this constant installs the hooks, before the test below runs.
const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(CountSanitizerAllocation, IgnoreFree);
#endif

// Under the sanitizer one operator new counts twice, in Allocate and again in the malloc hook.
// Only a difference of zero between two readings has a meaning, not the size of the number.
long Allocations() {
#ifdef HALVANE_ASAN
    return gAllocations + gSanitizerAllocations;
#else
    return gAllocations;
#endif
}

}  // namespace

// The replacements from here on serve the whole program. The throwing forms must never return
// null, so failure becomes std::bad_alloc; the nothrow forms pass the null on.
void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = AllocateAligned(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
    if (void* p = AllocateAligned(size, align)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// The aligned deletes need their own release path because their memory came from AllocateAligned.
void operator delete(void* p, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    FreeAligned(p);
}

namespace halvane {
namespace {

constexpr int kRate = 44100;

// Centres spaced evenly in pitch from 25 Hz up to just below 20000 Hz: of 32 bands, number 16 lies
// at 25 * sqrt(800), about 707 Hz. A count of 0 skips the loop and its division.
std::vector<double> LogBands(int count) {
    std::vector<double> bands(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) bands[static_cast<size_t>(i)] = 25.0 * std::pow(800.0, double(i) / count);
    return bands;
}

struct PollCase {
    const char* name;
    int bands;
    int frameSamples;  // 0: HlvGetSpect, otherwise HlvGetSpect2 with this count
    int frames;        // frames delivered; the polls after them find too little waiting
    bool decibels;     // HlvGetFrame with levels and decibels, and HlvGetState, instead
};

TEST(PollAllocation, PollsAllocateNothing) {
    const PollCase cases[] = {
        {"HlvGetSpect, 32 bands", 32, 0, 250, false},
        {"HlvGetSpect, 67 bands", 67, 0, 250, false},
        {"HlvGetSpect2 of 4096, 9 bands", 9, 4096, 9, false},
        {"HlvGetSpect, no bands", 0, 0, 20, false},
        {"HlvGetFrame and HlvGetState, 32 bands", 32, 150, 250, true},
    };
    // Without this guard, a counter that was never hooked in would stay at 0 and let the test pass
    // while measuring nothing.
    ASSERT_GT(Allocations(), 0) << "the counter sees no allocation at all";
    for (const PollCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Reset();
        fake::SetDevices({fake::MakeDevice(1, "Mic")});
        HlvHandle h = HlvCreate();
        ASSERT_NE(h, nullptr);
        const auto bands = LogBands(c.bands);
        ASSERT_EQ(HlvStart(h, 0, kRate, c.bands, bands.data()), 1);

        const int frameSamples = c.frameSamples ? c.frameSamples : 150;
        // The extra sample stays behind after the last frame, too little for another. 250 frames
        // of 150 make 37501 samples, or 75002 bytes, which fit the one-second ring of 88200.
        std::vector<int16_t> audio(static_cast<size_t>(frameSamples) * c.frames + 1);
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = static_cast<int16_t>(8000.0 * std::sin(0.07 * static_cast<double>(i)));
        ASSERT_TRUE(fake::Deliver(audio.data(), audio.size() * sizeof(int16_t)));

        const int polls = c.frames + 20;
        std::vector<int> results(static_cast<size_t>(polls), -1);
        // One spare element keeps data() on real storage with no bands, where an empty vector may
        // give null.
        std::vector<double> levels(static_cast<size_t>(c.bands) + 1);
        std::vector<double> decibels(static_cast<size_t>(c.bands) + 1);
        // Read only after every vector has its size; from here to the second reading nothing but
        // the polls may run.
        const long before = Allocations();
        for (int i = 0; i < polls; ++i) {
            int& result = results[static_cast<size_t>(i)];
            if (c.decibels) {
                result = HlvGetFrame(h, levels.data(), decibels.data(), c.frameSamples);
                // A wrong state becomes -1, which matches neither expected result, so the check
                // after the loop reports it with its poll number.
                if (HlvGetState(h) != 1) result = -1;
            } else {
                result = c.frameSamples ? HlvGetSpect2(h, levels.data(), c.frameSamples) : HlvGetSpect(h, levels.data());
            }
        }
        // Taken before any expectation, since a failure message would itself allocate.
        const long allocated = Allocations() - before;

        EXPECT_EQ(allocated, 0);
        // Shows that both paths were measured: with 250 frames, polls 0 to 249 return 1 and 250 to
        // 269 return 0.
        for (int i = 0; i < polls; ++i) EXPECT_EQ(results[static_cast<size_t>(i)], i < c.frames ? 1 : 0) << i;
        HlvRelease(h);
    }
}

}  // namespace
}  // namespace halvane
