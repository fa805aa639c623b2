// Makes every renderer call measure `ticks` timer ticks: once the renderer
// has started counter 2 (mode 0, count 0), the count is set to
// 65536 - ticks; the counter's gate stays closed, so the count stands until
// it is latched.
#pragma once

#include "platform.h"
#include "sim.h"

class FixedRenderTime {
public:
    explicit FixedRenderTime(int ticks) {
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
