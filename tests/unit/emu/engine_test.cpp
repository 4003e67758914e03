// The emulator engine on hand-assembled programs (programs/*.S): exception entry, return and
// tail-chaining, PRIMASK, the cycle table, HardFault on bad accesses, lockup; and on the
// firmware image with its board: the crash handler and Default_Handler leave the bridge safe.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sim/bench/backend.h"
#include "sim/bench/symbols.h"
#include "sim/bench/value.h"
#include "sim/board/board.h"
#include "sim/emu/engine.h"
#include "sim/mcu/mcu.h"

namespace {

using morvane::emu::EmuEngine;
using morvane::emu::EngineError;
using morvane::emu::ExceptionCosts;
using morvane::emu::StopReason;
namespace sim = morvane::sim;

std::string program(const char* name) { return std::string(MORVANE_EMU_PROGRAMS) + "/" + name + ".elf"; }

constexpr uint32_t kRes = 0x20200000u;

struct Core {
    explicit Core(const char* name, ExceptionCosts costs = {}) : engine(mcu, program(name), costs) { engine.boot(); }
    uint32_t word(uint32_t addr) { return static_cast<uint32_t>(engine.read(addr, 4)); }
    uint32_t fn(const char* name)
    {
        auto f = engine.function(name);
        EXPECT_TRUE(f.has_value()) << name;
        return f ? f->addr : 0;
    }
    sim::Mcu mcu;
    EmuEngine engine;
};

TEST(EmuExceptions, EntryStacksTheAlignedFrameAndReturnRestoresEverything)
{
    Core c("exceptions");
    c.engine.run_until(20'000);
    ASSERT_EQ(c.engine.pc(), c.fn("done"));
    // SP was 4 mod 8 when line 0 came: one alignment word, then the eight-word frame.
    const uint32_t sp_main = 0x20208000u - 4u;
    EXPECT_EQ(c.word(kRes), sp_main - 4u - 32u);
    const uint32_t frame[8] = {0x11, 0x22, 0x33, 0x44, 0x12121212u, 0xFFFFFFFFu /* reset LR */, c.fn("after0"), 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(c.word(kRes + 4u + 4u * i), frame[i]) << "frame word " << i;
    const uint32_t xpsr = c.word(kRes + 32u);
    EXPECT_EQ(xpsr & 0xF0000000u, 0x80000000u) << "N set, Z C V clear when the line was taken";
    EXPECT_NE(xpsr & (1u << 9), 0u) << "the alignment word is flagged in the stacked xPSR";
    EXPECT_NE(xpsr & (1u << 24), 0u) << "Thumb bit";
    EXPECT_EQ(c.word(kRes + 36u), 0xFFFFFFF9u) << "EXC_RETURN to thread mode on the main stack";
    // After the return: r0-r3, r12, the flags and SP as before the line was taken.
    const uint32_t after[7] = {0x11, 0x22, 0x33, 0x44, 0x12121212u, 0x80000000u, sp_main};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(c.word(kRes + 0x80u + 4u * i), after[i]) << "restored word " << i;
}

TEST(EmuExceptions, LinesPendedInAHandlerTailChainLowestNumberFirst)
{
    Core c("exceptions");
    c.engine.run_until(20'000);
    // Line 0 pended 1 and 2; both run after it without unstacking, 1 first, each returning
    // with the thread-mode EXC_RETURN of the frame that stayed.
    EXPECT_EQ(c.word(kRes + 0x48u), 1u);
    EXPECT_EQ(c.word(kRes + 0x4Cu), 0xFFFFFFF9u);
    EXPECT_EQ(c.word(kRes + 0x50u), 2u);
    EXPECT_EQ(c.word(kRes + 0x54u), 0xFFFFFFF9u);
    const auto p = c.engine.profile();
    ASSERT_EQ(p.handlers.size(), 3u);
    EXPECT_EQ(p.handlers[0].exception, 16);
    EXPECT_EQ(p.handlers[0].tail_chained, 0u);
    EXPECT_EQ(p.handlers[1].exception, 17);
    EXPECT_EQ(p.handlers[1].tail_chained, 1u);
    EXPECT_EQ(p.handlers[2].exception, 18);
    EXPECT_EQ(p.handlers[2].count, 2u) << "once chained, once after cpsie";
    EXPECT_EQ(p.handlers[2].tail_chained, 1u);
    EXPECT_EQ(p.handlers[0].function, "irq0");
    // Zero-wait cycles by the table: line 0 was requested by the store's access (its second
    // cycle); the store ends a cycle later, entry 15, the body; its return is the chain to 1.
    const auto& h0 = p.handlers[0];
    EXPECT_EQ(h0.request_to_return_zero_wait.min - h0.body_zero_wait.min, 1u + 15u);
    // Line 1: 19 cycles of body (its bx lr included); requested by irq0's store, which had 5
    // cycles left (store end, two movs, bx), then the 6-cycle tail-chain: 5 + 6 + 19.
    EXPECT_EQ(p.handlers[1].body_zero_wait.min, 19u);
    EXPECT_EQ(p.handlers[1].request_to_return_zero_wait.min, 30u);
    // Line 2, chained after line 1: 17 cycles of body, from the same request: 30 + 6 + 17.
    EXPECT_EQ(p.handlers[2].body_zero_wait.max, 17u);
    EXPECT_EQ(p.handlers[2].body_zero_wait.min, 17u);
    EXPECT_EQ(p.handlers[2].request_to_return_zero_wait.min, 53u);
    // The wait states only add: the vector read, the first fetch, branch targets, literals.
    EXPECT_GT(p.handlers[1].body.min, p.handlers[1].body_zero_wait.min);
}

TEST(EmuExceptions, PrimaskHoldsAPendingLineUntilCpsie)
{
    Core c("exceptions");
    c.engine.run_until(20'000);
    EXPECT_EQ(c.word(kRes + 0x80u + 28u), 2u) << "line 2 pended under cpsid must wait";
    EXPECT_EQ(c.word(kRes + 0x80u + 32u), 3u) << "and run right after cpsie";
    EXPECT_EQ(c.word(kRes + 0x58u), 2u);
}

TEST(EmuExceptions, WfiSleepsUntilALineIsPendingThenRunsItsHandlerAndGoesOn)
{
    Core c("sleep");
    c.engine.run_until(10'000);
    EXPECT_EQ(c.word(kRes), 1u) << "asleep after the marker";
    EXPECT_EQ(c.engine.cycles(), 10'000u);
    auto p = c.engine.profile();
    EXPECT_LT(p.instructions, 10u) << "no instructions run while asleep";
    EXPECT_GT(p.sleep_cycles, 9'900u);
    c.mcu.write(0xE000E200u, 1u, 4); // ISPR: line 0 pending
    c.engine.run_until(11'000);
    EXPECT_EQ(c.word(kRes + 4u), 1u) << "the handler ran once";
    EXPECT_EQ(c.word(kRes), 2u) << "and the core went on after the wfi";
    EXPECT_EQ(c.engine.pc(), c.fn("done"));
    p = c.engine.profile();
    EXPECT_LT(p.sleep_cycles, 10'001u);
}

TEST(EmuCosts, AStraightRunCostsTheCortexM0PlusTable)
{
    // 65 cycles by the table at zero wait states; 12 flash accesses pay the reset value of
    // 2 wait states each in the upper bound: 7 branch targets, the return of bx lr, 3 literal
    // loads and 2 words of an ldm from flash (the not-taken beq pays nothing).
    for (bool with_ws : {false, true}) {
        ExceptionCosts costs;
        costs.time_with_wait_states = with_ws;
        Core c("costs", costs);
        c.engine.insert_breakpoint(c.fn("done"));
        ASSERT_EQ(c.engine.run_slice(1000), StopReason::Breakpoint);
        EXPECT_EQ(c.engine.pc(), c.fn("done"));
        EXPECT_EQ(c.engine.cycles(), with_ws ? 89u : 65u);
        const auto p = c.engine.profile();
        EXPECT_EQ(p.zero_wait_cycles, 65u);
        EXPECT_EQ(p.cycles, 89u);
        EXPECT_EQ(p.instructions, 30u);
        EXPECT_EQ(p.flash_wait_states, 2u);
    }
}

TEST(EmuDebug, StepRunsOneInstructionAndABreakpointStopsBeforeIt)
{
    Core c("costs");
    const uint32_t reset = c.fn("reset");
    EXPECT_EQ(c.engine.pc(), reset);
    EXPECT_EQ(c.engine.step(), StopReason::Step);
    EXPECT_EQ(c.engine.pc(), reset + 2);
    EXPECT_EQ(c.engine.read_registers()[0], 1u);
    EXPECT_EQ(c.engine.cycles(), 1u);
    c.engine.insert_breakpoint(reset + 4);
    EXPECT_EQ(c.engine.run_slice(1000), StopReason::Breakpoint);
    EXPECT_EQ(c.engine.pc(), reset + 4);
    EXPECT_EQ(c.engine.read_registers()[0], 2u) << "the instruction at the breakpoint has not run";
    // A breakpoint at the PC does not stop the next slice's first instruction.
    c.engine.remove_breakpoint(reset + 4);
    c.engine.insert_breakpoint(reset + 6);
    EXPECT_EQ(c.engine.run_slice(1000), StopReason::Breakpoint);
    EXPECT_EQ(c.engine.read_registers()[0], 8u);
}

TEST(EmuFaults, BadAccessesAndUndefinedInstructionsTakeHardFaultAtTheInstruction)
{
    struct Case {
        uint32_t number;
        const char* label;
        uint32_t offset; // of the faulting instruction from the label
        const char* reason;
    };
    const Case cases[] = {
        {1, "flash_write", 2, "write to flash"},
        {2, "unmapped_read", 2, "read of an unmapped address"},
        {3, "unaligned_load", 2, "unaligned 4-byte load"},
        {4, "undefined", 0, "undefined instruction"},
        {5, "periph_byte", 4, "access of 1 bytes to a 32-bit register"},
        {6, "periph_hole", 2, "read of an unmapped address"},
    };
    for (const Case& k : cases) {
        Core c("faults");
        c.engine.write(0x20200100u, k.number, 4);
        c.engine.run_until(10'000);
        EXPECT_EQ(c.engine.active_exception(), 3) << k.label;
        EXPECT_EQ(c.word(kRes), c.fn(k.label) + k.offset) << k.label << ": the stacked PC is the faulting instruction";
        EXPECT_EQ(c.word(kRes + 4u), 0xFFFFFFF9u) << k.label;
        EXPECT_NE(c.engine.last_fault().find(k.reason), std::string::npos) << k.label << ": " << c.engine.last_fault();
        EXPECT_EQ(c.engine.profile().hard_faults, 1u) << k.label;
    }
}

TEST(EmuFaults, AFaultInHardFaultIsALockupWithThePc)
{
    Core c("faults");
    c.engine.write(0x20200100u, 7, 4);
    char pc[16];
    std::snprintf(pc, sizeof pc, "0x%08X", c.fn("fault_in_fault") + 2);
    try {
        c.engine.run_until(10'000);
        FAIL() << "no lockup";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("lockup at PC ") + pc), std::string::npos) << e.what();
    }
    EXPECT_THROW(c.engine.run_until(20'000), EngineError) << "the core stays stopped";
    EXPECT_EQ(c.engine.run_slice(100), StopReason::Lockup);
    c.engine.boot();
    c.engine.write(0x20200100u, 0, 4);
    EXPECT_NO_THROW(c.engine.run_until(1000)) << "a boot starts afresh";
}

// ---- the firmware image on the motor board ------------------------------------------------

class EmuImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(MORVANE_IMAGE_ELF)) {
            FAIL() << MORVANE_IMAGE_ELF << " is missing: build the image first (./morvane build)";
        }
        symbols_ = morvane::bench::SymbolTable::load(MORVANE_IMAGE_ELF);
        be_ = morvane::bench::make_emu_backend(MORVANE_IMAGE_ELF, sim::BoardKind::motor);
        be_->boot();
    }
    void set(const char* path, double v)
    {
        std::string err;
        auto loc = symbols_.resolve(path, err);
        ASSERT_TRUE(loc.has_value()) << err;
        be_->write(loc->address, morvane::bench::encode(*loc->type, v), loc->type->size);
    }
    // Runs the motor at 50 % and returns once the bridge switches.
    void spin()
    {
        be_->run_until(1'300 * sim::kCyclesPerUs * 1000);
        set("guiVar.pulseWidth", 50);
        be_->run_until(2'000 * sim::kCyclesPerUs * 1000);
        ASSERT_TRUE(be_->mcu().pin_output({sim::Port::A, 26})) << "the gate driver is awake";
        bool switching = false;
        for (int unit = 1; unit <= 3; ++unit)
            switching = switching || be_->mcu().pwm_pair(unit).high || be_->mcu().pwm_pair(unit).low;
        for (int i = 0; i < 100 && !switching; ++i) {
            be_->run_until(be_->now() + sim::kCyclesPerUs);
            for (int unit = 1; unit <= 3; ++unit)
                switching = switching || be_->mcu().pwm_pair(unit).high || be_->mcu().pwm_pair(unit).low;
        }
        ASSERT_TRUE(switching) << "a gate output is on while the motor runs";
    }
    bool bridge_safe()
    {
        for (int unit = 1; unit <= 3; ++unit) {
            const sim::PwmPair p = be_->mcu().pwm_pair(unit);
            if (p.high || p.low) return false;
        }
        return !be_->mcu().pin_output({sim::Port::A, 26});
    }
    // Runs in 1 us steps until the bridge is safe; the time it took.
    sim::Cycles time_to_safe(sim::Cycles limit)
    {
        const sim::Cycles t0 = be_->now();
        while (!bridge_safe() && be_->now() - t0 < limit) be_->run_until(be_->now() + sim::kCyclesPerUs);
        return be_->now() - t0;
    }
    bool in_function(const char* name)
    {
        auto f = be_->emu()->function(name);
        const uint32_t pc = be_->emu()->pc();
        return f && pc >= f->addr && pc < f->addr + f->size;
    }

    morvane::bench::SymbolTable symbols_;
    std::unique_ptr<morvane::bench::Backend> be_;
};

constexpr sim::Cycles kPwmPeriod = 50 * sim::kCyclesPerUs; // 20 kHz

TEST_F(EmuImage, ABusFaultRunsTheCrashHandlerWhichOpensEveryGateWithinOnePwmPeriod)
{
    spin();
    be_->inject_bus_fault();
    const sim::Cycles t = time_to_safe(10 * kPwmPeriod);
    EXPECT_LE(t, kPwmPeriod);
    EXPECT_TRUE(bridge_safe()) << "all six gate outputs off and nSLEEP low";
    EXPECT_EQ(be_->emu()->active_exception(), 3) << "HardFault";
    EXPECT_TRUE(in_function("Default_Handler")) << "the crash handler runs (PC " << be_->emu()->pc() << ")";
    EXPECT_NE(be_->emu()->last_fault().find("bus error injected"), std::string::npos) << be_->emu()->last_fault();
    // It stays there: the bridge stays safe and the board's motor coasts.
    be_->run_until(be_->now() + 20 * kPwmPeriod);
    EXPECT_TRUE(bridge_safe());
    EXPECT_EQ(be_->emu()->active_exception(), 3);
}

TEST_F(EmuImage, ALineWithoutItsOwnHandlerRunsDefault_Handler)
{
    spin();
    // Line 2 has no handler in the image: its vector is Default_Handler.
    be_->mcu().write(0xE000E100u, 1u << 2, 4); // ISER
    be_->mcu().write(0xE000E200u, 1u << 2, 4); // ISPR
    const sim::Cycles t = time_to_safe(10 * kPwmPeriod);
    EXPECT_LE(t, kPwmPeriod);
    EXPECT_TRUE(bridge_safe());
    EXPECT_EQ(be_->emu()->active_exception(), 16 + 2);
    EXPECT_TRUE(in_function("Default_Handler"));
}

// The engine counts the image's foreground passes (the image has no counter): the first pass
// holds the 1 s direction change, so none is complete before it ends and many are after it.
// The same count at a handler's first instruction is the profile's count of its entries, also
// over a stretch of runs of one cycle each (a stop and a start at nearly every instruction).
TEST_F(EmuImage, PassesAreCountedByTheEntriesOfTheForegroundPass)
{
    be_->run_until(900 * sim::kCyclesPerUs * 1000);
    ASSERT_TRUE(be_->foreground_passes().has_value());
    EXPECT_EQ(*be_->foreground_passes(), 0u) << "the first pass, with its 1 s pause, is still under way";
    EXPECT_EQ(be_->emu()->entries(), 1u);
    be_->run_until(1'200 * sim::kCyclesPerUs * 1000);
    EXPECT_GT(*be_->foreground_passes(), 1000u);

    const auto tick = be_->emu()->function("TIMA0_IRQHandler");
    ASSERT_TRUE(tick.has_value());
    be_->emu()->count_entries(tick->addr);
    be_->boot();
    EXPECT_EQ(be_->emu()->entries(), 0u) << "boot clears the count";
    be_->run_until(300 * sim::kCyclesPerUs * 1000);
    // Then a millisecond in runs of one cycle.
    const sim::Cycles end = be_->now() + 1'000 * sim::kCyclesPerUs;
    while (be_->now() < end) be_->run_until(be_->now() + 1);
    uint64_t entered = 0;
    for (const auto& h : be_->emu()->profile().handlers) {
        if (h.exception == 16 + 18) entered = h.count;
    }
    EXPECT_GT(entered, 5000u); // 20 kHz ticks
    // The last entry's first instruction may be just ahead at the run's end.
    EXPECT_LE(be_->emu()->entries(), entered);
    EXPECT_GE(be_->emu()->entries() + 1, entered);
}

} // namespace

namespace {

TEST(EmuSysTick, CountsOnTheProcessorClockAndInterruptsEveryPeriod)
{
    Core c("systick");
    c.engine.run_until(100'000);
    // Enabled a few cycles after reset with the counter cleared: the first zero comes one
    // period (reload + 1) later, then one every 1000 cycles.
    const uint32_t entries = c.word(kRes);
    EXPECT_EQ(entries, 99u) << "one interrupt per 1000 cycles";
    const uint32_t cvr = c.word(kRes + 4u);
    EXPECT_GT(cvr, 960u) << "read shortly after the reload";
    EXPECT_LT(cvr, 999u);
    EXPECT_EQ(c.word(kRes + 8u) & 0x10007u, 0x10007u) << "COUNTFLAG set, enable, interrupt, processor clock";
    EXPECT_EQ(c.word(kRes + 12u) & 0x10000u, 0u) << "COUNTFLAG cleared by the read";
    const auto p = c.engine.profile();
    ASSERT_FALSE(p.handlers.empty());
    EXPECT_EQ(p.handlers[0].name, "SysTick");
    // Request to return: entry 15, the body, exit 12; the same every period.
    EXPECT_EQ(p.handlers[0].request_to_return_zero_wait.min, p.handlers[0].request_to_return_zero_wait.max);
    EXPECT_EQ(static_cast<uint32_t>(c.engine.read(0xE000E01Cu, 4)) >> 31, 1u) << "no reference clock";
}

} // namespace
