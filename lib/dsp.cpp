#include "sb.h"

sb_card_info sb_info;
