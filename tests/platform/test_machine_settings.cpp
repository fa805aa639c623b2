// The machine's settings: SBSIM_CARD's values, and a bad value of any
// setting stopping the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "card_fixture.h"
#include "latency_plan.h"
#include "settings.h"

namespace {

using namespace cardtest;
using sbsim::CardConfig;

// ---- SBSIM_CARD ------------------------------------------------------------------------

TEST(CardSetting, GoodAndBadValues) {
    // One setting and its outcome. In the rejected rows expected is only a filler, because the
    // loop compares it only when parsing succeeded.
    struct Row {
        const char* text;
        bool ok;
        CardConfig expected;  // when ok
    };
    // Spells out all five fields, so an accepted row also checks the fields its text leaves out,
    // which must come back as port 0x220, irq 5, dma 1 and dsp 0x405.
    auto config = [](bool present, uint16_t port, int irq, int dma, uint16_t dsp) {
        CardConfig c;
        c.present = present;
        c.port = port;
        c.irq = irq;
        c.dma = dma;
        c.dsp_version = dsp;
        return c;
    };
    // Numbers may be decimal or hexadecimal with either case of x: 770 is 0x302 and 544 is 0x220.
    // Extra spaces are skipped and order is free. The rejected rows cover values out of range,
    // text that is not wholly a number, an unknown name, a name without a value, and none combined
    // with another field.
    const std::vector<Row> rows = {
        {"", true, config(true, 0x220, 5, 1, 0x405)},
        {"none", true, config(false, 0x220, 5, 1, 0x405)},
        {"port=0x240", true, config(true, 0x240, 5, 1, 0x405)},
        {"port=0x220 irq=5 dma=1 dsp=0x405", true, config(true, 0x220, 5, 1, 0x405)},
        {"  dsp=0x105   irq=7 ", true, config(true, 0x220, 7, 1, 0x105)},
        {"irq=10 dma=3 dsp=770", true, config(true, 0x220, 10, 3, 0x302)},
        {"port=544 dsp=0X200", true, config(true, 0x220, 5, 1, 0x200)},
        {"port=0x225", false, {}},
        {"port=0x2000", false, {}},
        {"irq=1", false, {}},
        {"irq=16", false, {}},
        {"dma=4", false, {}},
        {"dsp=0x500", false, {}},
        {"dsp=0x99", false, {}},
        {"irq=five", false, {}},
        {"irq=", false, {}},
        {"irq=5x", false, {}},
        {"volume=3", false, {}},
        {"port", false, {}},
        {"none port=0x220", false, {}},
    };
    for (const Row& row : rows) {
        CardConfig out;
        std::string error;
        bool ok = sbsim::parse_card_setting(row.text, out, error);
        // Stops at the first wrong verdict, showing the text and the parser's message, since the
        // checks below depend on which way it went.
        ASSERT_EQ(ok, row.ok) << '"' << row.text << "\" " << error;
        if (ok) {
            EXPECT_EQ(out.present, row.expected.present) << row.text;
            EXPECT_EQ(out.port, row.expected.port) << row.text;
            EXPECT_EQ(out.irq, row.expected.irq) << row.text;
            EXPECT_EQ(out.dma, row.expected.dma) << row.text;
            EXPECT_EQ(out.dsp_version, row.expected.dsp_version) << row.text;
        } else {
            // A refusal must name the variable and show a complete valid setting that the user can
            // copy.
            EXPECT_NE(error.find("SBSIM_CARD"), std::string::npos) << error;
            EXPECT_NE(error.find("port=0x220 irq=5 dma=1 dsp=0x405"), std::string::npos) << error;
        }
    }
}

// ---- SBSIM_LATENCY -----------------------------------------------------------------------

TEST(LatencySetting, GoodAndBadValues) {
    const struct {
        const char* text;
        int milliseconds;  // 0: refused
    } rows[] = {
        {"", sbsim::default_latency_ms}, {"1", 1}, {"10", 10}, {"020", 20}, {"1000", 1000},
        {"0", 0}, {"1001", 0}, {"-5", 0}, {"0x10", 0}, {"ten", 0}, {"10ms", 0}, {" 10", 0}, {"99999999999", 0},
    };
    for (const auto& row : rows) {
        int milliseconds = -1;
        std::string error;
        const bool ok = sbsim::parse_latency_setting(row.text, milliseconds, error);
        EXPECT_EQ(ok, row.milliseconds != 0) << '"' << row.text << "\" " << error;
        if (ok) {
            EXPECT_EQ(milliseconds, row.milliseconds) << row.text;
        } else {
            EXPECT_NE(error.find("SBSIM_LATENCY=\"" + std::string(row.text) + "\""), std::string::npos) << error;
        }
    }
}

// The latency asked for is kept where it leaves the card its least margin
// over what the device takes at once, and the machine's plan says where it
// cannot; a device that takes more at once than its buffer gets the lead
// with it.
TEST(LatencySetting, PlanKeepsTheLatencyAskedOrSaysSo) {
    for (long rate : {11111L, 21739L, 44100L}) {
        for (int milliseconds : {1, 5, 10, 20, 40, 50, 80, 200, 1000}) {
            const sbsim::LatencyPlan plan = sbsim::plan_latency(milliseconds, rate, 24);
            const long asked = milliseconds * rate / 1000;
            const long planned = sbsim::planned_frames(plan, plan.lead_frames, 24);
            SCOPED_TRACE(std::to_string(milliseconds) + " ms at " + std::to_string(rate) + " Hz");
            EXPECT_GE(plan.margin_frames, sbsim::least_margin_frames(rate));
            EXPECT_EQ(plan.lead_frames, 2 * plan.device_frames + plan.margin_frames);
            if (milliseconds >= 50) {
                EXPECT_LE(planned, asked);
            }
            if (planned <= asked) {
                EXPECT_GE(planned, asked - 2);  // nothing left unspent
            }
            EXPECT_EQ(sbsim::lead_for(plan, 2 * plan.device_frames), plan.lead_frames);
            EXPECT_EQ(sbsim::lead_for(plan, 4 * plan.device_frames), 4 * plan.device_frames + plan.margin_frames);
        }
    }
}

// The clock's tick without a device: short for small latencies, longer where
// the plan has room, never so long that two ticks eat the margin.
TEST(LatencySetting, TickFitsThePlan) {
    for (long rate : {11111L, 21739L, 44100L}) {
        for (int milliseconds : {1, 5, 10, 20, 40, 50, 80, 100, 200, 1000}) {
            const sbsim::LatencyPlan plan = sbsim::plan_latency(milliseconds, rate, 24);
            SCOPED_TRACE(std::to_string(milliseconds) + " ms at " + std::to_string(rate) + " Hz");
            const int64_t tick = plan.clock_tick_ns;
            EXPECT_GE(tick, sbsim::least_tick_ns);
            EXPECT_LE(tick, sbsim::longest_tick_ns);
            if (tick > sbsim::least_tick_ns) {
                EXPECT_LE(2 * (tick * rate / 1000000000), plan.margin_frames);
            }
            if (milliseconds <= 10) {
                EXPECT_EQ(tick, sbsim::least_tick_ns);
            }
            if (milliseconds >= 100) {
                EXPECT_EQ(tick, sbsim::longest_tick_ns);
            }
        }
    }
}

// A bad machine setting stops the program with a message naming the
// variable and what it accepts, exit status 2.  Each case runs in a fresh
// process that makes the machine under the setting.
TEST(MachineSettingsDeathTest, BadValuesExitWithStatus2) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* variable;
        const char* value;
        const char* message;  // a regular expression
    };
    const Row rows[] = {
        {"SBSIM_AUDIO", "loud", "SBSIM_AUDIO=\"loud\".*auto, sdl or null"},
        {"SBSIM_CARD", "irq=11 dma=9", "SBSIM_CARD=\"irq=11 dma=9\".*dma.*port=0x220 irq=5 dma=1 dsp=0x405"},
        {"SBSIM_LATENCY", "20ms", "SBSIM_LATENCY=\"20ms\".*milliseconds from 1 to 1000"},
    };
    for (const Row& row : rows) {
        EXPECT_EXIT(
            {
                setenv(row.variable, row.value, 1);
                sbsim::set_clock_mode(sbsim::ClockMode::real_time);
            },
            ::testing::ExitedWithCode(2), row.message)
            << row.variable;
    }
}

}  // namespace
