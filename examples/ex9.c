/* The smallest complete use of the library: play "test.wav" once, wait for
 * a key, stop. */
#include <stdio.h>

#include "platform.h"
#include "sb.h"

/* The rate test.wav was recorded at, which is also the rate asked of the
 * card; the card plays the nearest rate it has, so the sample is brought
 * to that one. */
#define RECORDED_RATE 11025

int main(void)
{
    sb_sample *recorded = sb_load_sample("test.wav", SB_FORMAT_WAV);
    sb_sample *sample;

    /* It plays on all the same, silence; without a word one would wait for
     * a sound that never comes. */
    if (recorded == NULL)
        fprintf(stderr, "test.wav: %s (nothing to play; the build makes one in build/demo)\n", sb_digi_error);

    if (sb_install_driver(RECORDED_RATE) != 0) {
        fprintf(stderr, "SB error%s", sb_driver_error);
        return 1;
    }
    /* A missing file gives a null sample, and its conversion too: silence. */
    sample = recorded != NULL ? sb_convert_frequency(recorded, RECORDED_RATE, sb_sample_frequency) : NULL;
    sb_mix_sample(sample);
    printf("playing at %ld Hz\n", (long)sb_sample_frequency);
    printf("press a key...");
    fflush(stdout);
    getch();
    sb_uninstall_driver();
    return 0;
}
