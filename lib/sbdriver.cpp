#include "sb.h"

int32_t sb_sample_frequency;
int32_t sb_driver_installed;
