// An ALSA capture device for tests that needs no sound hardware: an external PCM
// plugin (ALSA loads it from the `lib` a configuration names) that behaves like a
// sound card's capture side. It delivers on the clock, a period at a time, the
// samples of a file in a loop, and can be made to fail the way hardware does.
//
//   pcm_type.halvanetest { lib "/path/to/libasound_module_pcm_halvanetest.so" }
//   pcm.tone {
//       type halvanetest
//       file "/tmp/tone.raw"  # 16-bit little-endian frames, played in a loop
//       channels 2            # the only channel count offered, interleaved in the
//                             # file (default 1)
//       rate 44100            # the only rate offered (default 44100)
//       gone "/tmp/unplug"    # once a file exists here the device has gone
//       overrun_ms 300        # one overrun this long after the first start
//       jam_ms 300            # this long after the first start no more frames come, and
//       jam_poll "error"      # the poll descriptor wakes at once every time and reports
//                             # POLLERR ("error", the default) or fails ("fail")
//       busy true             # every open fails as busy: a blocking open after 3 s
//       suspend_ms 300        # suspended this long after the first start (as by the
//       suspend_for_ms 3000   # machine's sleep) for this long: reads fail with ESTRPIPE,
//                             # the descriptor wakes at once, and a resume leaves it
//                             # suspended until the time is over (the plugin layer
//                             # reports every resume as done: the state tells)
//       resume false          # then the stream cannot be resumed (ENOSYS) and must be
//                             # prepared afresh; by default it resumes where it was
//       asleep_prepare_fails true  # and while it sleeps a resume is refused at once
//                             # (ENOSYS) and a prepare fails with ESTRPIPE, as a driver
//                             # that cannot resume does on a card still powered down
//   }
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kBytesPerFrame = 2;

uint64_t NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

struct TestPcm {
    snd_pcm_ioplug_t io = {};
    std::vector<int16_t> samples;
    unsigned int channels = 1;
    unsigned int rate = 44100;
    std::string gonePath;
    long overrunMs = -1;
    bool overrunDone = false;
    long jamMs = -1;
    bool jamFails = false;
    bool started = false;
    uint64_t startNs = 0;
    uint64_t firstStartNs = 0;
    snd_pcm_uframes_t lastPointer = 0;
    long suspendMs = -1;
    long suspendForMs = 0;
    bool resumes = true;
    bool asleepPrepareFails = false;

    bool Gone() const { return !gonePath.empty() && access(gonePath.c_str(), F_OK) == 0; }
    // Within the time the machine sleeps: measured from the first start, as the
    // application's own prepare and start cannot end it.
    bool Asleep() const {
        if (suspendMs < 0 || !started) return false;
        const uint64_t since = NowNs() - firstStartNs;
        return since >= static_cast<uint64_t>(suspendMs) * 1000000ull &&
               since < static_cast<uint64_t>(suspendMs + suspendForMs) * 1000000ull;
    }
    bool Jammed() const {
        return jamMs >= 0 && started && NowNs() - startNs >= static_cast<uint64_t>(jamMs) * 1000000ull;
    }
};

TestPcm* Self(snd_pcm_ioplug_t* io) { return static_cast<TestPcm*>(io->private_data); }

int Arm(TestPcm* pcm, bool on) {
    itimerspec period = {};
    if (on) {
        const uint64_t periodNs = 1000000000ull * pcm->io.period_size / pcm->rate;
        period.it_interval.tv_sec = static_cast<time_t>(periodNs / 1000000000ull);
        period.it_interval.tv_nsec = static_cast<long>(periodNs % 1000000000ull);
        period.it_value = period.it_interval;
    }
    return timerfd_settime(pcm->io.poll_fd, 0, &period, nullptr) == 0 ? 0 : -errno;
}

int Start(snd_pcm_ioplug_t* io) {
    TestPcm* pcm = Self(io);
    if (pcm->started && pcm->Jammed()) return Arm(pcm, true);
    pcm->startNs = NowNs();
    if (!pcm->started) pcm->firstStartNs = pcm->startNs;
    pcm->started = true;
    pcm->lastPointer = 0;
    return Arm(pcm, true);
}

int Stop(snd_pcm_ioplug_t* io) { return Arm(Self(io), false); }

// The hardware position: how many frames the clock has delivered since the start,
// within the buffer.
snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
    TestPcm* pcm = Self(io);
    if (pcm->Gone()) {
        // A negative result would be taken for an overrun; a device that has gone is
        // disconnected, which every later call reports.
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
        return static_cast<snd_pcm_sframes_t>(pcm->lastPointer);
    }
    if (pcm->Jammed()) return static_cast<snd_pcm_sframes_t>(pcm->lastPointer);
    if (pcm->Asleep()) {
        if (io->state == SND_PCM_STATE_RUNNING) snd_pcm_ioplug_set_state(io, SND_PCM_STATE_SUSPENDED);
        return static_cast<snd_pcm_sframes_t>(pcm->lastPointer);
    }
    if (io->state == SND_PCM_STATE_SUSPENDED) return static_cast<snd_pcm_sframes_t>(pcm->lastPointer);
    const uint64_t elapsedNs = NowNs() - pcm->startNs;
    if (pcm->overrunMs >= 0 && !pcm->overrunDone &&
        elapsedNs >= static_cast<uint64_t>(pcm->overrunMs) * 1000000ull) {
        pcm->overrunDone = true;
        return -EPIPE;
    }
    const uint64_t frames = elapsedNs * pcm->rate / 1000000000ull;
    pcm->lastPointer = static_cast<snd_pcm_uframes_t>(frames % io->buffer_size);
    return static_cast<snd_pcm_sframes_t>(pcm->lastPointer);
}

// Fills `size` frames from the application's position on. ALSA may ask for the same
// frames more than once before they are read, so what a frame holds depends only on
// its position: the loop's sample at that position.
snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    const TestPcm* pcm = Self(io);
    auto* out = reinterpret_cast<int16_t*>(static_cast<char*>(areas->addr) + areas->first / 8 +
                                           offset * areas->step / 8);
    const size_t channels = pcm->channels;
    const size_t count = pcm->samples.size() / channels;
    size_t at = static_cast<size_t>(io->appl_ptr % count);
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
        for (size_t c = 0; c < channels; ++c) out[i * channels + c] = pcm->samples[at * channels + c];
        at = at + 1 == count ? 0 : at + 1;
    }
    return static_cast<snd_pcm_sframes_t>(size);
}

// Asleep, a resume fails as the kernel's does until the machine is awake again; then
// the stream goes on from where it was, or cannot be resumed and must be prepared.
int Resume(snd_pcm_ioplug_t* io) {
    TestPcm* pcm = Self(io);
    if (pcm->Asleep()) return pcm->asleepPrepareFails ? -ENOSYS : -EAGAIN;
    if (!pcm->resumes) return -ENOSYS;
    // The position goes on from where it stood.
    pcm->startNs = NowNs() - static_cast<uint64_t>(pcm->lastPointer) * 1000000000ull / pcm->rate;
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_RUNNING);
    return Arm(pcm, true);
}

int Prepare(snd_pcm_ioplug_t* io) {
    const TestPcm* pcm = Self(io);
    return pcm->asleepPrepareFails && pcm->Asleep() ? -ESTRPIPE : 0;
}

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd* fds, unsigned int nfds, unsigned short* revents) {
    TestPcm* pcm = Self(io);
    if (nfds != 1) return -EINVAL;
    // Suspended: the descriptor reports an error at every poll, at once.
    if (io->state == SND_PCM_STATE_SUSPENDED) {
        *revents = POLLERR;
        return 0;
    }
    // Jammed: the timer is left to fire, so the descriptor stays readable and the next
    // poll returns at once.
    if (pcm->Jammed()) {
        if (pcm->jamFails) return -EIO;
        *revents = POLLERR;
        return 0;
    }
    uint64_t expirations = 0;
    const ssize_t got = read(pcm->io.poll_fd, &expirations, sizeof expirations);
    if (pcm->Gone() || io->state == SND_PCM_STATE_DISCONNECTED) {
        *revents = POLLERR;
        return 0;
    }
    *revents = got == static_cast<ssize_t>(sizeof expirations) && (fds[0].revents & POLLIN) ? POLLIN : 0;
    return 0;
}

int Close(snd_pcm_ioplug_t* io) {
    TestPcm* pcm = Self(io);
    close(pcm->io.poll_fd);
    delete pcm;
    return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t c = {};
    c.start = Start;
    c.stop = Stop;
    c.pointer = Pointer;
    c.transfer = Transfer;
    c.close = Close;
    c.poll_revents = PollRevents;
    c.resume = Resume;
    c.prepare = Prepare;
    return c;
}();

int Constrain(TestPcm* pcm) {
    // Memory-mapped access too, as a sound card offers it: ALSA's own rate converter
    // reads its slave that way, and ALSA asks the plugin to fill the mapped buffer.
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
    int err = snd_pcm_ioplug_set_param_list(&pcm->io, SND_PCM_IOPLUG_HW_ACCESS, 2, access);
    if (err >= 0) err = snd_pcm_ioplug_set_param_list(&pcm->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_CHANNELS, pcm->channels, pcm->channels);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_RATE, pcm->rate, pcm->rate);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 16 * kBytesPerFrame,
                                              1 << 16);
    if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 32 * kBytesPerFrame,
                                              1 << 20);
    return err;
}

bool LoadSamples(const std::string& path, std::vector<int16_t>& samples) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    samples.resize(bytes.size() / kBytesPerFrame);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                          static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return !samples.empty();
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(halvanetest) {
    (void)root;
    if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
    std::string file;
    std::string gone;
    long rate = 44100;
    long channels = 1;
    long overrunMs = -1;
    long jamMs = -1;
    std::string jamPoll = "error";
    bool busy = false;
    long suspendMs = -1;
    long suspendForMs = 0;
    bool resumes = true;
    bool asleepPrepareFails = false;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* entry = snd_config_iterator_entry(i);
        const char* id = nullptr;
        const char* text = nullptr;
        if (snd_config_get_id(entry, &id) < 0) continue;
        const std::string key = id;
        if (key == "comment" || key == "type" || key == "hint") continue;
        if (key == "file" && snd_config_get_string(entry, &text) >= 0) file = text;
        else if (key == "gone" && snd_config_get_string(entry, &text) >= 0) gone = text;
        else if (key == "rate" && snd_config_get_integer(entry, &rate) >= 0 && rate > 0) continue;
        else if (key == "channels" && snd_config_get_integer(entry, &channels) >= 0 && channels > 0) continue;
        else if (key == "overrun_ms" && snd_config_get_integer(entry, &overrunMs) >= 0) continue;
        else if (key == "jam_ms" && snd_config_get_integer(entry, &jamMs) >= 0) continue;
        else if (key == "jam_poll" && snd_config_get_string(entry, &text) >= 0) jamPoll = text;
        else if (key == "busy" && snd_config_get_bool(entry) >= 0) busy = snd_config_get_bool(entry) == 1;
        else if (key == "suspend_ms" && snd_config_get_integer(entry, &suspendMs) >= 0) continue;
        else if (key == "suspend_for_ms" && snd_config_get_integer(entry, &suspendForMs) >= 0) continue;
        else if (key == "resume" && snd_config_get_bool(entry) >= 0) resumes = snd_config_get_bool(entry) == 1;
        else if (key == "asleep_prepare_fails" && snd_config_get_bool(entry) >= 0)
            asleepPrepareFails = snd_config_get_bool(entry) == 1;
        else return -EINVAL;
    }
    if (busy) {
        // A device another program holds: a blocking open waits for it.
        if (!(mode & SND_PCM_NONBLOCK)) sleep(3);
        return -EBUSY;
    }

    auto* pcm = new (std::nothrow) TestPcm();
    if (!pcm) return -ENOMEM;
    pcm->channels = static_cast<unsigned int>(channels);
    if (!LoadSamples(file, pcm->samples) || pcm->samples.size() % pcm->channels != 0) {
        delete pcm;
        return -ENOENT;
    }
    pcm->rate = static_cast<unsigned int>(rate);
    pcm->gonePath = gone;
    pcm->overrunMs = overrunMs;
    pcm->jamMs = jamMs;
    pcm->jamFails = jamPoll == "fail";
    pcm->suspendMs = suspendMs;
    pcm->suspendForMs = suspendForMs;
    pcm->resumes = resumes;
    pcm->asleepPrepareFails = asleepPrepareFails;
    pcm->io.version = SND_PCM_IOPLUG_VERSION;
    pcm->io.name = "Halvane test capture";
    pcm->io.callback = &kCallbacks;
    pcm->io.private_data = pcm;
    pcm->io.poll_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    pcm->io.poll_events = POLLIN;
    if (pcm->io.poll_fd < 0) {
        delete pcm;
        return -errno;
    }
    int err = snd_pcm_ioplug_create(&pcm->io, name, stream, mode);
    if (err < 0) {
        close(pcm->io.poll_fd);
        delete pcm;
        return err;
    }
    // From here the plugin owns the state: deleting it calls Close.
    err = Constrain(pcm);
    if (err < 0) {
        snd_pcm_ioplug_delete(&pcm->io);
        return err;
    }
    *pcmp = pcm->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(halvanetest)

}  // extern "C"
