#include "keys.h"

#include "platform.h"

namespace modplay {

int read_key() {
    const int key = getch();
    if (key != escape_key || !kbhit()) return key;
    const int introducer = getch();
    if (introducer != '[' && introducer != 'O') return introducer;
    int final = getch();
    while (final >= 0x30 && final <= 0x3F) final = getch();  // parameters, as of modified arrows
    if (final == 'C') return right_key;
    if (final == 'D') return left_key;
    return 0;  // another key's sequence: ignored
}

}  // namespace modplay
