/*
 * A program built against an installed Halvane: it creates an analyzer, lists the
 * devices, starts on the default device and releases. It needs no sound server: with
 * none, the devices are ALSA's, if any, and the start may fail, which is a sane answer
 * too.
 * Exit 0 when every call answered within its documented range.
 */
#include <halvane.h>
#include <stdio.h>

int main(void) {
    static const double frequencies[] = {250.0, 1000.0, 4000.0};
    double levels[3];
    HlvHandle analyzer = HlvCreate();
    int count, i, started, polled = 0;

    if (!analyzer) {
        fprintf(stderr, "HlvCreate returned null\n");
        return 1;
    }
    count = HlvGetNumDevs(analyzer);
    printf("devices: %d\n", count);
    if (count < 0 || count > 16) return 1;
    for (i = 0; i < count; ++i) {
        const char* name = HlvGetDevName(analyzer, i);
        if (!name) return 1;
        printf("  %d: %s\n", i, name);
    }
    if (HlvGetDevName(analyzer, count) != NULL) return 1;

    started = HlvStart(analyzer, -1, 44100, 3, frequencies);
    printf("started: %d\n", started);
    if (started != 0 && started != 1) return 1;
    if (started) {
        polled = HlvGetSpect(analyzer, levels);
        if (polled != 0 && polled != 1) return 1;
        HlvStop(analyzer);
    }
    HlvRelease(analyzer);
    return 0;
}
