/* What the sample loaders, the frequency conversion and the mixer share:
 * the error text's setter, its common messages and the frame block
 * allocation.  Private to the library; applications use sb.h. */
#ifndef SB_DIGI_INTERNAL_H
#define SB_DIGI_INTERNAL_H

#include "sb.h"

extern const char outOfMemory[];
extern const char couldNotLock[];

/* Sets sb_digi_error, cut to its size. */
void setError(const char *message);
/* A block of at least one byte, so that an empty sample still has one. */
int8_t *allocateFrames(long count);

#endif
