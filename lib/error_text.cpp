/* The library's error texts: a failing call copies its fixed message into
 * its subsystem's text, with the terminator. */
#include "error_text.h"

#include <string.h>

void sbi_setErrorText(char *text, size_t size, const char *message)
{
    strncpy(text, message, size - 1);
    text[size - 1] = '\0';
}
