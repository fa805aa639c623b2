/* The one setter of the library's error texts (sb_digi_error,
 * sb_driver_error, sb_mod_error, sb_mod_check_error).  Private to the
 * library. */
#ifndef SB_ERROR_TEXT_H
#define SB_ERROR_TEXT_H

#include <stddef.h>

/* Copies `message` into the error text `text` of `size` bytes, cut to fit
 * and always terminated. */
void sbi_setErrorText(char *text, size_t size, const char *message);

#endif
