/*
 * Halvane: live audio capture turned into band levels.
 *
 * A host creates an analyzer, optionally lists the capture devices, starts capture
 * at a sample rate with a list of band centre frequencies, then polls: each
 * successful poll takes the next block of captured samples, runs one resonator
 * cascade per band over it (narrow, or as wide as HlvStartEx asks), and writes one
 * level per band, on a scale that the loudest and quietest bands of recent frames pin
 * near 1 and 0. Levels are not clamped. The scale starts at 0..1 when the analyzer is created and moves 4 %
 * of the way towards each frame's quietest and loudest band, so in the first 170 or so
 * frames (about 0.6 s at 44100 Hz) the levels can lie far outside 0..1: tens, below
 * 0 or above 1, are measured with an ordinary tone. Later they leave 0..1 while the
 * scale catches up with a sudden change.
 *
 * Polling pattern. Capture fills a one-second ring; each poll takes 150 samples by
 * default, and 44100 Hz delivers 294 such frames a second. On every redraw, call
 * HlvGetSpect until it returns 0 and draw the last levels, so that a host redrawing
 * 60 times a second never falls behind the ring; and while the state is not 1 (the
 * device or server lost, or a start again that failed), HlvStart again once a second:
 *
 *     if (HlvGetState(h) != 1 && now - last_try >= 1.0) {
 *         last_try = now;
 *         HlvStart(h, device, rate, count, frequencies);
 *     }
 *     while (HlvGetSpect(h, levels)) have_new = 1;
 *
 * Falling behind. A host that does not poll for longer than the ring holds (a second)
 * loses what the platform wrote over. On Linux and for a "Loopback: " entry on
 * Windows the library fills the ring itself and knows: the first poll after such a
 * stall returns 0 and analyses none of the overwritten or half-written samples, and
 * the polls go on from half a second behind the newest sample, every frame from
 * consecutive samples. A DirectSound capture device on Windows keeps the platform's
 * own ring, which cannot tell: there a frame after such a stall may join samples from
 * different passes of the ring.
 *
 * Threads. An analyzer must be used from one thread at a time; separate analyzers
 * may run on separate threads and share nothing but the bands' vector path, which
 * the library chooses once per process on the first frame any analyzer computes (see
 * below; every path gives the same bits). The analysis runs in the host's
 * calls, on the host's thread; while capture runs, the platform fills the ring on a
 * thread of its own:
 *   - Linux, through the sound server: one thread of the server's client library
 *     (libpulse) per running analyzer, with its connection to the server, from
 *     HlvStart to HlvStop. A call that asks the server something of its own (as
 *     HlvCreate, to list the sources) runs one more, and ends it before it returns.
 *   - Linux, through ALSA (where no sound server answers): one capture thread of the
 *     library's own per running analyzer, from HlvStart to HlvStop.
 *   - Windows: DirectSound's own threads for a capture device. A "Loopback: " entry
 *     has one capture thread of the library's own per running analyzer, from HlvStart
 *     to HlvStop. HlvCreate (to list the outputs) and the HlvStart of a "Loopback: "
 *     entry run the audio system's calls on one more thread, which ends before they
 *     return.
 * HlvStop and HlvRelease end what the start began.
 *
 * Waiting. On Linux HlvGetNumDevs, HlvGetDevName, HlvGetSpect, HlvGetSpect2,
 * HlvGetFrame and HlvGetState never wait, even on a server that has stopped
 * answering, and never give the rest of the host's time slice away: the polls read
 * the ring, which the capture thread fills without a lock. The other calls wait on
 * the platform. On Linux every wait on the sound server is bounded: 0.5 s to connect, 1 s
 * for each request after that. With a server that stops answering, HlvCreate returns
 * within about 1.5 s (connect, list), HlvStart within about 4.5 s (stop what ran,
 * connect, find the device, open the stream, start it; the default device needs no
 * finding, and where no server answers the connect within 0.5 s it opens through
 * ALSA), HlvStop and HlvRelease within about 1 s (stop the stream); while they wait
 * they hold the lock of the analyzer's own connection, which no other analyzer uses.
 * Through ALSA, a device that another program holds is not waited for (the start
 * fails), and HlvStop and HlvRelease end the capture thread within about 20 ms, as
 * often as it looks whether to stop. On Windows the waits on DirectSound's capture
 * devices, and on its listing in HlvCreate, are DirectSound's own. For a "Loopback: "
 * entry every wait on the audio system is bounded: HlvCreate waits at most 3 s to list
 * the outputs; HlvStart at most 3 s to find the output, 3 s to open it and 5 s for its
 * capture thread to start (11 s in all, after up to 2 s to stop what ran; on an audio
 * system that has stopped answering, the first wait that runs out fails the start,
 * about 3 s); HlvStop and HlvRelease at most 2 s for the capture thread to end. A
 * thread that outlives its bound ends on its own once the audio system answers, and
 * keeps the library loaded until then: a host may free the library at once. While
 * four threads that outlived their bounds to list or open outputs still wait, a call
 * that would need another fails at once.
 *
 * Random numbers. Each sample a poll analyses gets -1, 0 or +1 of dither, drawn from
 * the C library's rand(): a host that seeds rand sees its sequence advance by one draw
 * per sample analysed (150 for each HlvGetSpect that returns 1, sampleCount for
 * HlvGetSpect2); a poll that returns 0 draws nothing. The library never seeds rand.
 * rand is the C library's own: on Linux (glibc) each draw takes glibc's lock for it.
 * On Windows it is msvcrt's, whose state is per thread and per C runtime: the draws
 * advance the sequence of the thread that polls, and a host built with another C
 * runtime (the Universal CRT of current compilers, or one linked in statically) has a
 * generator of its own, which the library neither draws from nor advances.
 * An analyzer started by HlvStartEx with ownDither 1 draws nothing from rand.
 *
 * Audio libraries. On Linux the library needs only the C and C++ runtimes: it opens
 * libpulse (libpulse.so.0) and ALSA's libasound (libasound.so.2) the first time a
 * call needs them, and keeps them loaded. Where neither is installed, HlvCreate lists
 * no device and HlvStart returns 0; where one is missing, the other serves.
 *
 * Every function accepts a null handle and then does nothing and returns its
 * neutral value (0 or null). No function throws, and none keeps state outside the
 * analyzer but one choice made once per process: which of the processor's vector
 * instructions run the bands (the fastest it has, picked the first time bands run;
 * every choice gives the same levels, bit for bit). The only output is the line
 * "fail to DSCapture::Start()" on standard output when HlvStart cannot open capture.
 */
#ifndef HALVANE_H
#define HALVANE_H

#if defined(_WIN32)
#if defined(HALVANE_BUILDING)
#define HLV_API __declspec(dllexport)
#else
#define HLV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define HLV_API __attribute__((visibility("default")))
#else
#define HLV_API
#endif

/* Nothing is thrown out of the library; C++ hosts see that in the declarations. */
#ifdef __cplusplus
#define HLV_NOEXCEPT noexcept
#else
#define HLV_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An analyzer. Opaque; null means no analyzer. */
typedef struct HlvAnalyzer* HlvHandle;

/*
 * Creates an analyzer and lists the machine's capture devices once (the list is
 * not refreshed later). Result: the handle, owned by the caller until HlvRelease;
 * null when memory runs out.
 *
 * On Linux through a sound server (PulseAudio or PipeWire's) the list is the
 * server's sources, then one "Application: NAME" entry per application playing when
 * the list is made, after every source, so that a source's index never depends on
 * what plays. NAME is the application's name as its stream gives it (or its program's
 * where it gives none). Such an entry captures what that application alone plays, at
 * the rate and on the channel asked as every entry does, and follows the application
 * from one stream to its next by itself (within 0.5 s); while it plays nothing no
 * frame comes and the state stays 1. Through ALSA, and on Windows, there are none.
 */
HLV_API HlvHandle HlvCreate(void) HLV_NOEXCEPT;

/*
 * Stops capture if it runs and frees the analyzer with everything it owns,
 * including the device name strings. The handle is invalid afterwards. Null: nothing.
 */
HLV_API void HlvRelease(HlvHandle analyzer) HLV_NOEXCEPT;

/*
 * Number of listed capture devices (at most 16); 0 for a null handle.
 *
 * The order of the listing, from HlvCreate: on Linux the sound server's sources, the
 * monitor of the default output ("Monitor of ...") first among the monitors and the
 * default input first among the other sources; through ALSA (no server answering)
 * "default" first where it leads to a sound card, then the cards' own devices. On
 * Windows DirectSound's capture devices in its own order, then a "Loopback: ..." entry
 * for each output, the default output's first.
 */
HLV_API int HlvGetNumDevs(HlvHandle analyzer) HLV_NOEXCEPT;

/*
 * Description of device `index`, 0 <= index < HlvGetNumDevs(): a NUL-terminated
 * 8-bit string that belongs to the analyzer and stays valid until HlvRelease.
 * Null for a null handle or an index out of range.
 */
HLV_API const char* HlvGetDevName(HlvHandle analyzer, int index) HLV_NOEXCEPT;

/*
 * Starts capture on device `deviceIndex` (any index out of range, such as -1,
 * picks the system's default capture device) as 16-bit mono at `sampleRate` Hz, from
 * 8000 to 384000 on every platform, into a one-second ring, then designs `bandCount`
 * bands at `frequencies` (Hz, zero or positive; centres at or above half the rate are
 * treated as half the rate). The
 * frequency array is read during the call only. Whatever ran before is stopped first;
 * every successful start resets the bands' state. Levels are written in the order of
 * `frequencies`. A band count of 0 or less starts capture with no bands (the frames
 * then return 1 and write nothing).
 *
 * Result: 1 when capture runs (and then delivers); 0 when it could not start or the
 * rate is outside 8000..384000 Hz, which the platform is then not asked to serve (the
 * line "fail to DSCapture::Start()" is printed), when memory ran out, or when the
 * arguments are invalid (bandCount > 0 with a null array, a negative, NaN or infinite frequency:
 * then nothing is touched and what ran keeps running). After any other 0 nothing runs.
 */
HLV_API int HlvStart(HlvHandle analyzer, int deviceIndex, int sampleRate, int bandCount,
                     const double* frequencies) HLV_NOEXCEPT;

/*
 * Options of HlvStartEx. Set `size` to sizeof(HlvOptions) and every field you do not
 * use to 0 (`HlvOptions o = {sizeof o, NULL, 0, 0};`, or memset and then `size`): later
 * versions may add fields at the end, and a zero in each of them keeps what this
 * version does.
 *
 * widths: null, or bandCount widths in octaves, widths[i] for the band at
 * frequencies[i]. A width is the band's span between its -3 dB points: the band reads
 * a tone 3 dB below its centre's at centre x 2^(-width/2) and at centre x 2^(+width/2),
 * each within 0.5 dB, and a full-scale sine at its centre reads 0 dB in HlvGetFrame
 * (within 0.25 dB, averaged over 30 ms or more) as a narrow band's does. A width of 0,
 * or a null array, is HlvStart's narrow band, bit for bit (about 0.074 octave, see
 * "Each band hears" below); widths from 0.02 to 2 are served. A band whose upper edge
 * would pass 0.45 of the rate is narrowed, about its centre, until that edge lies
 * there; where that leaves less than 0.02 octave (centres above about 0.445 of the
 * rate), and for a centre of 0 Hz, the band is the narrow one.
 * The skirts fall on both sides: a one-octave band hears a tone two octaves from its
 * centre at least 25 dB down (about 32 dB below, 27 dB above), a third-octave band a
 * tone one octave off at least 28 dB down (about 34 and 31 dB). Near half the rate (a
 * one-octave band centred above about a fifth of the rate, a two-octave band above
 * about a tenth) the band falls less steeply below its centre.
 * A band's speed is set by its width: the wider the band, the sooner it follows a
 * tone that starts or stops (docs/performance.md measures each width at each centre).
 *
 * channel: 0 captures the mean of the device's channels, as HlvStart does; 1 the
 * first channel alone (left in the usual layouts), 2 the second (right). A device
 * without the channel asked for fails the start.
 *
 * ownDither: 0 draws each sample's dither from the C library's rand(), as HlvStart
 * does (see "Random numbers" above). 1 draws it from the analyzer's own generator:
 * the same -1, 0 or +1, equally likely, from a sequence that begins afresh at every
 * successful start, so that the same input gives the same levels; it takes no lock,
 * and the host's rand() sequence is left exactly as it was.
 */
typedef struct HlvOptions {
    int size;              /* sizeof(HlvOptions): later versions may add fields at the end */
    const double* widths;  /* bandCount widths in octaves, or null */
    int channel;           /* 0: the mean of the device's channels; 1: the first (left); 2: the second (right) */
    int ownDither;         /* 0: the host's rand(), as HlvStart; 1: the analyzer's own generator */
} HlvOptions;

/*
 * As HlvStart, with `options`. A null `options` is exactly HlvStart, bit for bit,
 * every later frame included.
 *
 * `options` and the width array are read during the call only and stay the caller's.
 * `size` must cover at least `size` and `widths`; a field it does not wholly cover
 * reads as 0. A `size` larger than this version knows is served when every byte past
 * the fields known here is 0. What this header says of HlvStart and of the last
 * successful HlvStart (the room the levels need, the scale, HlvStop) holds for
 * HlvStartEx alike.
 *
 * Result: as HlvStart. Besides HlvStart's invalid arguments, these are refused (0,
 * nothing touched, what ran keeps running, nothing printed): a `size` too small, or
 * too large with a byte past the known fields not 0; a width that is negative, NaN,
 * above 2 or between 0 and 0.02; a `channel` other than 0, 1 or 2; an `ownDither`
 * other than 0 or 1. A channel that the device turns out not to have fails the start
 * as a device that cannot open does: 0, the line "fail to DSCapture::Start()" printed,
 * nothing runs.
 *
 * Channels. HlvStart captures as channel 0 does. On Linux (through the sound server,
 * PulseAudio or PipeWire's, or through ALSA) and for a "Loopback: " entry on Windows,
 * the library opens the device in its own channels and takes the first two (a device
 * of one channel: that one): channel 0 is their mean, rounded to the nearest sample
 * value with halves away from zero, the same on every server (a full-scale sine on
 * both channels reads 0 dB, on one channel of two -6.02 dB); channel 1 is the first
 * alone and channel 2 the second alone. A device of one channel gives its samples
 * unchanged for channels 0 and 1 and has no channel 2. For a DirectSound capture
 * device on Windows, channel 0 is DirectSound's own mono capture (its mix); channels
 * 1 and 2 take the first or second channel of a two-channel capture, where
 * DirectSound gives one for the device, and are not there where it does not.
 *
 * Threads: as HlvStart; the analyzer's own dither generator belongs to the analyzer,
 * so analyzers on separate threads share nothing through it. Each band given a width
 * is designed numerically during the call, so such a start takes longer than
 * HlvStart's (docs/performance.md has the times measured).
 */
HLV_API int HlvStartEx(HlvHandle analyzer, int deviceIndex, int sampleRate, int bandCount,
                       const double* frequencies, const HlvOptions* options) HLV_NOEXCEPT;

/*
 * Stops capture and closes the device. The bands, their state and the scale stay as
 * they are, so a later HlvStart continues the scale. Safe to call when nothing runs.
 */
HLV_API void HlvStop(HlvHandle analyzer) HLV_NOEXCEPT;

/*
 * Computes the next frame from the next 150 captured samples. `levels` must have
 * room for the bandCount of the last successful HlvStart. Result: 1 when a frame was
 * computed and the levels written; 0 when fewer than 151 samples are waiting, capture
 * is not running, capture failed, or `levels` is null; then nothing is consumed or
 * written, with two exceptions: when the platform fails only the last step of taking
 * the samples (its Unlock of the ring), they are consumed, and 0 is returned with
 * nothing written; and where the library fills the ring itself, the first poll after
 * a stall that let the writer lap it moves on to half a second behind the newest
 * sample (see "Falling behind" above).
 * 0 is not an error: poll again on the next redraw.
 */
HLV_API int HlvGetSpect(HlvHandle analyzer, double* levels) HLV_NOEXCEPT;

/*
 * As HlvGetSpect, with a frame of `sampleCount` samples; counts above 4096 take
 * 4096, and counts of 0 or less return 0.
 */
HLV_API int HlvGetSpect2(HlvHandle analyzer, double* levels, int sampleCount) HLV_NOEXCEPT;

/*
 * Relative levels or decibels. The levels above are relative: the loudest and the
 * quietest band of recent frames (smoothed over about 25 frames) pin the scale near 1
 * and 0, so they show the shape of the spectrum whatever its loudness, which suits
 * bars of several bands. They do not say how loud anything is: in silence the dither
 * noise fills the scale as music does, and a tone 40 dB quieter draws the same
 * picture. With a single band there is nothing for the scale to span: it closes
 * within 170 frames, and from then on that band's level reads 1 when its power lies
 * at or above the scale's midpoint and 0 below it. Use the decibels of HlvGetFrame for one band,
 * to tell silence from sound (a gate), and to compare loudness over time.
 *
 * Each band hears a narrow slice around its centre: its three resonators together
 * are about 0.074 octave wide at -3 dB (wider towards half the rate: about 0.08
 * octave at a sixth of the rate, 0.1 at a quarter). A tone a sixth of an octave off
 * the centre (halfway between third-octave centres) reads about 22 dB low below the
 * centre and 27 dB low above it; half an octave off (halfway between octave centres)
 * about 43 dB and 60 dB low. Bands an octave or a third apart therefore hear the
 * tones near their centres and little of what lies between them. HlvStartEx builds
 * bands as wide as a host asks (see HlvOptions).
 *
 * Low centres at high rates. The narrow design's arithmetic loses its precision for
 * centres below about 1.1e-4 of the rate (4.9 Hz at 44100 Hz, 21 Hz at 192000 Hz, 42 Hz
 * at 384000 Hz): there, depending on the last bits of its rounding, a band comes out
 * narrower or wider than elsewhere (from about half its width up to a few tenths of an
 * octave), or it falls back to a pole radius of 0.99 and is then octaves wide. At 384000 Hz a 20 Hz band does that: it hears a 100 Hz tone
 * at about full level (+0.5 dB), and its slice reaches about 1 kHz. HlvStart keeps
 * that design, as results stored from it may rely on it; a band given a width through
 * HlvStartEx (0.074 octave is the narrow band's) is designed by its width at every
 * rate: at 384000 Hz a 20 Hz band of 0.074 octave hears that 100 Hz tone more than
 * 40 dB down.
 */

/*
 * One frame exactly as HlvGetSpect2 (the same samples taken, the same scale moved,
 * the same `levels`, bit for bit), and in `decibels` each band's power in dB relative
 * to a full-scale sine (amplitude 32767) at the band's centre frequency: such a sine
 * reads 0 dB in its band, at any centre and rate, and one 6 dB down reads -6 dB,
 * each within 0.25 dB once the band has settled, which takes about 30 cycles of
 * its centre frequency (0.5 s at 63 Hz, 30 ms at 1 kHz). The band's power follows
 * about the last 100 samples, so at low centres it still swings with the tone's own
 * cycle: a single frame of 150 samples reads up to about 0.7 dB off at 250 Hz,
 * 3 dB at 63 Hz and 6 dB at 31.5 Hz. Average the power, 10^(dB/10), over 30 ms or
 * more for a steady reading. A power of 0 reads -200 dB; nothing below -200 is
 * written, and a finite power never reads NaN.
 *
 * Either array may be null to go without it, not both (then 0, and nothing is
 * consumed). Each array given needs room for the bandCount of the last successful
 * HlvStart. Result: as HlvGetSpect2; on 0 neither array is written.
 */
HLV_API int HlvGetFrame(HlvHandle analyzer, double* levels, double* decibels, int sampleCount) HLV_NOEXCEPT;

/*
 * What capture is doing: 0 when nothing runs (never started, stopped, or the last
 * HlvStart returned 0); 1 while capture runs; 2 when capture was running and the
 * platform then lost it (device removed, sound server gone, capture ring failing):
 * no frame comes again until a new HlvStart. A host that sees a state other than 1
 * starts again once a second (while the device is still away HlvStart returns 0 and
 * the state reads 0, so the host goes on trying), or makes a new analyzer to list the
 * devices afresh. 0 for a null handle.
 *
 * Loss is what the platform says, seen on a frame call or on this call. On Linux,
 * and for a "Loopback: " entry on Windows, it is the stream's and the connection's
 * own state: the server gone, the device removed, the stream failed. A pause is no
 * loss: a server that is stopped, an output or device that is suspended, or an
 * overrun leaves the state 1, however long it lasts; no audio comes meanwhile (on
 * Linux no frame either; a "Loopback: " entry delivers silence at the rate, as for an
 * output that plays nothing), and the audio comes back by itself when the pause
 * ends. For DirectSound's capture devices on
 * Windows, which keep a ring whose server has gone "running" (Wine's among them),
 * loss is also when no audio has arrived for 2 seconds while the host asks at least
 * twice a second.
 */
HLV_API int HlvGetState(HlvHandle analyzer) HLV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* HALVANE_H */
