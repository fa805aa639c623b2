/* A C program whose own globals and functions carry the names the player
 * uses inside the library (its channels, its flow, its clock, its tables,
 * its helpers): it links against the installed library, also with
 * tentative definitions under -fcommon, and a module played in real time
 * leaves every one of its values alone. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"
#include "sb.h"

#ifdef TENTATIVE
/* With no initializer this is a tentative definition. Under -fcommon the linker may merge it with
   another global of the same name instead of reporting a duplicate, so such a clash shows only in
   the value check at the end of main. */
#define DEFINE(type, name) type name
#else
/* The initializer makes this a full definition, so a second external one in the link is a
   duplicate symbol error. */
#define DEFINE(type, name) type name = 0
#endif

/* the player's names, as data */
DEFINE(int, speed);
DEFINE(int, tempo);
DEFINE(int, tickHz);
DEFINE(int, magic);
DEFINE(int, palMagic);
DEFINE(int, currentRow);
DEFINE(int, currentPattern);
DEFINE(int, currentOrderIndex);
DEFINE(int, currentTick);
DEFINE(int, currentNote);
DEFINE(int, currentMod);
DEFINE(int, bytesLeft);
DEFINE(int, needToJump);
DEFINE(int, indexToJumpTo);
DEFINE(int, rowToJumpTo);
DEFINE(int, patternLoopRow);
DEFINE(int, patternLoopTimes);
DEFINE(int, patternDelay);
DEFINE(int, mainCount);
DEFINE(int, songEnded);
DEFINE(int, songEnding);
DEFINE(int, positionChanges);
DEFINE(int, rowsPlayed);
DEFINE(int, songLoops);
DEFINE(int, jumpIsLoop);
DEFINE(int, loopRepeating);
DEFINE(int, trackerTickRemainder);
DEFINE(int, rulesInForce);
DEFINE(int, flow);
DEFINE(int, rules);
DEFINE(int, libraryRules);
DEFINE(int, trackerRules);
DEFINE(int, outOfMemory);
DEFINE(int, couldNotLock);
int ci[8];
int tc[8];
int frequency[296];
int sineTable[32];

/* and as functions */
void setError(const char *message) { (void)message; }
void parseRow(void) {}
void setStep(void) {}
int periodAt(int index) { return index; }
void followRules(void) {}
void trackerTick(void) {}
void allocateFrames(void) {}

/* The index here decides the value each variable holds: speed gets 1000, tempo 1001, couldNotLock
   1033. A name added above but not here is linked but never checked. */
static int *const values[] = {
    &speed, &tempo, &tickHz, &magic, &palMagic, &currentRow, &currentPattern, &currentOrderIndex,
    &currentTick, &currentNote, &currentMod, &bytesLeft, &needToJump, &indexToJumpTo, &rowToJumpTo,
    &patternLoopRow, &patternLoopTimes, &patternDelay, &mainCount, &songEnded, &songEnding,
    &positionChanges, &rowsPlayed, &songLoops, &jumpIsLoop, &loopRepeating, &trackerTickRemainder,
    &rulesInForce, &flow, &rules, &libraryRules, &trackerRules, &outOfMemory, &couldNotLock,
};
#define VALUES (sizeof values / sizeof values[0])

/* A module of one pattern: speed 3, then a note of instrument 1 on every
 * fourth row, 64 rows in all. */
static int write_module(const char *path)
{
    /* The header is 20 bytes of title, 31 instruments of 30 bytes, 130 bytes of song data and the
       4-byte signature; the pattern is 64 rows of 4 channels of 4 bytes. */
    unsigned char header[1084], pattern[1024], sample[2000];
    FILE *f;
    unsigned i;
    int row;

    memset(header, 0, sizeof header);
    memcpy(header, "names", 5);
    /* Words are stored high byte first: 1000 becomes 3 and 232, and covers the 2000 sample bytes. */
    header[20 + 22] = 1000 >> 8; /* instrument 1: 1000 words */
    header[20 + 23] = 1000 & 0xFF;
    header[20 + 25] = 64;
    header[20 + 29] = 1; /* loop length 1 word: none */
    /* The order table from offset 952 stays zero, so the single song position plays pattern 0. */
    header[950] = 1;     /* song length */
    header[951] = 127;
    memcpy(header + 1080, "M.K.", 4);
    memset(pattern, 0, sizeof pattern);
    /* The speed command sits one cell to the right, leaving the first cell of row 0 for its note. */
    pattern[4 + 2] = 0x0F; /* channel 1 of row 0: F03 */
    pattern[4 + 3] = 0x03;
    for (row = 0; row < 64; row += 4) {
        unsigned char *cell = pattern + row * 16;
        cell[0] = 428 >> 8;
        cell[1] = 428 & 0xFF;
        cell[2] = 0x10; /* instrument 1 */
    }
    for (i = 0; i < sizeof sample; i++)
        sample[i] = (unsigned char)(i * 5);
    f = fopen(path, "wb");
    if (!f)
        return 0;
    fwrite(header, 1, sizeof header, f);
    fwrite(pattern, 1, sizeof pattern, f);
    fwrite(sample, 1, sizeof sample, f);
    return fclose(f) == 0;
}

int main(void)
{
    char path[] = "/tmp/sb_names_XXXXXX";
    const struct timespec pause = {0, 5000000};
    sb_mod_position position = {0};
    sb_mod_file *mod;
    unsigned i;
    int fd, waits, changed = 0;

    /* Distinct nonzero values, set before the library is first called, so that loading is covered
       as well as playing. */
    for (i = 0; i < VALUES; i++)
        *values[i] = 1000 + (int)i;
    for (i = 0; i < 8; i++)
        ci[i] = tc[i] = 7;
    frequency[0] = sineTable[0] = 9;

    fd = mkstemp(path);
    if (fd < 0 || close(fd) != 0 || !write_module(path)) {
        fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    mod = sb_load_mod_file(path);
    /* Removed before the result is tested, so a failed load leaves no file behind. */
    unlink(path);
    if (!mod) {
        fprintf(stderr, "sb_load_mod_file: %s\n", sb_mod_error);
        return 1;
    }
    if (sb_install_driver(11025) != 0) {
        fprintf(stderr, "sb_install_driver: %s\n", sb_driver_error);
        return 1;
    }
    sb_mod_play(mod);
    /* Speed 3 shows that row 0's command took effect, and row 8 that playing went on past it. The
       limit is 1000 pauses of 5 ms, about five seconds. */
    for (waits = 0; waits < 1000 && (position.row < 8 || position.speed != 3); waits++) {
        nanosleep(&pause, NULL);
        sb_mod_get_position(&position);
    }
    /* The driver goes first, so the module is no longer being played when it is freed. */
    sb_uninstall_driver();
    sb_free_mod_file(mod);
    if (position.row < 8 || position.speed != 3) {
        fprintf(stderr, "the module did not play: row %d, speed %d\n", (int)position.row, (int)position.speed);
        return 1;
    }
    for (i = 0; i < VALUES; i++)
        changed += *values[i] != 1000 + (int)i;
    for (i = 0; i < 8; i++)
        changed += (ci[i] != 7) + (tc[i] != 7);
    changed += (frequency[0] != 9) + (sineTable[0] != 9);
    if (changed) {
        fprintf(stderr, "the player changed %d of the program's own values\n", changed);
        return 1;
    }
    /* The 4 added are the arrays ci, tc, frequency and sineTable, which are not in the table. */
    printf("a module played beside %u globals of the player's names, none touched\n", (unsigned)VALUES + 4);
    return 0;
}
