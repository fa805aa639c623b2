// Review cases for the MOD player: the renderer's load sum over a long run.
#include <gtest/gtest.h>

#include "mod_fixture.h"
#include "platform.h"
#include "sim.h"

using namespace modtest;

namespace {

// Makes every renderer call measure `ticks` timer ticks: once the renderer
// has started counter 2, the count is set to 65536 - ticks; the counter's
// gate stays closed, so the count stands until it is latched.
class FixedRenderTime {
public:
    explicit FixedRenderTime(int ticks)
    {
        sbsim::set_port_hook([this, ticks](const sbsim::PortAccess& access) {
            if (inside_ || !access.write || access.port != 0x42 || ++count_writes_ % 2 != 0) return;
            inside_ = true;
            const int count = 65536 - ticks;
            port_write_byte(0x43, 0xB0);
            port_write_byte(0x42, static_cast<unsigned char>(count & 0xFF));
            port_write_byte(0x42, static_cast<unsigned char>(count >> 8));
            inside_ = false;
        });
    }
    ~FixedRenderTime() { sbsim::set_port_hook(nullptr); }

private:
    bool inside_ = false;
    int count_writes_ = 0;
};

// Without a display to clear it, the load sum grows for as long as music
// plays: 2^31 ticks are some 30 minutes of renderer time.  It is a count
// that the display reads as unsigned 32 bits, so it must wrap there and not
// overflow as a signed integer.
TEST(ReviewRenderer, LoadSumWrapsWithoutOverflow)
{
    sbsim::reset_machine();
    sb_digi_initialize();
    sb_sample_frequency = 11025;
    sb_mod_initialize_player();
    TempDir dir;
    Module m;
    m.ins(1) = constant_instrument(2000, 64);
    m.cell(0, 0, 0) = Cell{1, 428, 0, 0};
    m.cell(0, 0, 1) = Cell{0, 0, 0xB, 0x00}; // row 0 over and over: the song never ends
    sb_mod_file* mod = load(dir, m);
    ASSERT_NE(mod, nullptr) << sb_mod_error;
    sb_mod_play(mod);
    {
        FixedRenderTime fixed(65535);
        // 32769 calls of 65535 ticks pass 2^31 - 1.
        for (int call = 0; call < 33000; call++) {
            for (int i = 0; i < 4 * SB_BLOCK_FRAMES; i++) sb_mixing_buffer[i] = 128;
            ASSERT_EQ(sb_mod_parse_file_mono(), 65535) << "call " << call;
        }
    }
    sb_mod_pause();
    sb_free_mod_file(mod);
    release_accumulators();
}

}  // namespace
