/*
 * A host on a machine where nothing can capture (no sound server answers and no
 * capture device can be opened, or the audio libraries are not installed at all): it
 * loads the shared library the way a program does and checks that the library lists
 * no device, refuses to start on the default device and on index 0, reports nothing
 * running, gives no frame, and releases cleanly.
 *
 *   silent-host LIBRARY
 *
 * Its own lines go to standard error; standard output holds only what the library
 * writes there. Exit 0 when every check holds.
 */
#include <dlfcn.h>
#include <stdio.h>

#include "halvane.h"

static void* library;
static int failures;

static void* Function(const char* name) {
    void* f = dlsym(library, name);
    if (!f) {
        fprintf(stderr, "FAILED: the library exports no %s\n", name);
        ++failures;
    }
    return f;
}

static void Check(int ok, const char* what) {
    fprintf(stderr, "%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "FAILED: %s\n", dlerror());
        return 1;
    }
    HlvHandle (*create)(void) = (HlvHandle(*)(void))Function("HlvCreate");
    void (*release)(HlvHandle) = (void (*)(HlvHandle))Function("HlvRelease");
    int (*numDevs)(HlvHandle) = (int (*)(HlvHandle))Function("HlvGetNumDevs");
    const char* (*devName)(HlvHandle, int) = (const char* (*)(HlvHandle, int))Function("HlvGetDevName");
    int (*start)(HlvHandle, int, int, int, const double*) =
        (int (*)(HlvHandle, int, int, int, const double*))Function("HlvStart");
    void (*stop)(HlvHandle) = (void (*)(HlvHandle))Function("HlvStop");
    int (*spect)(HlvHandle, double*) = (int (*)(HlvHandle, double*))Function("HlvGetSpect");
    int (*state)(HlvHandle) = (int (*)(HlvHandle))Function("HlvGetState");
    if (failures) return 1;

    static const double bands[3] = {250.0, 1000.0, 4000.0};
    double levels[3] = {0};
    HlvHandle h = create();
    Check(h != NULL, "HlvCreate gives an analyzer");
    if (!h) return 1;
    Check(numDevs(h) == 0, "no device is listed");
    Check(devName(h, 0) == NULL, "device 0 has no name");
    Check(state(h) == 0, "nothing runs after HlvCreate");
    /* Standard output is the library's: its failure line must come before ours. */
    fflush(stdout);
    Check(start(h, -1, 44100, 3, bands) == 0, "the default device does not start");
    fflush(stdout);
    Check(start(h, 0, 44100, 3, bands) == 0, "device 0 does not start");
    fflush(stdout);
    Check(state(h) == 0, "nothing runs after the refused starts");
    Check(spect(h, levels) == 0, "no frame comes");
    stop(h);
    Check(state(h) == 0, "nothing runs after HlvStop");
    release(h);
    dlclose(library);
    return failures ? 1 : 0;
}
