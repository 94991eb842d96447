// The capture device over the ring-backed capture buffer that every backend of the
// library fills, with a writer of the test's own standing in for the backend's
// filling thread: it writes a counter, one sample after another, so that any block
// read back shows whether it is continuous. A reader that the writer laps never gets
// a torn or spliced block, is not taken for a lost device, and goes on from half a
// ring behind the writer. The second test laps a reader on purpose while the writer
// runs on its own thread; in the ThreadSanitizer tree it also shows that a lapped
// read is no data race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "capture/CaptureBackends.h"
#include "capture/DSCapture.h"
#include "platform/shared/RingCaptureBuffer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kRate = 8000;
constexpr uint32_t kRingBytes = 4096;
constexpr uint32_t kRingSamples = kRingBytes / 2;
constexpr uint32_t kBlockSamples = 150;

// A ring-backed buffer whose ring the test fills with a 16-bit counter: by hand
// (Put), or from a thread of its own between Start and Stop.
class CounterBuffer final : public halvane::platform::RingCaptureBuffer {
public:
    explicit CounterBuffer(bool threaded) : threaded_(threaded) {}

    bool Open(const DSCBUFFERDESC* desc) {
        if (halvane::platform::CheckBufferDescription(desc, kRate) != DS_OK) return false;
        format_ = halvane::platform::MonoPcm16(desc->lpwfxFormat->nSamplesPerSec);
        return AllocateRing(desc->dwBufferBytes);
    }

    ULONG Release() override {
        Stop();
        delete this;
        return 0;
    }
    HRESULT Start(DWORD) override {
        if (threaded_ && !thread_.joinable()) thread_ = std::thread([this] { Fill(); });
        return DS_OK;
    }
    HRESULT Stop() override {
        stopping_.store(true);
        if (thread_.joinable()) thread_.join();
        return DS_OK;
    }

    // The next `samples` values of the counter.
    void Put(uint32_t samples) {
        std::vector<uint16_t> values(samples);
        for (uint16_t& v : values) v = next_++;
        ring_.Write(values.data(), values.size() * sizeof(uint16_t));
    }
    uint64_t SamplesWritten() const { return ring_.Written() / 2; }
    // Before the first Put: the counter's first sample lands at this count of bytes.
    void StartCountAt(uint64_t bytes) { StartCountForTests(bytes); }

private:
    ~CounterBuffer() = default;

    // Small pieces with a pause between them, so that the ring comes round every few
    // milliseconds: a reader that stops for longer is lapped, one that goes on is not.
    void Fill() {
        while (!stopping_.load()) {
            Put(32);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    const bool threaded_;
    uint16_t next_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

CounterBuffer* g_buffer = nullptr;
bool g_threaded = false;

class CounterDevice final : public IDirectSoundCapture {
public:
    ULONG Release() override {
        delete this;
        return 0;
    }
    HRESULT CreateCaptureBuffer(LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* buffer, LPUNKNOWN) override {
        auto* made = new CounterBuffer(g_threaded);
        if (!made->Open(desc)) {
            made->Release();
            return DSERR_BADFORMAT;
        }
        g_buffer = made;
        *buffer = made;
        return DS_OK;
    }
};

// The backend of this program: one default device, which is the counter. Its ring
// never goes: nothing to report, and no stillness to watch for.
HRESULT ListNothing(LPDSENUMCALLBACKA, LPVOID, bool* answered) {
    *answered = true;
    return DS_OK;
}
HRESULT OpenCounter(LPCGUID, LPDIRECTSOUNDCAPTURE* device, bool* answered) {
    *answered = true;
    *device = new CounterDevice();
    return DS_OK;
}
const halvane::platform::CaptureBackend kCounterRow = {0, "Counter", true, false, &ListNothing, &OpenCounter,
                                                       nullptr};
const halvane::platform::CaptureBackend* const kCounterRows[] = {&kCounterRow};
const halvane::platform::BackendTable kCounterTable = {kCounterRows, 1};

// Captures from the counter from now on, with a writing thread of its own or not.
void UseCounter(bool threaded) {
    g_threaded = threaded;
    halvane::ChooseBackendsForTests(&kCounterTable);
}

// Whether `block` counts up by one from its first sample.
bool Continuous(const std::vector<uint16_t>& block) {
    for (size_t i = 1; i < block.size(); ++i)
        if (static_cast<uint16_t>(block[i - 1] + 1) != block[i]) return false;
    return true;
}

TEST(LappedRead, DropsTheSpliceAndGoesOnFromHalfARingBehindTheWriter) {
    UseCounter(false);
    halvane::DSCapture capture;
    ASSERT_TRUE(capture.Start(-1, kRingBytes, kRate));
    CounterBuffer& ring = *g_buffer;
    std::vector<uint16_t> block(kBlockSamples);

    ring.Put(1000);
    ASSERT_TRUE(capture.Read(block.data(), kBlockSamples * 2));
    EXPECT_EQ(block.front(), 0);
    EXPECT_TRUE(Continuous(block));

    // A ring and a half while the reader waits: the bytes it would read next now hold
    // later samples, and the span it asks for is a splice of two passes.
    ring.Put(kRingSamples + kRingSamples / 2 + 7);
    const uint64_t written = ring.SamplesWritten();
    std::memset(block.data(), 0, block.size() * 2);
    EXPECT_FALSE(capture.Read(block.data(), kBlockSamples * 2));
    EXPECT_EQ(capture.State(), 1) << "a lapped reader is not a lost device";

    // On from half a ring behind the writer, with nothing skipped after that.
    ASSERT_TRUE(capture.Read(block.data(), kBlockSamples * 2));
    EXPECT_EQ(block.front(), static_cast<uint16_t>(written - kRingSamples / 2));
    EXPECT_TRUE(Continuous(block));
    const uint16_t after = static_cast<uint16_t>(block.back() + 1);
    ASSERT_TRUE(capture.Read(block.data(), kBlockSamples * 2));
    EXPECT_EQ(block.front(), after);

    // A reader lapped many times over, the count of bytes tells it.
    ring.Put(10 * kRingSamples + kBlockSamples);
    EXPECT_FALSE(capture.Read(block.data(), kBlockSamples * 2));
    ASSERT_TRUE(capture.Read(block.data(), kBlockSamples * 2));
    EXPECT_EQ(block.front(), static_cast<uint16_t>(ring.SamplesWritten() - kRingSamples / 2));
}

// The count of bytes written is 64 bits wide: a reader goes on across 2^32 bytes (at
// 48 kHz in stereo, six hours of capture) without a failed read or a lost sample.
TEST(LappedRead, GoesOnAcrossAWrittenCountOf2To32) {
    UseCounter(false);
    halvane::DSCapture capture;
    ASSERT_TRUE(capture.Start(-1, kRingBytes, kRate));
    CounterBuffer& ring = *g_buffer;
    // Three rings below 2^32, a whole number of rings: where the reader begins.
    const uint64_t start = (uint64_t{1} << 32) - 3 * kRingBytes;
    ring.StartCountAt(start);
    std::vector<uint16_t> block(kBlockSamples);
    ring.Put(kBlockSamples + 1);
    uint16_t expected = 0;
    while (2 * ring.SamplesWritten() < start + 6 * kRingBytes) {
        ring.Put(kBlockSamples);
        ASSERT_TRUE(capture.Read(block.data(), kBlockSamples * 2))
            << "at a count of " << 2 * (ring.SamplesWritten() - kBlockSamples) << " bytes";
        ASSERT_EQ(block.front(), expected);
        ASSERT_TRUE(Continuous(block));
        expected = static_cast<uint16_t>(block.back() + 1);
    }
    EXPECT_GT(2 * ring.SamplesWritten(), uint64_t{1} << 32);
}

// The reader stops now and then for several passes of the writer. Every block it
// gets counts up by one; a block that does not follow the one before it comes only
// after a read that failed (the lap), and every stop during which the writer went
// more than twice round the ring ends in such a jump.
TEST(LappedRead, ALappedReaderOnItsOwnThreadNeverGetsATornOrSplicedBlock) {
    UseCounter(true);
    halvane::DSCapture capture;
    ASSERT_TRUE(capture.Start(-1, kRingBytes, kRate));
    CounterBuffer& ring = *g_buffer;
    std::vector<uint16_t> block(kBlockSamples);

    int blocks = 0;
    int jumps = 0;
    int stopsThatLapped = 0;
    bool haveExpected = false;
    bool failedSince = false;
    bool lappedInStop = false;
    uint16_t expected = 0;
    const auto end = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < end) {
        if (blocks % 20 == 19 && !failedSince && !lappedInStop) {
            // The stop: how far the writer went during it, as the ring counts.
            const uint64_t before = ring.SamplesWritten();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            lappedInStop = ring.SamplesWritten() - before > 2 * kRingSamples;
            stopsThatLapped += lappedInStop ? 1 : 0;
        }
        if (!capture.Read(block.data(), kBlockSamples * 2)) {
            ASSERT_NE(capture.State(), 2) << "taken for a lost device after " << blocks << " blocks";
            failedSince = true;
            std::this_thread::yield();
            continue;
        }
        ++blocks;
        ASSERT_TRUE(Continuous(block)) << "block " << blocks << " is torn or spliced";
        if (haveExpected && block.front() != expected) {
            ASSERT_TRUE(failedSince) << "block " << blocks << " jumped from " << expected << " to "
                                     << block.front() << " without a failed read";
            ++jumps;
            lappedInStop = false;
        }
        ASSERT_FALSE(lappedInStop) << "block " << blocks << " goes on after the writer lapped the reader";
        expected = static_cast<uint16_t>(block.back() + 1);
        haveExpected = true;
        failedSince = false;
    }
    capture.Stop();
    EXPECT_GT(blocks, 0);
    // A last stop may end with the time, before its jump.
    EXPECT_GE(jumps + (lappedInStop ? 1 : 0), stopsThatLapped);
    // Only a machine too busy to run the writer during the stops laps nothing.
    if (stopsThatLapped == 0) GTEST_SKIP() << "the writer never went twice round the ring during a stop";
    std::printf("%d blocks, %d jumps, %d stops that lapped the reader\n", blocks, jumps, stopsThatLapped);
}

}  // namespace
