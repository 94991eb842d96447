/* Prints the levels of three bands, ten times a second for ten seconds. */
#include <halvane.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
    const double bands[] = {250, 1000, 4000};
    double levels[3];
    HlvHandle h = HlvCreate();
    if (!h || !HlvStart(h, -1, 44100, 3, bands)) return 1; /* -1: default device */
    for (int redraw = 0, waited = 0; redraw < 100; ++redraw) {
        usleep(100000);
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
