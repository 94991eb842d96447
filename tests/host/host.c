/*
 * A host that loads the shared library the way a program does (dlopen/dlsym, or
 * LoadLibraryA/GetProcAddress on Windows) and checks that it hears the tones a test
 * driver plays into the capture device:
 *
 *   host LIBRARY DEVICE-SUBSTRING HANDSHAKE-DIR [outage]
 *
 * With a full-scale 1 kHz tone playing, the 1000 Hz band of (250, 1000, 4000) must be
 * the loudest in nearly every frame and read about 0 dB. The host then creates
 * HANDSHAKE-DIR/want-4000 and waits for the driver to switch to 4 kHz; the top must
 * move to the 4000 Hz band. Then it stops, starts again (capture must resume), is
 * refused at rates outside 8000..384000 Hz, and captures at both ends of that range.
 *
 * With `outage`, it then starts at 44100 Hz again and asks the driver to suspend the
 * device's output (HANDSHAKE-DIR/want-suspend, answered by HANDSHAKE-DIR/suspended):
 * frames must keep coming at the rate in the silence; then to remove it (want-unload,
 * answered by unloaded): frames must stop and the state turn lost, as for a lost
 * device.
 *
 * Last it starts on the device named "Silence" (every band must read below -80 dB),
 * creates HANDSHAKE-DIR/want-kill and waits for the state to turn lost once the driver
 * has killed the sound server, and releases. Exit 0 on success.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
typedef HMODULE Library;
static Library OpenLibrary(const char* path) { return LoadLibraryA(path); }
static void* Symbol(Library lib, const char* name) { return (void*)GetProcAddress(lib, name); }
static void CloseLibrary(Library lib) { FreeLibrary(lib); }
static void SleepMs(int ms) { Sleep((DWORD)ms); }
#else
#include <dlfcn.h>
#include <time.h>
typedef void* Library;
static Library OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Symbol(Library lib, const char* name) { return dlsym(lib, name); }
static void CloseLibrary(Library lib) { dlclose(lib); }
static void SleepMs(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}
#endif

#include "halvane.h"

typedef HlvHandle (*CreateFn)(void);
typedef void (*ReleaseFn)(HlvHandle);
typedef int (*NumDevsFn)(HlvHandle);
typedef const char* (*DevNameFn)(HlvHandle, int);
typedef int (*StartFn)(HlvHandle, int, int, int, const double*);
typedef int (*StartExFn)(HlvHandle, int, int, int, const double*, const HlvOptions*);
typedef void (*StopFn)(HlvHandle);
typedef int (*SpectFn)(HlvHandle, double*);
typedef int (*Spect2Fn)(HlvHandle, double*, int);
typedef int (*FrameFn)(HlvHandle, double*, double*, int);
typedef int (*StateFn)(HlvHandle);

static struct {
    CreateFn create;
    ReleaseFn release;
    NumDevsFn numDevs;
    DevNameFn devName;
    StartFn start;
    StartExFn startEx;
    StopFn stop;
    SpectFn spect;
    Spect2Fn spect2;
    FrameFn frame;
    StateFn state;
} api;

enum { kBands = 3, kPollMs = 20 };
static const double kFrequencies[kBands] = {250.0, 1000.0, 4000.0};

static int Loudest(const double* levels) {
    int top = 0;
    for (int i = 1; i < kBands; ++i)
        if (levels[i] > levels[top]) top = i;
    return top;
}

/* Polls for up to `seconds`, draining every waiting frame on each poll, and counts
   the frames whose loudest band is `band`. Returns the number of frames; stops early
   after `enough` frames in a row had `band` on top, when `enough` > 0. */
static int Listen(HlvHandle h, double seconds, int band, int enough, int* onTop) {
    double levels[kBands + 1];
    int frames = 0, streak = 0;
    *onTop = 0;
    for (int waited = 0; waited < (int)(seconds * 1000); waited += kPollMs) {
        levels[kBands] = 12345.0;
        while (api.spect(h, levels)) {
            ++frames;
            if (levels[kBands] != 12345.0) {
                fprintf(stderr, "a level was written past the band count\n");
                exit(1);
            }
            if (Loudest(levels) == band) {
                ++*onTop;
                ++streak;
            } else {
                streak = 0;
            }
            if (enough > 0 && streak >= enough) return frames;
        }
        SleepMs(kPollMs);
    }
    return frames;
}

/* Each band's mean power in dB over `seconds` of frames, after `skip` seconds; the
   number of frames averaged. */
static int MeanDecibels(HlvHandle h, double skip, double seconds, double* db) {
    double levels[kBands], decibels[kBands], sum[kBands] = {0};
    int frames = 0;
    for (int waited = 0; waited < (int)((skip + seconds) * 1000); waited += kPollMs) {
        while (api.frame(h, levels, decibels, 150)) {
            if (waited < (int)(skip * 1000)) continue;
            ++frames;
            for (int i = 0; i < kBands; ++i) sum[i] += pow(10.0, decibels[i] / 10.0);
        }
        SleepMs(kPollMs);
    }
    for (int i = 0; i < kBands; ++i) db[i] = frames ? 10.0 * log10(sum[i] / frames) : 0.0;
    return frames;
}

static int Handshake(const char* dir, const char* name) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE* f = fopen(path, "w");
    if (f) fclose(f);
    return f != NULL;
}

static int Check(int ok, const char* what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    return ok;
}

/* Asks the driver for `what` (HANDSHAKE-DIR/want-WHAT) and waits up to 10 s for its
   answer (HANDSHAKE-DIR/DONE), polling the analyzer meanwhile. */
static int AskDriver(HlvHandle h, const char* dir, const char* what, const char* done) {
    char path[1024];
    double levels[kBands];
    snprintf(path, sizeof path, "want-%s", what);
    if (!Handshake(dir, path)) return 0;
    snprintf(path, sizeof path, "%s/%s", dir, done);
    FILE* f = NULL;
    for (int waited = 0; waited < 10000; waited += kPollMs) {
        f = fopen(path, "r");
        if (f) {
            fclose(f);
            return 1;
        }
        while (api.spect(h, levels)) {
        }
        SleepMs(kPollMs);
    }
    return 0;
}

/* The output goes quiet, then away: frames keep coming in the silence, and stop once
   the device is gone. */
static int Outage(HlvHandle h, const char* dir) {
    int onTop = 0;
    int ok = Check(AskDriver(h, dir, "suspend", "suspended"), "the driver suspends the output");
    Listen(h, 0.5, 0, 0, &onTop);
    int frames = Listen(h, 2.0, 0, 0, &onTop);
    printf("suspended: %d frames in 2 s\n", frames);
    ok = Check(frames >= 2 * 250, "frames keep coming at the rate while the output plays nothing") && ok;
    ok = Check(AskDriver(h, dir, "unload", "unloaded"), "the driver removes the output") && ok;
    /* Whatever was captured before the device went may still be drained. */
    Listen(h, 2.0, 0, 0, &onTop);
    frames = Listen(h, 1.0, 0, 0, &onTop);
    printf("removed: %d frames in the second after\n", frames);
    ok = Check(frames == 0, "no frame once the output is gone") && ok;
    ok = Check(api.state(h) == 2, "the state is lost once the output is gone") && ok;
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && strcmp(argv[4], "outage") == 0)) {
        fprintf(stderr, "usage: host LIBRARY DEVICE-SUBSTRING HANDSHAKE-DIR [outage]\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    Library lib = OpenLibrary(argv[1]);
    if (!lib) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    api.create = (CreateFn)Symbol(lib, "HlvCreate");
    api.release = (ReleaseFn)Symbol(lib, "HlvRelease");
    api.numDevs = (NumDevsFn)Symbol(lib, "HlvGetNumDevs");
    api.devName = (DevNameFn)Symbol(lib, "HlvGetDevName");
    api.start = (StartFn)Symbol(lib, "HlvStart");
    api.startEx = (StartExFn)Symbol(lib, "HlvStartEx");
    api.stop = (StopFn)Symbol(lib, "HlvStop");
    api.spect = (SpectFn)Symbol(lib, "HlvGetSpect");
    api.spect2 = (Spect2Fn)Symbol(lib, "HlvGetSpect2");
    api.frame = (FrameFn)Symbol(lib, "HlvGetFrame");
    api.state = (StateFn)Symbol(lib, "HlvGetState");
    if (!api.create || !api.release || !api.numDevs || !api.devName || !api.start || !api.startEx || !api.stop ||
        !api.spect || !api.spect2 || !api.frame || !api.state) {
        fprintf(stderr, "an exported function is missing\n");
        return 1;
    }

    HlvHandle h = api.create();
    if (!h) return 1;
    int device = -1, silence = -1;
    for (int i = 0; i < api.numDevs(h); ++i) {
        const char* name = api.devName(h, i);
        printf("device %d: %s\n", i, name ? name : "(null)");
        if (device < 0 && name && strstr(name, argv[2])) device = i;
        if (silence < 0 && name && strcmp(name, "Silence") == 0) silence = i;
    }
    int ok = Check(device >= 0, "the device is listed");
    ok = Check(api.devName(h, api.numDevs(h)) == NULL, "no name past the last device") && ok;
    if (device < 0) {
        api.release(h);
        return 1;
    }

    ok = Check(api.state(h) == 0, "the state is 0 before any start") && ok;
    ok = Check(api.start(h, device, 44100, kBands, kFrequencies) == 1, "capture starts") && ok;
    ok = Check(api.state(h) == 1, "the state is 1 while capture runs") && ok;
    int onTop = 0;
    /* The first frames come from the bands' settling: wait for 1 kHz to lead a while. */
    Listen(h, 3.0, 1, 50, &onTop);
    int frames = Listen(h, 1.0, 1, 0, &onTop);
    printf("1 kHz: %d of %d frames have the 1000 Hz band on top\n", onTop, frames);
    ok = Check(frames >= 200, "about 294 frames a second arrive") && ok;
    ok = Check(onTop >= frames * 9 / 10, "1000 Hz is the loudest band in nearly every frame") && ok;
    double db[kBands];
    frames = MeanDecibels(h, 0.0, 1.0, db);
    printf("1 kHz at full scale: %.2f, %.2f, %.2f dB over %d frames\n", db[0], db[1], db[2], frames);
    ok = Check(frames >= 200 && fabs(db[1]) < 0.5, "the 1000 Hz band reads about 0 dB") && ok;
    ok = Check(db[0] < -40 && db[2] < -40, "the other bands read far below") && ok;

    ok = Check(Handshake(argv[3], "want-4000"), "the driver is asked for 4 kHz") && ok;
    Listen(h, 5.0, 2, 50, &onTop);
    frames = Listen(h, 1.0, 2, 0, &onTop);
    printf("4 kHz: %d of %d frames have the 4000 Hz band on top\n", onTop, frames);
    ok = Check(frames >= 200 && onTop >= frames * 9 / 10, "the top moves to 4000 Hz") && ok;

    api.stop(h);
    double levels[kBands];
    ok = Check(api.spect(h, levels) == 0, "no frame after stop") && ok;
    /* The restart goes through HlvStartEx, with the analyzer's own dither. */
    HlvOptions options;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.ownDither = 1;
    ok = Check(api.startEx(h, device, 44100, kBands, kFrequencies, &options) == 1, "capture starts again") && ok;
    frames = Listen(h, 1.0, 2, 0, &onTop);
    ok = Check(frames > 0 && onTop >= frames * 9 / 10, "frames arrive after the restart, 4000 Hz on top") && ok;

    /* Rates outside 8000..384000 Hz are refused before the platform sees them (some
       platforms end the process on them or hang), and stop what ran, as a rate of 0. */
    static const int kRefused[] = {1, 49, 7999, 384001, 390000, 0};
    for (int i = 0; i < (int)(sizeof kRefused / sizeof kRefused[0]); ++i) {
        char what[96];
        snprintf(what, sizeof what, "a start at %d Hz is refused and nothing runs", kRefused[i]);
        const int refused = api.start(h, device, kRefused[i], kBands, kFrequencies) == 0;
        SleepMs(100);
        ok = Check(refused && api.spect(h, levels) == 0, what) && ok;
    }
    /* The edges of the range start and capture. */
    static const int kEdges[] = {8000, 384000};
    for (int i = 0; i < 2; ++i) {
        char what[96];
        snprintf(what, sizeof what, "capture at %d Hz starts and delivers frames", kEdges[i]);
        const int started = api.start(h, device, kEdges[i], kBands, kFrequencies) == 1;
        ok = Check(started && Listen(h, 1.5, 0, 0, &onTop) > 0, what) && ok;
    }
    if (argc == 5) {
        ok = Check(api.start(h, device, 44100, kBands, kFrequencies) == 1, "capture starts at 44100 Hz again") && ok;
        ok = Outage(h, argv[3]) && ok;
    }

    ok = Check(silence >= 0, "the silent source is listed") && ok;
    if (silence >= 0) {
        ok = Check(api.start(h, silence, 44100, kBands, kFrequencies) == 1, "capture starts on silence") && ok;
        frames = MeanDecibels(h, 0.6, 0.5, db);
        printf("silence: %.1f, %.1f, %.1f dB over %d frames\n", db[0], db[1], db[2], frames);
        ok = Check(frames > 50 && db[0] < -80 && db[1] < -80 && db[2] < -80, "silence reads below -80 dB") && ok;
    }

    /* With the server gone the ring fails, or on some platforms stands still: the
       state turns 2 within the 2 s a standing ring is given, while the host polls. */
    ok = Check(api.state(h) == 1, "the state is 1 before the server goes") && ok;
    ok = Check(Handshake(argv[3], "want-kill"), "the driver is asked to kill the server") && ok;
    int state = 1, waited = 0;
    for (; state == 1 && waited < 8000; waited += kPollMs) {
        while (api.spect(h, levels)) {
        }
        state = api.state(h);
        SleepMs(kPollMs);
    }
    printf("state %d after %d ms of polling\n", state, waited);
    ok = Check(state == 2, "the state turns 2 when the server is killed") && ok;
    ok = Check(api.spect(h, levels) == 0 && api.state(h) == 2, "no frame once capture is lost") && ok;
    api.release(h);
    CloseLibrary(lib);
    return ok ? 0 : 1;
}
