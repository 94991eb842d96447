/* Prints the levels of three bands, ten times a second for a second. */
#include <halvane.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
    const double bands[] = {250, 1000, 4000};
    double levels[3];
    HlvHandle h = HlvCreate();
    if (!h || !HlvStart(h, -1, 44100, 3, bands)) return 1; /* -1: default device */
    for (int redraw = 0; redraw < 10; ++redraw) {
        usleep(100000);
        int fresh = 0;
        while (HlvGetSpect(h, levels)) fresh = 1; /* drain every waiting frame */
        if (fresh) printf("%.2f %.2f %.2f\n", levels[0], levels[1], levels[2]);
    }
    HlvRelease(h);
    return 0;
}
