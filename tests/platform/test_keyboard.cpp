// The keyboard's byte source: a pipe stands in for standard input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/keyboard.h"

namespace {

using sbsim::Keyboard;

// Owns both ends of the pipe. The test reads from fds[0], which a Keyboard is given, and writes to
// fds[1]; whichever end still holds a descriptor is closed on destruction.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void send(const std::string& bytes) { ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // Closing the write end turns an empty pipe into end of input. The -1 keeps the destructor
    // from closing the same number again.
    void end() {
        close(fds[1]);
        fds[1] = -1;
    }
};

TEST(Keyboard, EachByteIsAKeyAndTheEndOfInputIsAKeyForever) {
    Pipe input;
    input.send("a\n\xE0");
    input.end();
    Keyboard keys(input.fds[0]);
    EXPECT_TRUE(keys.key_waiting());
    EXPECT_TRUE(keys.key_waiting());  // looking does not take it
    EXPECT_EQ(keys.read_key(), 'a');
    EXPECT_EQ(keys.read_key(), '\n');
    // The byte must come back as 0xE0 and not sign-extended to a negative number.
    EXPECT_EQ(keys.read_key(), 0xE0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(keys.key_waiting());
        EXPECT_EQ(keys.read_key(), Keyboard::end_of_input_key);
    }
}

TEST(Keyboard, NothingWaitingUntilABytesArrives) {
    Pipe input;
    Keyboard keys(input.fds[0]);
    // The write end is still open, so an empty pipe means "nothing yet", and the look must return
    // at once.
    EXPECT_FALSE(keys.key_waiting());
    input.send("x");
    EXPECT_TRUE(keys.key_waiting());
    EXPECT_EQ(keys.read_key(), 'x');
    EXPECT_FALSE(keys.key_waiting());
}

TEST(Keyboard, PushedKeysComeBeforeInput) {
    Pipe input;
    input.send("b");
    Keyboard keys(input.fds[0]);
    keys.push('a');
    EXPECT_EQ(keys.read_key(), 'a');
    EXPECT_EQ(keys.read_key(), 'b');
}

}  // namespace
