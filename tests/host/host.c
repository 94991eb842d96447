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
 * Before that, with `outage`, it checks the bounds of a frozen audio system: with
 * two analyzers capturing, it asks the driver to stop the sound server (want-freeze,
 * answered by frozen: SIGSTOP), and HlvStop, HlvStart and HlvRelease must each return
 * within their bounds, and starts tried again and again must stop leaving threads
 * behind. It then frees the library while the capture threads that
 * outlived their stops still wait on the server (the library must stay loaded), asks
 * for the server back (want-thaw, answered by thawed: SIGCONT), and the library must
 * go once those threads have ended, with the process unharmed; it loads the library
 * again for what follows.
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
static double NowMs(void) {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return 1000.0 * (double)now.QuadPart / (double)frequency.QuadPart;
}
/* Whether the module whose file is `path` is still loaded in the process. */
static int StillLoaded(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return GetModuleHandleA(name) != NULL;
}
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
static double NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return 1000.0 * (double)t.tv_sec + (double)t.tv_nsec / 1e6;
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
    /* The time is the clock's, draining included: a library that cannot keep up with
       its ring always has a frame, and a host that drained until none was left, or
       counted only its sleeps, would listen for ever. */
    const double end = NowMs() + seconds * 1000.0;
    while (NowMs() < end) {
        levels[kBands] = 12345.0;
        while (NowMs() < end && api.spect(h, levels)) {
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

/* Takes the waiting frames, at most 1000, so that a wait that drains as it polls ends
   where the library cannot keep up with its ring. */
static void Drain(HlvHandle h) {
    double levels[kBands];
    for (int i = 0; i < 1000 && api.spect(h, levels); ++i) {
    }
}

/* Each band's mean power in dB over `seconds` of frames, after `skip` seconds; the
   number of frames averaged. */
static int MeanDecibels(HlvHandle h, double skip, double seconds, double* db) {
    double levels[kBands], decibels[kBands], sum[kBands] = {0};
    int frames = 0;
    const double start = NowMs(), end = start + (skip + seconds) * 1000.0;
    while (NowMs() < end) {
        while (NowMs() < end && api.frame(h, levels, decibels, 150)) {
            if (NowMs() < start + skip * 1000.0) continue;
            ++frames;
            for (int i = 0; i < kBands; ++i) sum[i] += pow(10.0, decibels[i] / 10.0);
        }
        SleepMs(kPollMs);
    }
    for (int i = 0; i < kBands; ++i) db[i] = frames ? 10.0 * log10(sum[i] / frames) : 0.0;
    return frames;
}

/* Looks up every exported function; 0 when one is missing. */
static int Resolve(Library lib) {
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
    if (!api.create || !api.release || !api.numDevs || !api.devName || !api.start || !api.startEx ||
        !api.stop || !api.spect || !api.spect2 || !api.frame || !api.state) {
        fprintf(stderr, "an exported function is missing\n");
        return 0;
    }
    return 1;
}

/* The first device whose name holds `wanted`, and the one named "Silence". */
static void FindDevices(HlvHandle h, const char* wanted, int* device, int* silence, int print) {
    *device = *silence = -1;
    for (int i = 0; i < api.numDevs(h); ++i) {
        const char* name = api.devName(h, i);
        if (print) printf("device %d: %s\n", i, name ? name : "(null)");
        if (*device < 0 && name && strstr(name, wanted)) *device = i;
        if (*silence < 0 && name && strcmp(name, "Silence") == 0) *silence = i;
    }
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
        Drain(h);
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

/* Asks the driver for `what` and waits up to 10 s for its answer, without touching
   the library (which may be unloaded meanwhile). */
static int AskDriverOnly(const char* dir, const char* what, const char* done) {
    char path[1024];
    snprintf(path, sizeof path, "want-%s", what);
    if (!Handshake(dir, path)) return 0;
    snprintf(path, sizeof path, "%s/%s", dir, done);
    for (int waited = 0; waited < 10000; waited += kPollMs) {
        FILE* f = fopen(path, "r");
        if (f) {
            fclose(f);
            return 1;
        }
        SleepMs(kPollMs);
    }
    return 0;
}

/* The library's bounds on a frozen audio system (the header's figures), and what a
   busy machine may add to a wait that ran out. */
enum { kStopBoundMs = 2000, kLoopbackStartBoundMs = 11000, kSlackMs = 1500 };

static int Within(double started, int boundMs, const char* what) {
    const double took = NowMs() - started;
    char text[160];
    snprintf(text, sizeof text, "%s returns within %d ms with the audio system frozen (%.0f ms)", what, boundMs,
             took);
    return Check(took <= boundMs + kSlackMs, text);
}

/* A frozen sound server: every call returns within its bound; the library, freed by
   the host while capture threads still wait on the server, stays until they end.
   Releases `*h` and the library, loads them again and finds the devices afresh. */
static int Frozen(Library* lib, const char* path, HlvHandle* h, const char* wanted, int* device, int* silence,
                  const char* dir) {
    HlvHandle other = api.create();
    int ok = Check(other != NULL, "a second analyzer is made");
    if (!ok) return 0;
    ok = Check(api.start(*h, *device, 44100, kBands, kFrequencies) == 1 &&
                   api.start(other, *device, 44100, kBands, kFrequencies) == 1,
               "two analyzers capture from the output");
    int onTop = 0;
    Listen(other, 1.0, 1, 0, &onTop);
    ok = Check(Listen(*h, 1.0, 1, 0, &onTop) > 0, "frames arrive before the freeze") && ok;
    ok = Check(AskDriver(*h, dir, "freeze", "frozen"), "the driver stops the sound server") && ok;
    /* A pause of the server is no loss: both stay running through 3 s of it. */
    int worst = 1;
    for (int waited = 0; waited < 3000; waited += 50) {
        Drain(*h);
        Drain(other);
        if (api.state(*h) != 1) worst = api.state(*h);
        if (api.state(other) != 1) worst = api.state(other);
        SleepMs(50);
    }
    ok = Check(worst == 1, "the state stays 1 through 3 s of the server stopped") && ok;

    double started = NowMs();
    api.stop(*h);
    ok = Within(started, kStopBoundMs, "HlvStop") && ok;
    started = NowMs();
    const int restarted = api.start(*h, *device, 44100, kBands, kFrequencies);
    printf("HlvStart on the frozen system gave %d\n", restarted);
    ok = Within(started, kLoopbackStartBoundMs, "HlvStart of the loopback entry") && ok;
    /* The host's retry, once a second on the frozen system: each start that waits
       leaves a thread behind, until four wait; then a start fails at once. */
    double last = 0.0;
    for (int retry = 0; retry < 4; ++retry) {
        started = NowMs();
        api.start(*h, *device, 44100, kBands, kFrequencies);
        ok = Within(started, kLoopbackStartBoundMs, "another HlvStart") && ok;
        last = NowMs() - started;
    }
    printf("the fifth start on the frozen system took %.0f ms\n", last);
    ok = Check(last < 500.0, "with four threads waiting on the frozen system, a start fails at once") && ok;
    started = NowMs();
    api.release(other);
    ok = Within(started, kStopBoundMs, "HlvRelease of a running analyzer") && ok;
    started = NowMs();
    api.release(*h);
    ok = Within(started, kStopBoundMs, "HlvRelease of the other") && ok;
    *h = NULL;

    CloseLibrary(*lib);
    *lib = NULL;
#ifdef _WIN32
    ok = Check(StillLoaded(path), "the library stays loaded while capture threads that outlived their stops run") &&
         ok;
#endif
    SleepMs(500);
    ok = Check(AskDriverOnly(dir, "thaw", "thawed"), "the driver lets the sound server go on") && ok;
#ifdef _WIN32
    int waited = 0;
    for (; StillLoaded(path) && waited < 10000; waited += kPollMs) SleepMs(kPollMs);
    printf("the library went %d ms after the server came back\n", waited);
    ok = Check(!StillLoaded(path), "the library goes once those threads have ended") && ok;
#endif
    SleepMs(500);

    *lib = OpenLibrary(path);
    ok = Check(*lib != NULL && Resolve(*lib), "the library loads again") && ok;
    if (!*lib) return 0;
    *h = api.create();
    if (!*h) return 0;
    FindDevices(*h, wanted, device, silence, 0);
    ok = Check(*device >= 0, "the device is listed again") && ok;
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && strcmp(argv[4], "outage") == 0)) {
        fprintf(stderr, "usage: host LIBRARY DEVICE-SUBSTRING HANDSHAKE-DIR [outage]\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    Library lib = OpenLibrary(argv[1]);
    if (!lib || !Resolve(lib)) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }

    /* The listing waits a bounded time for the sound server. On a machine busy enough
       (or under valgrind) a server may answer later than that: the list then lacks the
       device, and a host lists afresh with a new analyzer, as the header advises. */
    HlvHandle h = NULL;
    int device = -1, silence = -1;
    for (int attempt = 1; attempt <= 3 && device < 0; ++attempt) {
        if (h) {
            printf("listing %d found no \"%s\": the sound server may have answered too late; listing again\n",
                   attempt - 1, argv[2]);
            api.release(h);
        }
        h = api.create();
        if (!h) return 1;
        FindDevices(h, argv[2], &device, &silence, 1);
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
        ok = Frozen(&lib, argv[1], &h, argv[2], &device, &silence, argv[3]) && ok;
        if (!h || device < 0) return 1;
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
        Drain(h);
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
