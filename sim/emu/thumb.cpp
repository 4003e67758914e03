#include "sim/emu/thumb.h"

#include <bit>

namespace morvane::emu {

namespace {

Insn plain(uint8_t cost = 1)
{
    Insn i;
    i.cost = cost;
    return i;
}

Insn load_store(bool load, uint8_t width, uint8_t rn, uint8_t rm, uint16_t imm)
{
    Insn i;
    i.cost = 2;
    i.kind = InsnKind::LoadStore;
    i.load = load;
    i.width = width;
    i.rn = rn;
    i.rm = rm;
    i.imm = imm;
    return i;
}

Insn of_kind(InsnKind k, uint8_t cost, uint8_t size = 2)
{
    Insn i;
    i.kind = k;
    i.cost = cost;
    i.size = size;
    return i;
}

Insn decode32(uint16_t hw1, uint16_t hw2)
{
    // bl: 11110 S imm10, 11 J1 1 J2 imm11
    if ((hw1 & 0xF800u) == 0xF000u && (hw2 & 0xD000u) == 0xD000u) {
        return of_kind(InsnKind::Branch, 3, 4);
    }
    if ((hw1 & 0xFFE0u) == 0xF380u && (hw2 & 0xD000u) == 0x8000u) { // msr
        const uint8_t sysm = hw2 & 0xFFu;
        return of_kind(sysm == 16 ? InsnKind::Primask : InsnKind::Plain, 3, 4);
    }
    if ((hw1 & 0xFFE0u) == 0xF3E0u && (hw2 & 0xD000u) == 0x8000u) { // mrs
        return of_kind(InsnKind::Plain, 3, 4);
    }
    if (hw1 == 0xF3BFu && (hw2 & 0xFF00u) == 0x8F00u) { // dsb, dmb, isb
        const uint8_t op = (hw2 >> 4) & 0xFu;
        if (op == 4 || op == 5 || op == 6) return of_kind(InsnKind::Plain, 3, 4);
    }
    return of_kind(InsnKind::Undefined, 1, 4);
}

} // namespace

Insn decode_thumb(uint16_t hw1, uint16_t hw2)
{
    const unsigned top5 = hw1 >> 11;
    if (top5 >= 0x1D) { // 11101, 11110, 11111: 32-bit encodings
        return decode32(hw1, hw2);
    }
    if (top5 <= 0x07) { // shifts, add/sub register and 3-bit immediate, mov/cmp/add/sub imm8
        return plain();
    }
    if ((hw1 >> 10) == 0x10) { // data processing, muls
        return plain();
    }
    if ((hw1 >> 10) == 0x11) { // special data processing and branch exchange
        const unsigned op = (hw1 >> 8) & 3u;
        const unsigned rd = ((hw1 >> 4) & 8u) | (hw1 & 7u);
        if (op == 3) { // bx, blx
            return of_kind(InsnKind::Branch, 2);
        }
        if (op == 1) return plain(); // cmp (high registers)
        // add or mov with a high register: a write to pc is a branch
        if (rd == 15) return of_kind(InsnKind::Branch, 2);
        Insn i = plain();
        i.writes_sp = rd == 13;
        return i;
    }
    if (top5 == 0x09) { // ldr literal
        Insn i = of_kind(InsnKind::LoadLiteral, 2);
        i.load = true;
        i.width = 4;
        return i;
    }
    if ((hw1 >> 12) == 0x5) { // load/store register offset
        static constexpr uint8_t kWidth[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        const unsigned op = (hw1 >> 9) & 7u;
        return load_store(op >= 3, kWidth[op], (hw1 >> 3) & 7u, (hw1 >> 6) & 7u, 0);
    }
    const uint8_t rn = (hw1 >> 3) & 7u;
    const uint16_t imm5 = (hw1 >> 6) & 0x1Fu;
    switch (top5) {
    case 0x0C: return load_store(false, 4, rn, 0xFF, static_cast<uint16_t>(imm5 * 4)); // str imm
    case 0x0D: return load_store(true, 4, rn, 0xFF, static_cast<uint16_t>(imm5 * 4));  // ldr imm
    case 0x0E: return load_store(false, 1, rn, 0xFF, imm5);                             // strb imm
    case 0x0F: return load_store(true, 1, rn, 0xFF, imm5);                              // ldrb imm
    case 0x10: return load_store(false, 2, rn, 0xFF, static_cast<uint16_t>(imm5 * 2)); // strh imm
    case 0x11: return load_store(true, 2, rn, 0xFF, static_cast<uint16_t>(imm5 * 2));  // ldrh imm
    case 0x12:
    case 0x13: return plain(2); // str/ldr sp-relative: SP is word aligned, the stack is SRAM
    case 0x14:
    case 0x15: return plain(); // adr, add rd, sp, #imm
    default: break;
    }
    if ((hw1 >> 12) == 0xB) { // miscellaneous
        if ((hw1 & 0xFF00u) == 0xB000u) { // add/sub sp, #imm7
            Insn i = plain();
            i.writes_sp = true;
            return i;
        }
        if ((hw1 & 0xFF00u) == 0xB200u) return plain(); // sxth, sxtb, uxth, uxtb
        if ((hw1 & 0xFE00u) == 0xB400u) {                // push
            const auto n = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(hw1 & 0x1FFu)));
            Insn i = of_kind(InsnKind::PushPop, static_cast<uint8_t>(1 + n));
            i.writes_sp = true;
            return i;
        }
        if ((hw1 & 0xFFEFu) == 0xB662u) return of_kind(InsnKind::Primask, 1); // cpsie i, cpsid i
        if ((hw1 & 0xFF00u) == 0xBA00u && ((hw1 >> 6) & 3u) != 2) return plain(); // rev, rev16, revsh
        if ((hw1 & 0xFE00u) == 0xBC00u) { // pop
            const auto n = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(hw1 & 0x1FFu)));
            const bool pc = (hw1 & 0x100u) != 0;
            Insn i = of_kind(pc ? InsnKind::Branch : InsnKind::PushPop, static_cast<uint8_t>((pc ? 3 : 1) + n));
            i.writes_sp = true;
            return i;
        }
        if ((hw1 & 0xFF00u) == 0xBE00u) return of_kind(InsnKind::Bkpt, 1);
        if (hw1 == 0xBF30u) return of_kind(InsnKind::Wfi, 1);
        if ((hw1 & 0xFF0Fu) == 0xBF00u && ((hw1 >> 4) & 0xFu) <= 4) return plain(); // nop, yield, wfe, sev
        return of_kind(InsnKind::Undefined, 1);
    }
    if ((hw1 >> 12) == 0xC) { // stm, ldm
        const auto n = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(hw1 & 0xFFu)));
        Insn i = of_kind(InsnKind::Multiple, static_cast<uint8_t>(1 + n));
        i.load = (hw1 & 0x0800u) != 0;
        i.width = 4;
        i.rn = (hw1 >> 8) & 7u;
        return i;
    }
    if ((hw1 >> 12) == 0xD) {
        const unsigned cond = (hw1 >> 8) & 0xFu;
        if (cond == 0xE) return of_kind(InsnKind::Undefined, 1); // udf
        if (cond == 0xF) return of_kind(InsnKind::Svc, 1);
        return of_kind(InsnKind::CondBranch, 1);
    }
    if (top5 == 0x1C) return of_kind(InsnKind::Branch, 2); // b
    return of_kind(InsnKind::Undefined, 1);
}

} // namespace morvane::emu
