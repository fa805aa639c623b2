#include "sb.h"
