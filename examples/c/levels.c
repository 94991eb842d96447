/* Prints the levels of three bands, ten times a second for ten seconds. */
#ifndef _WIN32
#define _POSIX_C_SOURCE 199309L /* nanosleep under -std=c99 */
#endif
#include <halvane.h>
#include <stdio.h>
#ifdef _WIN32
#include <windows.h>
static void sleep_ms(unsigned ms) { Sleep(ms); }
#else
#include <time.h>
static void sleep_ms(unsigned ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}
#endif

int main(void) {
    const double bands[] = {250, 1000, 4000};
    double levels[3];
    HlvHandle h = HlvCreate();
    if (!h || !HlvStart(h, -1, 44100, 3, bands)) return 1; /* -1: default device */
    for (int redraw = 0, waited = 0; redraw < 100; ++redraw) {
        sleep_ms(100);
        /* Lost (2), or a start again that failed (0): start again once a second. */
        if (HlvGetState(h) != 1 && ++waited >= 10) {
            waited = 0;
            HlvStart(h, -1, 44100, 3, bands);
        }
        int fresh = 0;
        while (HlvGetSpect(h, levels)) fresh = 1; /* drain every waiting frame */
        if (fresh) printf("%.2f %.2f %.2f\n", levels[0], levels[1], levels[2]);
        fflush(stdout); /* each line as it comes, into a pipe too */
    }
    HlvRelease(h);
    return 0;
}
