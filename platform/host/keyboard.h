// The keyboard behind kbhit and getch.  Keys pushed by tests come first,
// then bytes from an input descriptor (standard input).  On a terminal the
// input is switched to raw, unechoed mode only while waiting; from a pipe
// or file each byte is a key and the end of input is a key too (0x1A, read
// again and again), so a program without a terminal never hangs.  Keys may
// be pushed from any thread, as the keyboard's interrupt fills the buffer
// whatever the program does; the buffer is read by the program's own.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>

namespace sbsim {

class Keyboard {
public:
    // kbhit waits this long for input before answering that no key waits,
    // so display loops that poll it do not spin a core.
    static constexpr int kbhit_wait_ms = 20;
    static constexpr int end_of_input_key = 0x1A;

    explicit Keyboard(int input_fd = 0) : fd_(input_fd) {}
    bool key_waiting();
    int read_key();
    void push(int key);
    void reset();

private:
    // Waits up to `timeout_ms` (-1 = forever) for one byte and keeps it.
    bool fetch(int timeout_ms);
    bool take_pushed(int& key);
    bool any_pushed();

    static constexpr std::size_t pushed_capacity = 64;
    std::mutex pushed_mutex_;
    std::array<int, pushed_capacity> pushed_{};
    std::size_t pushed_first_ = 0, pushed_count_ = 0;
    int fd_;
    bool have_byte_ = false;
    unsigned char byte_ = 0;
    bool at_end_ = false;
};

}  // namespace sbsim
