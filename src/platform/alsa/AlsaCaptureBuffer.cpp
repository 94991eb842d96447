#include "platform/alsa/AlsaCaptureBuffer.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <new>
#include <system_error>

#include "platform/alsa/AlsaCaptureDevice.h"
#include "platform/alsa/QuietAlsa.h"

namespace halvane::alsa {

namespace {

constexpr DWORD kMaxRate = 768000;
// Live levels need the ring to fill in small steps: periods of 10 ms.
constexpr unsigned int kPeriodsPerSecond = 100;
// The device holds this much while the capture thread is held up.
constexpr unsigned int kBufferMs = 200;
// A device that wakes the capture thread this many times in a row, over at least this
// long, without a frame to read has failed; a working one has a period at each wakeup.
constexpr int kMaxEmptyWakeups = 64;
constexpr std::chrono::milliseconds kMaxWokenWithoutFrames(kBufferMs);

// A device that failed this way is not coming back.
bool Lost(int error) { return error == -ENODEV || error == -EBADFD || error == -ENXIO || error == -EIO; }

enum class Recovery { Done, Later, Failed };

// After an overrun (the capture thread fell behind) or a suspend, capture goes on
// from where the device is; the samples it dropped are simply missing. A device that
// is still suspended (the machine asleep) is asked again later: a suspend is not a
// loss, however long it lasts.
Recovery Recover(snd_pcm_t* pcm, int error) {
    if (error == -ESTRPIPE) {
        const int resumed = snd_pcm_resume(pcm);
        if (resumed == -EAGAIN) return Recovery::Later;
        // Some plugins report a resume they did not do: the state tells.
        if (resumed == 0 && snd_pcm_state(pcm) != SND_PCM_STATE_SUSPENDED) return Recovery::Done;
        // The driver cannot resume the stream: it starts afresh.
    } else if (error != -EPIPE) {
        return Recovery::Failed;
    }
    int result = snd_pcm_prepare(pcm);
    if (result == 0) result = snd_pcm_start(pcm);
    if (result == 0) return Recovery::Done;
    if (result == -EAGAIN || result == -ESTRPIPE || result == -EPIPE) return Recovery::Later;
    return Recovery::Failed;
}

}  // namespace

AlsaCaptureBuffer::AlsaCaptureBuffer(AlsaCaptureDevice* device) : device_(device), pcm_(device->Pcm()) {
    device_->AddRef();
}

AlsaCaptureBuffer::~AlsaCaptureBuffer() {
    Stop();
    {
        QuietAlsa quiet;
        snd_pcm_hw_free(pcm_);
    }
    device_->BufferGone();
    device_->Release();
}

HRESULT AlsaCaptureBuffer::Open(AlsaCaptureDevice* device, const DSCBUFFERDESC* desc,
                                AlsaCaptureBuffer** buffer) {
    *buffer = nullptr;
    const HRESULT valid = platform::CheckBufferDescription(desc, kMaxRate);
    if (valid != DS_OK) return valid;

    auto* made = new (std::nothrow) AlsaCaptureBuffer(device);
    if (!made) return DSERR_OUTOFMEMORY;
    if (!made->ring_.Allocate(desc->dwBufferBytes)) {
        made->Release();
        return DSERR_OUTOFMEMORY;
    }
    const HRESULT configured = made->Configure(desc->lpwfxFormat->nSamplesPerSec);
    if (configured != DS_OK) {
        made->Release();
        return configured;
    }
    *buffer = made;
    return DS_OK;
}

HRESULT AlsaCaptureBuffer::Configure(unsigned int sampleRate) {
    QuietAlsa quiet;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_sw_params_alloca(&sw);

    unsigned int rate = sampleRate;
    snd_pcm_uframes_t period = rate / kPeriodsPerSecond > 0 ? rate / kPeriodsPerSecond : 1;
    snd_pcm_uframes_t size = static_cast<snd_pcm_uframes_t>(rate) * kBufferMs / 1000;
    if (size < 4 * period) size = 4 * period;
    if (snd_pcm_hw_params_any(pcm_, hw) < 0) return DSERR_NODRIVER;
    // The device's own rate when it has it; otherwise ALSA converts, where the device
    // allows that.
    if (snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1) < 0 ||
        snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(pcm_, hw, 1) < 0 ||
        snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate, nullptr) < 0 ||
        snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, nullptr) < 0 ||
        snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &size) < 0)
        return DSERR_BADFORMAT;
    const int set = snd_pcm_hw_params(pcm_, hw);
    if (set < 0) return Lost(set) ? DSERR_NODRIVER : DSERR_BADFORMAT;
    int direction = 0;
    if (snd_pcm_hw_params_get_rate(hw, &rate, &direction) < 0 ||
        snd_pcm_hw_params_get_period_size(hw, &period, &direction) < 0 || period == 0)
        return DSERR_GENERIC;

    // Woken once a whole period is there; started by Start, not by the first read.
    if (snd_pcm_sw_params_current(pcm_, sw) < 0 || snd_pcm_sw_params_set_avail_min(pcm_, sw, period) < 0 ||
        snd_pcm_sw_params(pcm_, sw) < 0)
        return DSERR_GENERIC;

    const int descriptors = snd_pcm_poll_descriptors_count(pcm_);
    if (descriptors <= 0) return DSERR_GENERIC;
    try {
        period_.resize(period);
        polls_.resize(static_cast<size_t>(descriptors));
    } catch (const std::exception&) {
        return DSERR_OUTOFMEMORY;
    }
    if (snd_pcm_poll_descriptors(pcm_, polls_.data(), static_cast<unsigned int>(descriptors)) != descriptors)
        return DSERR_GENERIC;
    format_ = platform::MonoPcm16(rate);
    return DS_OK;
}

ULONG AlsaCaptureBuffer::Release() {
    delete this;
    return 0;
}

HRESULT AlsaCaptureBuffer::Start(DWORD flags) {
    if (!(flags & DSCBSTART_LOOPING)) return DSERR_INVALIDPARAM;
    if (Gone()) return DSERR_NODRIVER;
    if (running_) return DS_OK;
    {
        QuietAlsa quiet;
        const int prepared = snd_pcm_prepare(pcm_);
        const int started = prepared < 0 ? prepared : snd_pcm_start(pcm_);
        if (started < 0) {
            if (Lost(started)) MarkGone();
            return Gone() ? DSERR_NODRIVER : DSERR_GENERIC;
        }
    }
    stopping_.store(false, std::memory_order_relaxed);
    try {
        thread_ = std::thread(&AlsaCaptureBuffer::Capture, this);
    } catch (const std::system_error&) {
        QuietAlsa quiet;
        snd_pcm_drop(pcm_);
        return DSERR_GENERIC;
    }
    running_ = true;
    return DS_OK;
}

HRESULT AlsaCaptureBuffer::Stop() {
    if (!running_) return DS_OK;
    stopping_.store(true, std::memory_order_release);
    thread_.join();
    running_ = false;
    QuietAlsa quiet;
    snd_pcm_drop(pcm_);
    return DS_OK;
}

void AlsaCaptureBuffer::Capture() {
    using Clock = std::chrono::steady_clock;
    QuietAlsa quiet;
    snd_pcm_t* const pcm = pcm_;
    int16_t* const period = period_.data();
    const snd_pcm_uframes_t periodFrames = period_.size();
    pollfd* const polls = polls_.data();
    const auto pollCount = static_cast<nfds_t>(polls_.size());
    int emptyWakeups = 0;
    Clock::time_point lastFrames = Clock::now();

    while (!stopping_.load(std::memory_order_acquire)) {
        const int ready = poll(polls, pollCount, kPollMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) {
            MarkGone();
            break;
        }
        unsigned short events = 0;
        if (snd_pcm_poll_descriptors_revents(pcm, polls, static_cast<unsigned int>(pollCount), &events) < 0)
            events = POLLERR;

        // Trouble is reported by the read that follows.
        snd_pcm_sframes_t frames = 0;
        if (events & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) {
            // Reads what is there, up to a period; an error is what the read reports.
            frames = snd_pcm_readi(pcm, period, periodFrames);
            if (frames < 0 && frames != -EAGAIN) {
                const Recovery recovery = Recover(pcm, static_cast<int>(frames));
                if (recovery == Recovery::Failed) {
                    MarkGone();
                    break;
                }
                if (recovery == Recovery::Later) {
                    // A suspended device's descriptor wakes at once: wait between tries,
                    // and do not count it as a device that keeps failing.
                    emptyWakeups = 0;
                    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
                    continue;
                }
                // Recovered: what follows is judged afresh.
                emptyWakeups = 0;
                lastFrames = Clock::now();
                continue;
            }
        }
        if (frames > 0) {
            ring_.Write(period, static_cast<size_t>(frames) * sizeof(int16_t));
            emptyWakeups = 0;
            lastFrames = Clock::now();
            continue;
        }
        // A device whose descriptors keep waking the thread at once with nothing to
        // read (an error its poll reports and its read does not) would spin it: that
        // persistent error fails the ring as a lost device does.
        if (++emptyWakeups >= kMaxEmptyWakeups && Clock::now() - lastFrames >= kMaxWokenWithoutFrames) {
            MarkGone();
            break;
        }
    }
}

}  // namespace halvane::alsa
