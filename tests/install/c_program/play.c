/* The installed library from a C program, as a DOS-era program uses it: a
 * sample plays in real time (with SBSIM_AUDIO=null, on no device) and its
 * mix slot empties once the block interrupts have mixed every frame. */
#include <stdio.h>
#include <time.h>

#include "platform.h"
#include "sb.h"

#define FRAMES 2205 /* a fifth of a second at 11025 Hz */

static int8_t frames[FRAMES];

static double seconds_now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

int main(void)
{
    sb_sample sample = {frames, FRAMES, 0, 0, 32, 32, NULL};
    const struct timespec pause = {0, 1000000};
    double deadline;
    int i;

    for (i = 0; i < FRAMES; i++)
        frames[i] = (int8_t)(i % 64 - 32);
    if (sb_install_driver(11025) != 0) {
        fprintf(stderr, "sb_install_driver: %s\n", sb_driver_error);
        return 1;
    }
    sb_mix_sample(&sample);
    deadline = seconds_now() + 5;
    while (sb_numInMix > 0 && seconds_now() < deadline)
        nanosleep(&pause, NULL);
    sb_uninstall_driver();
    if (sb_numInMix != 0) {
        fprintf(stderr, "the sample was still playing after 5 s\n");
        return 1;
    }
    printf("played %d frames in real time\n", FRAMES);
    return 0;
}
