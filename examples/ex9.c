/* The smallest complete use of the library: play "test.wav" once, wait for
 * a key, stop. */
#include <stdio.h>

#include "platform.h"
#include "sb.h"

int main(void)
{
    sb_sample *sample = sb_load_sample("test.wav", SB_FORMAT_WAV);

    if (sb_install_driver(11025) != 0) {
        fprintf(stderr, "SB error%s", sb_driver_error);
        return 1;
    }
    sb_mix_sample(sample); /* a missing file gives a null sample: silence */
    printf("press a key...");
    fflush(stdout);
    getch();
    sb_uninstall_driver();
    return 0;
}
