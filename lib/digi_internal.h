/* What the sample loaders, the frequency conversion and the mixer share:
 * the error text's setter, its common messages and the frame block
 * allocation.  Private to the library; applications use sb.h. */
#ifndef SB_DIGI_INTERNAL_H
#define SB_DIGI_INTERNAL_H

#include "error_text.h"
#include "sb.h"

static const char outOfMemory[] = "Out of memory!";
static const char couldNotLock[] = "Could not lock appropriate memory.";

/* Sets sb_digi_error, cut to its size. */
static inline void setError(const char *message)
{
    sbi_setErrorText(sb_digi_error, sizeof sb_digi_error, message);
}
/* A block of at least one byte, so that an empty sample still has one. */
int8_t *sbi_allocateFrames(long count);

#endif
