// The services the library calls (platform.h), on the simulated machine.
#include "platform.h"

#include <time.h>

#include <cerrno>

#include "machine.h"
#include "host/screen.h"

using sbsim::Fault;
using sbsim::LockRecord;
using sbsim::Machine;
using sbsim::machine;

extern "C" {

// The extern declarations in platform.h give these two constants external linkage; a C++ const at
// this level would otherwise be private to this file.
const unsigned short conventional_memory_selector = sbsim::conventional_selector_value;
const unsigned short code_selector = sbsim::code_selector_value;

namespace {

// static: inside extern "C" an unnamed namespace alone still gives the name
// to the linker
static int lock_region(const void* address, unsigned long size, LockRecord::Kind kind) {
    auto& m = machine();
    if (m.faults().should_fail(Fault::lock)) return -1;
    m.locks().lock(reinterpret_cast<uintptr_t>(address), size, kind);
    return 0;
}

}  // namespace

int _go32_dpmi_lock_code(const void* address, unsigned long size) {
    return lock_region(address, size, LockRecord::Kind::code);
}

int _go32_dpmi_lock_data(const void* address, unsigned long size) {
    return lock_region(address, size, LockRecord::Kind::data);
}

int __dpmi_allocate_dos_memory(int paragraphs, int* selector) {
    auto& m = machine();
    // A null `selector` fails before the fault injector is consulted, so such a call never reaches
    // its bookkeeping.
    if (!selector || m.faults().should_fail(Fault::dos_alloc)) return -1;
    return m.dos().allocate(paragraphs, *selector);
}

int __dpmi_free_dos_memory(int selector) { return machine().dos().free(selector) ? 0 : -1; }

int __dpmi_get_protected_mode_interrupt_vector(int vector, __dpmi_paddr* address) {
    // The range check comes first because the vector number is passed on to the table as it is.
    if (vector < 0 || vector >= sbsim::InterruptVectors::count || !address) return -1;
    const auto far = machine().vectors().get(vector);
    address->offset32 = far.offset;
    address->selector = far.selector;
    return 0;
}

int __dpmi_set_protected_mode_interrupt_vector(int vector, __dpmi_paddr* address) {
    if (vector < 0 || vector >= sbsim::InterruptVectors::count || !address) return -1;
    auto& m = machine();
    m.cpu().claim_current_thread();
    m.vectors().set(vector, {address->offset32, address->selector});
    return 0;
}

int _go32_dpmi_allocate_iret_wrapper(_go32_dpmi_seginfo* info) {
    auto& m = machine();
    if (!info || info->pm_offset == 0 || m.faults().should_fail(Fault::wrapper_alloc)) return -1;
    const uintptr_t entry =
        m.vectors().allocate_wrapper(reinterpret_cast<sbsim::InterruptVectors::Handler>(info->pm_offset));
    if (entry == 0) return -1;
    // The record is changed only on success: after a failure pm_offset still holds the plain
    // function. After success it holds the entry, which is the value that
    // _go32_dpmi_free_iret_wrapper needs to find the wrapper again.
    info->pm_offset = entry;
    return 0;
}

int _go32_dpmi_free_iret_wrapper(_go32_dpmi_seginfo* info) {
    if (!info) return -1;
    return machine().vectors().free_wrapper(info->pm_offset) ? 0 : -1;
}

// Inside a delivery that nothing observes (every access of the block
// service and the renderer's timing) an access goes straight to the
// device; otherwise through the machine, whose creation is kept out of the
// way.
[[gnu::cold, gnu::noinline]] static unsigned char first_port_read(unsigned short port) {
    return sbsim::create_machine().read_port(port);
}

[[gnu::cold, gnu::noinline]] static void first_port_write(unsigned short port, unsigned char value) {
    sbsim::create_machine().write_port(port, value);
}

unsigned char port_read_byte(unsigned short port) {
    if (const sbsim::PortBus* bus = sbsim::direct_port_bus.load(std::memory_order_relaxed)) [[likely]]
        return bus->read(port);
    if (Machine* m = sbsim::the_machine.load(std::memory_order_acquire)) return m->read_port(port);
    return first_port_read(port);
}

void port_write_byte(unsigned short port, unsigned char value) {
    if (const sbsim::PortBus* bus = sbsim::direct_port_bus.load(std::memory_order_relaxed)) [[likely]]
        return bus->write(port, value);
    if (Machine* m = sbsim::the_machine.load(std::memory_order_acquire)) return m->write_port(port, value);
    first_port_write(port, value);
}

void platform_far_choose(unsigned short selector) { machine().selectors().set_far(selector); }

platform_far_segment platform_far = {0};

void platform_far_store(unsigned long offset, unsigned char value) {
    auto& selectors = machine().selectors();
    selectors.poke(static_cast<uint32_t>(offset), value);
    // The first screen store shows the screen; other stores need no call.
    constexpr unsigned long screen_end = sbsim::text_screen + 2ul * sbsim::text_columns * sbsim::text_rows;
    // Each character cell takes two bytes, hence the factor in screen_end. The test looks at the
    // offset alone, so the selector is passed along for the callee to tell which segment was
    // meant. The store comes first, so the byte is already in place when the screen is notified.
    if (offset >= sbsim::text_screen && offset < screen_end)
        sbsim::note_far_store(selectors.far(), static_cast<uint32_t>(offset));
}

// A load that cannot be resolved gives 0, which the caller cannot tell from a stored 0.
unsigned char _farnspeekb(unsigned long offset) {
    return machine().selectors().peek(static_cast<uint32_t>(offset));
}

int kbhit(void) { return machine().keyboard().key_waiting() ? 1 : 0; }

int getch(void) { return machine().keyboard().read_key(); }

void delay(unsigned int milliseconds) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(milliseconds / 1000);
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
        ++until.tv_sec;
        until.tv_nsec -= 1000000000;
    }
    // To an absolute deadline, so that each interrupt's signal only breaks
    // the wait for as long as its handler runs.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // extern "C"
