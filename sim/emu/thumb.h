// What the emulator engine needs to know of one ARMv6-M Thumb instruction to price it: its
// size, its Cortex-M0+ cycle cost with zero-wait memory, whether it changes the flow (and so
// fetches non-sequentially), and which of its memory accesses need a look at the registers
// (alignment, data loads from flash). Decoded once per instruction address and cached.
#pragma once

#include <cstdint>

namespace morvane::emu {

enum class InsnKind : uint8_t {
    Plain,       // data processing, moves, compares, shifts, multiply, extends, hints
    CondBranch,  // b<cond>: 1 cycle not taken, 2 taken
    Branch,      // b, bl, bx, blx, pop {..pc}, mov/add pc: always a non-sequential fetch
    LoadLiteral, // ldr rt, [pc, #imm]: a data load from the image's own flash
    LoadStore,   // single load or store with a register base (rn + imm, or rn + rm)
    Multiple,    // ldm, stm (register base)
    PushPop,     // push, pop without pc (stack)
    Primask,     // cpsid, cpsie, msr: may unmask a pending interrupt
    Svc,         // supervisor call
    Wfi,         // wait for interrupt: the core sleeps until one is pending
    Bkpt,        // breakpoint instruction
    Undefined,   // not an ARMv6-M instruction
};

struct Insn {
    uint8_t size = 2;          // bytes: 2, or 4 for bl, mrs, msr, barriers
    uint8_t cost = 1;          // cycles with zero wait states; a taken b<cond> adds one
    InsnKind kind = InsnKind::Plain;
    uint8_t width = 0;         // LoadStore: bytes accessed (1, 2, 4); Multiple: 4
    bool load = false;         // LoadStore / Multiple: a load
    bool writes_sp = false;    // the instruction moves SP (push, sub sp, mov sp, ...)
    uint8_t rn = 0;            // base register
    uint8_t rm = 0xFF;         // offset register, 0xFF when the offset is the immediate
    uint16_t imm = 0;          // byte offset
};

// Decodes the instruction whose first halfword is `hw1` (and second `hw2` for a 32-bit one).
Insn decode_thumb(uint16_t hw1, uint16_t hw2);

} // namespace morvane::emu
