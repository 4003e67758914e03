// An ARMv6-M (Cortex-M0+) instruction-set simulator: the whole 16-bit Thumb set of the
// architecture and its 32-bit BL, MRS, MSR, DSB, DMB, ISB and UDF, with the faults the
// architecture raises (unaligned access, undefined instruction, a branch to a non-Thumb address,
// a bus error on an unmapped address or a store to flash). Exceptions themselves (stacking,
// vectors, priorities) belong to the owner: the core stops and reports what it met.
//
// Speed: every halfword of flash and SRAM has a decoded-instruction slot, filled at load time for
// flash and on the first fetch for SRAM (a store into SRAM clears the slots it covers), so the
// hot loop only dispatches. Flash and SRAM are served by the core directly; every other address
// goes to the Bus with the cycle of the access, so a peripheral sees each access on its cycle.
//
// Time, Cortex-M0+ with the single-cycle multiplier (the register description does not say which
// multiplier the device has; the fast one is taken, as the engine's table always did): one cycle for data
// processing, moves, compares, shifts, extends, rev, muls, adr, add/sub sp, cps and hints; two
// for every single load or store; 1 + N for ldm, stm, push and pop of N registers, 3 + N for pop
// with pc (N counting pc); b<cond> 1 not taken, 2 taken; b 2; bl 3; bx, blx, mov/add pc 2; mrs,
// msr and the barriers 3; wfi 1. Flash wait states are counted as events (every non-sequential
// fetch from flash: a taken branch's target; every data load from flash, per word of an ldm) and
// priced by `ws`; the bus adds the cost of a slow peripheral region the same way. `zw` counts
// zero-wait cycles, bound() adds the wait states (an upper bound), cycles() is the time base
// (one of the two, by `time_ws`).
#pragma once

#include <cstdint>
#include <vector>

namespace morvane::emu::core {

// What lies behind the core's flash and SRAM: peripherals, the private peripheral bus, holes.
// `cycle` is the access's own cycle (the instruction's start + 1 + the access's index). A
// false return is a bus error; `wait` receives extra cycles the region costs (an upper bound,
// charged like flash wait states). An exception thrown here leaves the core at the instruction.
class Bus {
public:
    virtual ~Bus() = default;
    virtual bool load(uint32_t addr, unsigned size, uint64_t cycle, uint32_t& value, unsigned& wait) = 0;
    virtual bool store(uint32_t addr, unsigned size, uint64_t cycle, uint32_t value, unsigned& wait) = 0;
};

enum class Status : uint8_t {
    Horizon,    // the horizon (or one instruction, for a step) was reached
    Breakpoint, // about to execute an instruction marked as a breakpoint (not executed)
    Fault,      // the instruction faulted (see fault); pc is the stacked PC
    Svc,        // an svc ran; pc is its return address
    Bkpt,       // a bkpt instruction (not executed); pc stands at it
    Wfi,        // a wfi ran; pc is the next instruction
    ExcReturn,  // a branch in handler mode to an EXC_RETURN value (exc_return); the branch ran
    SysWrite,   // PRIMASK or CONTROL was written (cps, msr): the owner re-checks what is ready
};

enum class FaultKind : uint8_t {
    None,
    Unaligned,    // an unaligned load or store (every one faults on ARMv6-M)
    Undefined,    // an undefined instruction
    InvalidState, // a branch to an address with bit 0 clear (not Thumb)
    DataBus,      // a load or store the bus refused or an unmapped address
    FlashWrite,   // a store to flash
    FetchBus,     // an instruction fetch from an address that holds no code
};

struct FaultInfo {
    FaultKind kind = FaultKind::None;
    uint32_t pc = 0;   // the stacked PC: the faulting instruction, or the fetch address
    uint32_t addr = 0; // the data address, or the fetch address
    uint8_t size = 0;  // bytes of the access
    bool load = false;
    uint32_t insn = 0; // the instruction's halfwords (first in the low half)
};

struct Decoded {
    uint8_t op = 0; // an Op (cpu.cpp); 0: not decoded yet
    uint8_t a = 0, b = 0, c = 0;
    uint8_t cost = 1;  // base cycles
    uint8_t flags = 0; // kBreakpoint, kCounted
    uint16_t hw = 0;   // the first halfword, for fault reports
    uint32_t imm = 0;
};

struct Planted; // test builds only: deliberate faults to show the lockstep tests catch them

class Cpu {
public:
    static constexpr uint8_t kBreakpoint = 1;
    static constexpr uint8_t kCounted = 2;

    // Flash (read-only, code and data) at `flash_base`, SRAM at `sram_base`; the owner keeps
    // both buffers alive and writes flash only through load_flash / invalidate.
    Cpu(Bus& bus, uint32_t flash_base, uint8_t* flash, uint32_t flash_size, uint32_t sram_base, uint8_t* sram,
        uint32_t sram_size);

    // Decodes all of flash again, or the bytes [addr, addr + n) of it (after the owner changed it).
    void invalidate_flash();
    void invalidate_flash(uint32_t addr, uint32_t n);
    // Clears the decoded slots of SRAM bytes [addr, addr + n) (a store the owner made).
    void invalidate_sram(uint32_t addr, uint32_t n);

    // Runs until cycles >= horizon (checked after every instruction; the first one always
    // runs: a horizon of 0 runs one). The instruction at `skip_breakpoint` does not stop on
    // its breakpoint mark. Bus callbacks may lower `horizon` to stop sooner.
    Status run(uint32_t skip_breakpoint = 0xFFFFFFFFu);

    // Marks (or clears) the instruction at addr; false if addr holds no code slot.
    bool mark(uint32_t addr, uint8_t flag, bool on);

    // Registers. r[15] is unused: pc is the address of the next instruction.
    uint32_t r[16] = {};
    uint32_t pc = 0;
    bool n = false, z = false, c = false, v = false;
    bool tbit = true;
    uint32_t ipsr = 0;
    uint32_t primask = 0;
    uint32_t control = 0;
    uint32_t other_sp = 0; // the stack pointer not selected by CONTROL.SPSEL

    uint32_t apsr() const { return (uint32_t{n} << 31) | (uint32_t{z} << 30) | (uint32_t{c} << 29) | (uint32_t{v} << 28); }
    uint32_t xpsr() const { return apsr() | (uint32_t{tbit} << 24) | ipsr; }
    void set_xpsr(uint32_t x)
    {
        n = (x >> 31) & 1u;
        z = (x >> 30) & 1u;
        c = (x >> 29) & 1u;
        v = (x >> 28) & 1u;
        tbit = (x >> 24) & 1u;
        ipsr = x & 0x3Fu;
    }
    uint32_t msp() const { return (control & 2u) != 0 ? other_sp : r[13]; }
    uint32_t psp() const { return (control & 2u) != 0 ? r[13] : other_sp; }

    // Time (see the header): the zero-wait count and the wait states on top of it; the other
    // two counts follow from them.
    uint64_t zw = 0;
    uint64_t waits = 0;
    unsigned ws = 0;
    bool time_ws = false;
    uint64_t horizon = 0;
    uint64_t instructions = 0;
    uint64_t entries = 0;          // executions of instructions marked kCounted
    uint32_t sp_low = 0xFFFFFFFFu; // the lowest SP an instruction left since the owner reset it
    uint32_t exc_return = 0;       // with Status::ExcReturn: the value branched to
    uint32_t exc_return_from = 0;  // and the branch's own address
    FaultInfo fault;

    uint64_t bound() const { return zw + waits; }
    uint64_t cycles() const { return time_ws ? zw + waits : zw; }

    [[gnu::always_inline]] void charge(uint64_t base, uint64_t wait)
    {
        zw += base;
        waits += wait * ws;
    }
    // Extra cycles the bus priced, charged with the wait states.
    [[gnu::always_inline]] void charge_wait(uint64_t w) { waits += w; }

    bool in_flash(uint32_t a) const { return a - flash_base_ < flash_size_; }
    bool in_sram(uint32_t a) const { return a - sram_base_ < sram_size_; }

    // Decodes one instruction (for tests and reports).
    static Decoded decode(uint16_t hw1, uint16_t hw2);

#ifdef MORVANE_CORE_PLANTED_FAULTS
    // Test builds only: each flag plants one deliberate error in the semantics.
    struct PlantedFaults {
        bool adcs_carry = false; // ADCS ignores the carry-in
        bool shift32 = false;    // a register shift by exactly 32 keeps the value
        bool cond_hi = false;    // HI ignores Z (taken on C alone)
    } planted;
#endif

private:
    enum class Mem : uint8_t { Ok, Fault };
    Decoded* slot(uint32_t a);
    Decoded* fetch_slot(uint32_t a);
    Status fetch_fault(uint32_t at);
    Status fail(FaultKind k, uint32_t at, const Decoded& d, uint32_t addr = 0, unsigned size = 0, bool load = false);
    // A load or store the bus refused: the instruction's time has passed.
    Status access_failed(uint32_t at, const Decoded& d, uint32_t addr, unsigned size, bool load)
    {
        charge(d.cost, wait_events_);
        ++instructions;
        return fail(access_fault_, at, d, addr, size, load);
    }
    bool cond(unsigned cc) const;
    bool read(uint32_t a, unsigned size, uint32_t& v);
    bool write(uint32_t a, unsigned size, uint32_t v);
    // Branches: return a non-Horizon status when the write leaves Thumb or returns from an
    // exception.
    Status bx_write_pc(uint32_t target, uint32_t at, const Decoded& d, bool allow_return);
    void set_sp(uint32_t x)
    {
        r[13] = x;
        if (x < sp_low) sp_low = x;
    }

    Bus& bus_;
    uint32_t flash_base_;
    uint8_t* flash_;
    uint32_t flash_size_;
    uint32_t sram_base_;
    uint8_t* sram_;
    uint32_t sram_size_;
    std::vector<Decoded> flash_dec_;
    std::vector<Decoded> sram_dec_;
    std::vector<uint8_t> sram_flags_; // marks of SRAM slots, kept across invalidation
    std::vector<uint8_t> sram_code_;  // per 256 bytes of SRAM: some slot there was decoded
    uint64_t access_cycle_ = 0;       // the cycle of the instruction's next bus access
    uint64_t wait_events_ = 0;        // flash data loads of the running instruction
    FaultKind access_fault_ = FaultKind::None;
};

} // namespace morvane::emu::core
