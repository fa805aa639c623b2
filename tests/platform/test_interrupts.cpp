// The 8259 pair and interrupt delivery, on a small rig of the chips with a
// fake device at 0x300 that raises the line written to it.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cpu.h"
#include "memory.h"
#include "chips/pic8259.h"
#include "port_bus.h"
#include "vectors.h"

namespace {

using namespace sbsim;

constexpr uint16_t fake_raise_port = 0x300;     // write: raise that line
constexpr uint16_t fake_request_port = 0x301;   // write: ask for service (real-time path)

struct Rig;
Rig* rig = nullptr;

struct Rig {
    ConventionalMemory memory;
    Selectors selectors{memory};
    InterruptVectors vectors;
    PicPair pic;
    PortBus bus;
    Cpu cpu{pic, vectors, selectors};

    // What the handlers saw, in order.
    std::vector<std::string> log;
    bool handlers_end_interrupt = true;
    int line_raised_by_service = -1;

    Rig() {
        rig = this;
        log.reserve(64);
        pic.attach(bus);
        pic.reset();
        bus.map(fake_raise_port, 2, nullptr, [this](uint16_t port, uint8_t value) {
            if (port == fake_raise_port) pic.raise(value);
            else cpu.request_service();
        });
        cpu.set_service_hook([this] {
            if (line_raised_by_service >= 0) pic.raise(line_raised_by_service);
            line_raised_by_service = -1;
        });
        cpu.claim_current_thread();
    }
    ~Rig() { rig = nullptr; }

    uint8_t in(uint16_t port) {
        cpu.enter_port_access();
        const uint8_t value = bus.read(port);
        cpu.leave_port_access();
        return value;
    }
    void out(uint16_t port, uint8_t value) {
        cpu.enter_port_access();
        bus.write(port, value);
        cpu.leave_port_access();
    }
    void install(int vector, InterruptVectors::Handler handler) {
        vectors.set(vector, {vectors.allocate_wrapper(handler), code_selector_value});
    }
    void end_interrupt(bool slave) {
        if (slave) out(0xA0, 0x20);
        out(0x20, 0x20);
    }
};

template <int Vector>
void logging_handler() {
    rig->log.push_back(std::to_string(Vector));
    if (rig->handlers_end_interrupt) rig->end_interrupt(Vector >= 0x70);
}

void install_logging_handlers(Rig& r) {
    r.install(0x08, logging_handler<0x08>);
    r.install(0x09, logging_handler<0x09>);
    r.install(0x0A, logging_handler<0x0A>);
    r.install(0x0B, logging_handler<0x0B>);
    r.install(0x0D, logging_handler<0x0D>);
    r.install(0x0F, logging_handler<0x0F>);
    r.install(0x72, logging_handler<0x72>);
    r.install(0x73, logging_handler<0x73>);
}

std::vector<std::string> names(std::initializer_list<int> vectors) {
    std::vector<std::string> out;
    for (int v : vectors) out.push_back(std::to_string(v));
    return out;
}

TEST(Interrupts, BootMasksAndUnmappedPorts) {
    Rig r;
    EXPECT_EQ(r.in(0x21), 0xF8);
    EXPECT_EQ(r.in(0xA1), 0xFF);
    EXPECT_EQ(r.in(0x3F0), 0xFF);
}

// Lines raised while everything is masked, then the masks written (slave
// first, master last): the order of delivery follows fixed priority, with
// the slave's lines in master line 2's place.
TEST(Interrupts, PriorityAndCascadeTable) {
    struct Row {
        const char* name;
        std::vector<int> raised;
        uint8_t master_mask, slave_mask;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"fixed priority", {7, 3, 5}, 0x00, 0xFF, names({0x0B, 0x0D, 0x0F})},
        {"line 2 is master line 2", {2}, 0x00, 0xFF, names({0x0A})},
        {"line 10 is slave line 2", {10}, 0x00, 0x00, names({0x72})},
        {"cascade needs master line 2", {10}, 0x04, 0x00, {}},
        {"slave masked", {10}, 0x00, 0xFF, {}},
        {"slave ranks at line 2", {3, 11, 1, 10}, 0x00, 0x00, names({0x09, 0x72, 0x73, 0x0B})},
        {"masked line stays out", {5, 7}, 0x20, 0xFF, names({0x0F})},
    };
    for (const Row& row : rows) {
        Rig r;
        install_logging_handlers(r);
        r.out(0x21, 0xFF);
        for (int line : row.raised) r.out(fake_raise_port, static_cast<uint8_t>(line));
        EXPECT_TRUE(r.log.empty()) << row.name;
        r.out(0xA1, row.slave_mask);
        r.out(0x21, row.master_mask);
        EXPECT_EQ(r.log, row.expected) << row.name;
        EXPECT_EQ(r.cpu.audit().inside_port_access, 0u) << row.name;
    }
}

TEST(Interrupts, MaskedRequestIsDeliveredAtTheEndOfTheUnmaskingWrite) {
    Rig r;
    install_logging_handlers(r);
    r.out(0x21, 0xF8 | 0x20);
    r.out(fake_raise_port, 5);
    r.out(0x21, 0xF8 | 0x20);  // still masked
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.pic.requests(0), 0x20);
    r.out(0x21, 0xF8 & ~0x20);
    EXPECT_EQ(r.log, names({0x0D}));
    EXPECT_EQ(r.pic.requests(0), 0);
}

TEST(Interrupts, InServiceLineBlocksEqualAndLowerUntilEndOfInterrupt) {
    Rig r;
    install_logging_handlers(r);
    r.handlers_end_interrupt = false;
    r.out(0x21, 0x00);
    r.out(fake_raise_port, 5);
    r.out(fake_raise_port, 5);  // again: in service, waits
    r.out(fake_raise_port, 7);  // lower: waits
    EXPECT_EQ(r.log, names({0x0D}));
    r.out(fake_raise_port, 3);  // higher: taken
    EXPECT_EQ(r.log, names({0x0D, 0x0B}));
    EXPECT_EQ(r.pic.in_service(0), 0x28);
    r.out(0x20, 0x20);  // ends line 3, the highest in service; 5 still blocks
    EXPECT_EQ(r.log, names({0x0D, 0x0B}));
    r.out(0x20, 0x20);  // ends 5: the second 5 is taken (7 waits behind it)
    EXPECT_EQ(r.log, names({0x0D, 0x0B, 0x0D}));
    r.out(0x20, 0x20);
    EXPECT_EQ(r.log, names({0x0D, 0x0B, 0x0D, 0x0F}));
}

TEST(Interrupts, DefaultHandlerEndsTheInterruptAndStrayVectorsAreCounted) {
    Rig r;
    r.out(0xA1, 0x00);
    r.out(0x21, 0x00);
    for (int line : {5, 5, 10}) r.out(fake_raise_port, static_cast<uint8_t>(line));
    EXPECT_EQ(r.cpu.audit().delivered, 3u);
    EXPECT_EQ(r.pic.in_service(0), 0);
    EXPECT_EQ(r.pic.in_service(1), 0);
    EXPECT_EQ(r.cpu.audit().stray, 0u);

    static int stray_target = 0;
    r.vectors.set(0x0D, {reinterpret_cast<uintptr_t>(&stray_target), code_selector_value});
    r.out(fake_raise_port, 5);
    EXPECT_EQ(r.cpu.audit().stray, 1u);
    EXPECT_EQ(r.pic.in_service(0), 0);
}

void handler_raising_a_higher_line() {
    rig->log.push_back("5 begins");
    rig->out(fake_raise_port, 3);  // taken after this handler, never inside it
    rig->log.push_back("5 ends");
    rig->end_interrupt(false);
}

TEST(Interrupts, AHandlerRunsToCompletionBeforeTheNextOne) {
    Rig r;
    install_logging_handlers(r);
    r.install(0x0D, handler_raising_a_higher_line);
    r.out(0x21, 0x00);
    r.out(fake_raise_port, 5);
    EXPECT_EQ(r.log, (std::vector<std::string>{"5 begins", "5 ends", "11"}));
}

void handler_choosing_its_own_selector() {
    rig->selectors.set_far(code_selector_value);
    rig->log.push_back("handler");
    rig->end_interrupt(false);
}

TEST(Interrupts, TheInterruptedFarSelectorSurvives) {
    Rig r;
    r.install(0x0D, handler_choosing_its_own_selector);
    r.out(0x21, 0x00);
    r.selectors.set_far(conventional_selector_value);
    r.out(fake_raise_port, 5);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.selectors.far(), conventional_selector_value);
}

std::atomic<pthread_t> handler_thread{};

void thread_recording_handler() {
    handler_thread.store(pthread_self());
    rig->log.push_back("serviced");
    rig->end_interrupt(false);
}

// A service request from inside a port access (the signal arrives there)
// is only marked; the end of the access runs the service and delivers.
TEST(Interrupts, ServiceRequestedInsideAPortAccessRunsAtItsEnd) {
    Rig r;
    r.install(0x0D, thread_recording_handler);
    r.out(0x21, 0x00);
    r.line_raised_by_service = 5;
    r.out(fake_request_port, 0);
    EXPECT_EQ(r.log, std::vector<std::string>{"serviced"});
    EXPECT_EQ(r.cpu.audit().inside_port_access, 0u);
}

// Real time: another thread asks; the signal entry runs the service and the
// handler on the CPU thread, which is busy without any port access.
TEST(Interrupts, ServiceRequestFromAnotherThreadRunsOnTheCpuThread) {
    Rig r;
    r.install(0x0D, thread_recording_handler);
    r.out(0x21, 0x00);
    r.line_raised_by_service = 5;
    std::thread clock([&] { r.cpu.request_service(); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (r.cpu.audit().delivered == 0 && std::chrono::steady_clock::now() < give_up) {
    }
    clock.join();
    ASSERT_EQ(r.cpu.audit().delivered, 1u);
    EXPECT_TRUE(pthread_equal(handler_thread.load(), pthread_self()));
    EXPECT_EQ(r.cpu.audit().off_cpu_thread, 0u);
    EXPECT_EQ(r.cpu.audit().inside_port_access, 0u);
}

TEST(Interrupts, EndOfInterruptCommandsOutsideTheModelAreCounted) {
    Rig r;
    r.out(0x20, 0x11);  // initialisation
    r.out(0xA0, 0x0B);  // register read select
    r.out(0x20, 0xC7);  // priority rotation
    EXPECT_EQ(r.pic.unsupported(), 3u);
}

}  // namespace
