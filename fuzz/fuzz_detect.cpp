// sb_is_present with an arbitrary BLASTER string against a simulated card
// placed by the first input bytes.  The result is a code 0..5; the 8259
// masks, the probed vectors and the wrappers are as found; and a result of
// 0 describes the card that is there.
//
// Input: byte 0 card port (and whether there is a card), byte 1 its line,
// byte 2 its DSP version, byte 3 the channel given to sb_change_dma_channel
// (and whether BLASTER is set at all), the rest the BLASTER text.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"

namespace {

constexpr int probed_vectors[] = {0x0A, 0x0B, 0x0D, 0x0F, 0x72};
const uint16_t ports[] = {0x220, 0x240, 0x210, 0x230, 0x250, 0x260, 0x280, 0x270};
const int lines[] = {5, 7, 2, 3, 10, 9, 11, 15};
const uint16_t versions[] = {0x100, 0x105, 0x200, 0x201, 0x202, 0x203, 0x2FF, 0x300,
                             0x302, 0x3FF, 0x400, 0x405, 0x4FF, 0x20D, 0x301, 0x40C};
const int channels[] = {1, 0, 3, 1};

uint8_t at(const uint8_t* data, size_t size, size_t i) { return i < size ? data[i] : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sbsim::CardConfig card;
    uint8_t b0 = at(data, size, 0), b1 = at(data, size, 1), b2 = at(data, size, 2), b3 = at(data, size, 3);
    card.present = (b0 & 0x80) == 0;
    card.port = ports[b0 & 7];
    card.irq = lines[b1 & 7];
    card.dsp_version = versions[b2 & 15];
    fuzz::quiet_machine(card);

    bool set = (b3 & 0x80) == 0;
    if (set) {
        std::string text;
        for (size_t i = 4; i < size && data[i] != 0; ++i) text.push_back(static_cast<char>(data[i]));
        setenv("BLASTER", text.c_str(), 1);
    } else {
        unsetenv("BLASTER");
    }
    sb_change_dma_channel(channels[b3 & 3]);

    uint8_t master = sbsim::pic_mask(0), slave = sbsim::pic_mask(1);
    int result = sb_is_present();

    FUZZ_CHECK(result >= 0 && result <= 5);
    FUZZ_CHECK(sbsim::pic_mask(0) == master && sbsim::pic_mask(1) == slave);
    for (int v : probed_vectors) FUZZ_CHECK(sbsim::vector_is_default(v));
    FUZZ_CHECK(sbsim::wrappers_held() == 0);
    FUZZ_CHECK(sbsim::dos_blocks_held() == 0);
    FUZZ_CHECK(sbsim::counters().stray_vectors == 0);
    FUZZ_CHECK(sbsim::is_locked(&sb_info, sizeof sb_info));
    if (result == 0) {
        FUZZ_CHECK(card.present);
        FUZZ_CHECK(sb_info.resetPort == card.port + 0x6 && sb_info.readDataPort == card.port + 0xA);
        FUZZ_CHECK(sb_info.writePort == card.port + 0xC && sb_info.readStatusPort == card.port + 0xE);
        FUZZ_CHECK(sb_info.irq == card.irq);
        FUZZ_CHECK(sb_info.dspVersion == card.dsp_version);
        FUZZ_CHECK(sb_info.dmaChannel == 0 || sb_info.dmaChannel == 1 || sb_info.dmaChannel == 3);
    }
    if (!card.present) FUZZ_CHECK(result != 0);
    if (!set && card.irq != 2) {
        // Probing finds a card at any probed port whose line is probed.
        bool port_probed = card.port != 0x270;
        bool line_probed = card.irq == 3 || card.irq == 5 || card.irq == 7 || card.irq == 10;
        FUZZ_CHECK(result == (card.present && port_probed && line_probed ? 0 : 1));
    }
    return 0;
}
