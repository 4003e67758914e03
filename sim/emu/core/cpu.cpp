/*
 * Runs ARMv6-M Thumb code from a flash and an SRAM image: halfwords are decoded into Decoded
 * slots, one per halfword address, and run() jumps from one instruction's handler to the next
 * through a table of labels. Flash slots are filled up front, SRAM slots at their first fetch, so
 * code bytes changed other than through write() need the matching invalidate call. run() goes on
 * until cycles() reaches horizon or an instruction needs the caller, and the returned Status tells
 * which. Registers, flags, pc and counters are members, so the next run() resumes from them. Data
 * accesses try SRAM, then flash, then the bus.
 */
#include "sim/emu/core/cpu.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace morvane::emu::core {

namespace {

// The values index kHandlers in run(), so both lists must keep the same order and length; an entry
// added to one alone sends later instructions to the wrong handler.
enum Op : uint8_t {
    // Marks an SRAM slot that fetch_slot has to decode before use. The decoders do not produce it,
    // so a real instruction is not mistaken for an empty slot.
    kUndecoded = 0,
    // shifts by immediate, add/sub, mov/cmp/add/sub immediate
    LslI,
    LsrI,
    AsrI,
    MovsR,
    AddR3,
    SubR3,
    AddI3,
    SubI3,
    MovI8,
    CmpI8,
    AddI8,
    SubI8,
    // data processing on low registers
    And,
    Eor,
    LslR,
    LsrR,
    AsrR,
    Adc,
    Sbc,
    Ror,
    Tst,
    Rsb,
    CmpR,
    Cmn,
    Orr,
    Mul,
    Bic,
    Mvn,
    // high registers and branch exchange
    AddHi,
    AddPc,
    CmpHi,
    MovHi,
    MovPc,
    Bx,
    Blx,
    // loads and stores
    LdrLit,
    StrR,
    StrhR,
    StrbR,
    LdrsbR,
    LdrR,
    LdrhR,
    LdrbR,
    LdrshR,
    StrI,
    LdrI,
    StrbI,
    LdrbI,
    StrhI,
    LdrhI,
    StrSp,
    LdrSp,
    Adr,
    AddRdSp,
    AddSp7,
    SubSp7,
    Sxth,
    Sxtb,
    Uxth,
    Uxtb,
    Push,
    Pop,
    PopPc,
    Cpsie,
    Cpsid,
    Rev,
    Rev16,
    Revsh,
    Bkpt,
    Nop,
    Wfe,
    Wfi,
    Sev,
    Yield,
    Stm,
    Ldm,
    Bcond,
    Udf,
    Svc,
    B,
    Bl,
    Msr,
    Mrs,
    Barrier,
};

// Packs an instruction for its handler: a is mostly the destination or the transferred register, b
// the first source or the base, c the second source, and imm is already scaled and sign-extended.
// cost is the cycle count without wait states; the handlers of Bcond, B and Bl charge their own
// figures instead.
Decoded make(Op op, uint8_t cost, uint8_t a = 0, uint8_t b = 0, uint8_t c = 0, uint32_t imm = 0)
{
    Decoded d;
    d.op = op;
    d.cost = cost;
    d.a = a;
    d.b = b;
    d.c = c;
    d.imm = imm;
    return d;
}

// Flips the sign bit and subtracts its weight, which borrows through the upper bits when it was
// set. With 8 bits, 0xFE becomes 0x7E, and minus 0x80 gives 0xFFFFFFFE, or -2; 0x05 becomes 0x85
// and returns to 5. v must have no bits above the given width.
uint32_t sign_extend(uint32_t v, unsigned bits)
{
    const uint32_t m = 1u << (bits - 1);
    return (v ^ m) - m;
}

// Matches the 32-bit encodings that ARMv6-M defines, and turns the rest into Udf so that they
// fault when executed, not when decoded. This matters because flash is decoded as a whole, data
// and literal pools included.
Decoded decode32(uint16_t hw1, uint16_t hw2)
{
    if ((hw1 & 0xF800u) == 0xF000u && (hw2 & 0xD000u) == 0xD000u) { // bl
        const uint32_t s = (hw1 >> 10) & 1u;
        const uint32_t j1 = (hw2 >> 13) & 1u, j2 = (hw2 >> 11) & 1u;
        // The two upper offset bits are stored inverted and combined with the sign. For 0xF7FF
        // 0xFFFE, s, j1 and j2 are 1, so i1 and i2 are 1 and the 25-bit offset is 0x1FFFFFC, or
        // -4: a call to itself, since the base is the instruction address plus 4.
        const uint32_t i1 = ~(j1 ^ s) & 1u, i2 = ~(j2 ^ s) & 1u;
        const uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FFu) << 12) | ((hw2 & 0x7FFu) << 1);
        return make(Bl, 3, 0, 0, 0, sign_extend(imm, 25));
    }
    if ((hw1 & 0xFFF0u) == 0xF380u && (hw2 & 0xD000u) == 0x8000u) { // msr
        // The low byte of the second halfword is the number of the special register; the handler
        // picks the register from it, and mrs uses the same numbers.
        return make(Msr, 3, 0, static_cast<uint8_t>(hw1 & 0xFu), 0, hw2 & 0xFFu);
    }
    if ((hw1 & 0xFFF0u) == 0xF3E0u && (hw2 & 0xD000u) == 0x8000u) { // mrs
        return make(Mrs, 3, static_cast<uint8_t>((hw2 >> 8) & 0xFu), 0, 0, hw2 & 0xFFu);
    }
    if ((hw1 & 0xFFF0u) == 0xF3B0u && (hw2 & 0xD000u) == 0x8000u) { // dsb, dmb, isb
        const unsigned op = (hw2 >> 4) & 0xFu;
        if (op >= 4 && op <= 6) return make(Barrier, 3);
    }
    return make(Udf, 1); // udf.w and every other 32-bit encoding: undefined on ARMv6-M
}

// Selects by the top five bits, then by smaller fields within a group. The register fields are
// extracted before the switch because their positions are shared by many formats; a case uses just
// those that its format has.
Decoded decode16(uint16_t hw)
{
    const auto lo3 = static_cast<uint8_t>(hw & 7u);
    const auto mid3 = static_cast<uint8_t>((hw >> 3) & 7u);
    const auto hi3 = static_cast<uint8_t>((hw >> 6) & 7u);
    const auto r8 = static_cast<uint8_t>((hw >> 8) & 7u);
    const uint32_t imm5 = (hw >> 6) & 0x1Fu;
    const uint32_t imm8 = hw & 0xFFu;
    switch (hw >> 11) {
    // A left shift by 0 is the register move, which leaves the carry alone. Splitting it off also
    // keeps LslI at shifts of 1 to 31, so its handler can compute x >> (32 - s) without a shift by
    // 32.
    case 0x00: return imm5 == 0 ? make(MovsR, 1, lo3, mid3) : make(LslI, 1, lo3, mid3, 0, imm5);
    // A shift field of 0 encodes a right shift by 32, here and for the arithmetic shift below. The
    // handlers treat 32 apart, as C++ does not define a 32-bit shift by that much.
    case 0x01: return make(LsrI, 1, lo3, mid3, 0, imm5 == 0 ? 32 : imm5);
    case 0x02: return make(AsrI, 1, lo3, mid3, 0, imm5 == 0 ? 32 : imm5);
    case 0x03:
        switch ((hw >> 9) & 3u) {
        case 0: return make(AddR3, 1, lo3, mid3, hi3);
        case 1: return make(SubR3, 1, lo3, mid3, hi3);
        case 2: return make(AddI3, 1, lo3, mid3, 0, hi3);
        default: return make(SubI3, 1, lo3, mid3, 0, hi3);
        }
    case 0x04: return make(MovI8, 1, r8, 0, 0, imm8);
    case 0x05: return make(CmpI8, 1, r8, 0, 0, imm8);
    case 0x06: return make(AddI8, 1, r8, 0, 0, imm8);
    case 0x07: return make(SubI8, 1, r8, 0, 0, imm8);
    case 0x08:
        if ((hw & 0x0400u) == 0) {
            // Listed in the order of the four-bit opcode field, which indexes it directly.
            static constexpr Op kDp[16] = {And, Eor, LslR, LsrR, AsrR, Adc, Sbc, Ror,
                                           Tst, Rsb, CmpR, Cmn,  Orr,  Mul, Bic, Mvn};
            return make(kDp[(hw >> 6) & 0xFu], 1, lo3, mid3);
        } else {
            // Bit 7 of the halfword is the top bit of the destination number and moves down to bit
            // 3. With 0x4685, lo3 is 5 and bit 7 is set, so rdn is 13, and the instruction is mov
            // sp, r0.
            const auto rdn = static_cast<uint8_t>(((hw >> 4) & 8u) | lo3);
            const auto rm = static_cast<uint8_t>((hw >> 3) & 0xFu);
            switch ((hw >> 8) & 3u) {
            // A write to pc is a branch with its own cost and wait state, so it gets a separate
            // op, and AddHi and MovHi need no test for register 15 as destination.
            case 0: return rdn == 15 ? make(AddPc, 2, rdn, rdn, rm) : make(AddHi, 1, rdn, rdn, rm);
            case 1: return make(CmpHi, 1, rdn, rdn, rm);
            case 2: return rdn == 15 ? make(MovPc, 2, rdn, 0, rm) : make(MovHi, 1, rdn, 0, rm);
            default: return make((hw & 0x80u) != 0 ? Blx : Bx, 2, 0, 0, rm);
            }
        }
    case 0x09: return make(LdrLit, 2, r8, 0, 0, imm8 * 4);
    case 0x0A:
    case 0x0B: {
        // Ordered by the three opcode bits 9 to 11; the signed loads sit among the stores and
        // plain loads because the encoding puts them there.
        static constexpr Op kLs[8] = {StrR, StrhR, StrbR, LdrsbR, LdrR, LdrhR, LdrbR, LdrshR};
        return make(kLs[(hw >> 9) & 7u], 2, lo3, mid3, hi3);
    }
    // Offsets are stored in units of the access size and scaled here: 5 bits reach 124 bytes for
    // words, 62 for halfwords and 31 for bytes.
    case 0x0C: return make(StrI, 2, lo3, mid3, 0, imm5 * 4);
    case 0x0D: return make(LdrI, 2, lo3, mid3, 0, imm5 * 4);
    case 0x0E: return make(StrbI, 2, lo3, mid3, 0, imm5);
    case 0x0F: return make(LdrbI, 2, lo3, mid3, 0, imm5);
    case 0x10: return make(StrhI, 2, lo3, mid3, 0, imm5 * 2);
    case 0x11: return make(LdrhI, 2, lo3, mid3, 0, imm5 * 2);
    case 0x12: return make(StrSp, 2, r8, 13, 0, imm8 * 4);
    case 0x13: return make(LdrSp, 2, r8, 13, 0, imm8 * 4);
    case 0x14: return make(Adr, 1, r8, 0, 0, imm8 * 4);
    case 0x15: return make(AddRdSp, 1, r8, 13, 0, imm8 * 4);
    case 0x16:
    case 0x17: { // miscellaneous
        const auto list = static_cast<uint32_t>(hw & 0xFFu);
        const auto cnt = static_cast<uint8_t>(std::popcount(list));
        switch ((hw >> 8) & 0xFu) {
        case 0x0: return make((hw & 0x80u) != 0 ? SubSp7 : AddSp7, 1, 0, 0, 0, (hw & 0x7Fu) * 4);
        case 0x2: {
            static constexpr Op kExt[4] = {Sxth, Sxtb, Uxth, Uxtb};
            return make(kExt[(hw >> 6) & 3u], 1, lo3, mid3);
        }
        case 0x4:
        case 0x5: {
            // Bit 8 stands for lr, so it becomes bit 14 of the list, and the push loop can use
            // each bit position as a register number.
            const uint32_t l = list | ((hw & 0x100u) != 0 ? 1u << 14 : 0u);
            // One cycle plus one per register: push {r4, lr} costs 3.
            return make(Push, static_cast<uint8_t>(1 + std::popcount(l)), 0, 0, 0, l);
        }
        case 0x6:
            // Only the two exact encodings that set or clear primask are accepted; other values in
            // this group leave the switch and become Udf.
            if (hw == 0xB662u) return make(Cpsie, 1);
            if (hw == 0xB672u) return make(Cpsid, 1);
            break;
        case 0xA: {
            const unsigned op = (hw >> 6) & 3u;
            if (op == 0) return make(Rev, 1, lo3, mid3);
            if (op == 1) return make(Rev16, 1, lo3, mid3);
            if (op == 3) return make(Revsh, 1, lo3, mid3);
            break;
        }
        case 0xC: return make(Pop, static_cast<uint8_t>(1 + cnt), 0, 0, 0, list);
        // The pc is not in list, so it is counted apart: pop {r4, pc} costs 3 + 1 + 1 = 5 cycles,
        // before wait states.
        case 0xD: return make(PopPc, static_cast<uint8_t>(3 + cnt + 1), 0, 0, 0, list);
        case 0xE: return make(Bkpt, 1, 0, 0, 0, imm8);
        case 0xF:
            if ((hw & 0xFu) != 0) break; // it: not in ARMv6-M
            switch ((hw >> 4) & 0xFu) {
            case 1: return make(Yield, 1);
            case 2: return make(Wfe, 1);
            case 3: return make(Wfi, 1);
            case 4: return make(Sev, 1);
            default: return make(Nop, 1); // nop, and the unallocated hints, which execute as one
            }
        default: break;
        }
        (void)cnt;
        return make(Udf, 1);
    }
    case 0x18:
        return make(Stm, static_cast<uint8_t>(1 + std::popcount(static_cast<uint32_t>(hw & 0xFFu))), 0, r8, 0, hw & 0xFFu);
    case 0x19:
        return make(Ldm, static_cast<uint8_t>(1 + std::popcount(static_cast<uint32_t>(hw & 0xFFu))), 0, r8, 0, hw & 0xFFu);
    case 0x1A:
    case 0x1B: {
        const auto cc = static_cast<uint8_t>((hw >> 8) & 0xFu);
        // Conditions 14 and 15 are not branches: the first is the permanently undefined
        // instruction and the second is svc. So Bcond carries only conditions 0 to 13.
        if (cc == 0xE) return make(Udf, 1);
        if (cc == 0xF) return make(Svc, 1, 0, 0, 0, imm8);
        // The doubled offset has 9 bits. For 0xD0FE it is 0x1FC, which extends to -4, and at + 4 -
        // 4 is the branch itself.
        return make(Bcond, 1, cc, 0, 0, sign_extend(imm8 << 1, 9));
    }
    case 0x1C: return make(B, 2, 0, 0, 0, sign_extend((hw & 0x7FFu) << 1, 12));
    // Reached only with the prefixes of 32-bit instructions, which decode() sends to decode32
    // instead.
    default: return make(Udf, 1);
    }
}

// A 32-bit sum with its carry-out (c) and signed overflow (o), ready to be copied into the flags.
struct Sum {
    uint32_t v;
    bool c, o;
};

// Serves additions, subtractions and compares alike: x - y is passed as x, ~y and a carry of 1, so
// the carry-out means that no borrow occurred. 5 - 3 gives 2 with carry set, 3 - 5 gives
// 0xFFFFFFFE with carry clear.
[[gnu::always_inline]] inline Sum add_with_carry(uint32_t x, uint32_t y, bool carry)
{
    uint32_t r = 0;
    const bool c1 = __builtin_add_overflow(x, y, &r);
    const bool c2 = __builtin_add_overflow(r, carry ? 1u : 0u, &r);
    // The two additions cannot both carry, so an or is enough. Signed overflow means that both
    // operands differ in sign from the result: 0x7FFFFFFF + 1 gives 0x80000000 and sets it.
    return {r, c1 || c2, (((x ^ r) & (y ^ r)) >> 31) != 0};
}

} // namespace

// Reports a pc outside flash and SRAM as a two-byte load that failed. No instruction was read, so
// an empty Decoded supplies the halfword for the fault record.
Status Cpu::fetch_fault(uint32_t at)
{
    const Decoded none;
    return fail(FaultKind::FetchBus, at, none, at, 2, true);
}

// Top five bits of 0x1D or more announce a 32-bit instruction; for the others hw2 is ignored. The
// caller restores the flags of the slot, because the result replaces the slot as a whole.
Decoded Cpu::decode(uint16_t hw1, uint16_t hw2)
{
    Decoded d = (hw1 >> 11) >= 0x1D ? decode32(hw1, hw2) : decode16(hw1);
    d.hw = hw1;
    return d;
}

// Keeps the bus reference and the two memory pointers without taking ownership, so they must
// outlive the Cpu. The caches are indexed by halfword, sram_code_ by 256-byte page. Flash is
// decoded here, so the image should be filled in before, or invalidate_flash called after.
Cpu::Cpu(Bus& bus, uint32_t flash_base, uint8_t* flash, uint32_t flash_size, uint32_t sram_base, uint8_t* sram,
         uint32_t sram_size)
    : bus_(bus),
      flash_base_(flash_base),
      flash_(flash),
      flash_size_(flash_size),
      sram_base_(sram_base),
      sram_(sram),
      sram_size_(sram_size),
      flash_dec_(flash_size / 2),
      sram_dec_(sram_size / 2),
      sram_flags_(sram_size / 2, 0),
      sram_code_(sram_size / 256 + 1, 0)
{
    invalidate_flash();
}

void Cpu::invalidate_flash() { invalidate_flash(flash_base_, flash_size_); }

// Decodes the touched flash slots again at once, since the fast path in run() uses a flash slot
// without checking whether it is decoded. A range that starts outside flash or is empty does
// nothing, and the end is clamped to the last slot.
void Cpu::invalidate_flash(uint32_t addr, uint32_t len)
{
    const uint32_t off = addr - flash_base_;
    if (off >= flash_size_ || len == 0) return;
    // Starts one slot early, because a 32-bit instruction there has its second halfword in the
    // range. Four bytes at offset 8 refresh slots 3 to 5, slot 3 covering bytes 6 to 9.
    const uint32_t first = off >= 2 ? off / 2 - 1 : 0;
    const uint32_t last = std::min<uint32_t>((off + len - 1) / 2, flash_size_ / 2 - 1);
    for (uint32_t i = first; i <= last; ++i) {
        // Breakpoint and counting marks belong to the address, not to its contents, so they
        // survive the new decode.
        const uint8_t keep = flash_dec_[i].flags;
        uint16_t h1 = 0, h2 = 0;
        std::memcpy(&h1, flash_ + 2 * i, 2);
        // The last halfword of flash has no successor; h2 then stays 0 instead of being read past
        // the end.
        if (2 * i + 4 <= flash_size_) std::memcpy(&h2, flash_ + 2 * i + 2, 2);
        flash_dec_[i] = decode(h1, h2);
        flash_dec_[i].flags = keep;
    }
}

// Only marks the slots as undecoded; fetch_slot decodes them again when they are next executed, so
// repeated stores to the same place cost no decoding.
void Cpu::invalidate_sram(uint32_t addr, uint32_t len)
{
    const uint32_t off = addr - sram_base_;
    if (off >= sram_size_ || len == 0) return;
    // A 32-bit instruction that starts one halfword before the range covers it too.
    uint32_t first = off >= 2 ? off / 2 - 1 : 0;
    const uint32_t last = std::min<uint32_t>((off + len - 1) / 2, sram_size_ / 2 - 1);
    // Changes op and nothing else. A store may hit the very instruction that is executing, and its
    // handler still reads d->cost afterwards.
    for (uint32_t i = first; i <= last; ++i) sram_dec_[i].op = kUndecoded;
}

// Sets or clears a flag such as kBreakpoint or kCounted on the halfword at addr, and returns false
// when addr is in neither memory. The lowest address bit is dropped by the division, so an address
// with the Thumb bit set marks the same slot.
bool Cpu::mark(uint32_t addr, uint8_t flag, bool on)
{
    Decoded* d = nullptr;
    if (in_flash(addr)) {
        d = &flash_dec_[(addr - flash_base_) / 2];
    } else if (in_sram(addr)) {
        const uint32_t i = (addr - sram_base_) / 2;
        // SRAM flags are held twice: this copy outlasts the slot, which is overwritten at each
        // decode, while the copy in the slot is the one that DISPATCH tests.
        sram_flags_[i] = static_cast<uint8_t>(on ? sram_flags_[i] | flag : sram_flags_[i] & ~flag);
        d = &sram_dec_[i];
    } else {
        return false;
    }
    d->flags = static_cast<uint8_t>(on ? d->flags | flag : d->flags & ~flag);
    return true;
}

// Returns the slot for an instruction address, or nullptr outside both memories. The unsigned
// subtraction makes one comparison check both bounds, as an address below the base wraps to a
// large offset.
[[gnu::always_inline]] inline Decoded* Cpu::fetch_slot(uint32_t a)
{
    if (a - flash_base_ < flash_size_) return &flash_dec_[(a - flash_base_) >> 1];
    const uint32_t off = a - sram_base_;
    if (off < sram_size_) {
        Decoded& d = sram_dec_[off >> 1];
        if (d.op == kUndecoded) {
            uint16_t h1 = 0, h2 = 0;
            std::memcpy(&h1, sram_ + off, 2);
            if (off + 4 <= sram_size_) std::memcpy(&h2, sram_ + off + 2, 2);
            d = decode(h1, h2);
            d.flags = sram_flags_[off >> 1];
            // Records that this page holds decoded code, so that write() can skip invalidation for
            // pages of pure data. The page of the next halfword is marked too, for a 32-bit
            // instruction that crosses the boundary.
            sram_code_[off >> 8] = 1;
            if (off + 2 < sram_size_) sram_code_[(off + 2) >> 8] = 1;
        }
        return &d;
    }
    return nullptr;
}

// The upper three bits of cc choose a test and the lowest bit inverts it. Condition 0 is z and
// condition 1 is !z; condition 8 is c && !z and condition 9 its opposite.
[[gnu::always_inline]] inline bool Cpu::cond(unsigned cc) const
{
    bool t = false;
    switch (cc >> 1) {
    case 0: t = z; break;
    case 1: t = c; break;
    case 2: t = n; break;
    case 3: t = v; break;
#ifdef MORVANE_CORE_PLANTED_FAULTS
    // In builds with this macro, planted.cond_hi makes the test ignore Z, so an unsigned "higher"
    // also holds for equal operands. The other planted switches likewise replace one correct
    // result each.
    case 4: t = planted.cond_hi ? c : c && !z; break;
#else
    case 4: t = c && !z; break;
#endif
    case 5: t = n == v; break;
    case 6: t = !z && n == v; break;
    default: t = true; break;
    }
    return (cc & 1u) != 0 ? !t : t;
}

// Fetches 1, 2 or 4 bytes, zero-extended; sign extension is left to the handler. The handlers
// check alignment beforehand. On failure access_fault_ holds the reason and the handler turns it
// into a fault.
[[gnu::always_inline]] inline bool Cpu::read(uint32_t a, unsigned size, uint32_t& val)
{
    if (a - sram_base_ < sram_size_) {
        val = 0;
        std::memcpy(&val, sram_ + (a - sram_base_), size);
        return true;
    }
    if (a - flash_base_ < flash_size_) {
        val = 0;
        std::memcpy(&val, flash_ + (a - flash_base_), size);
        // A data read from flash counts as one wait event, which the handler passes to charge()
        // with the cost of the instruction.
        ++wait_events_;
        return true;
    }
    unsigned w = 0;
    // The cycle is advanced per bus access, so the words of a multiple transfer carry successive
    // times: if access_cycle_ starts at 101, three stores to a peripheral are seen at 101, 102 and
    // 103.
    if (!bus_.load(a, size, access_cycle_++, val, w)) {
        access_fault_ = FaultKind::DataBus;
        return false;
    }
    charge_wait(w);
    return true;
}

// Stores to SRAM or the bus. A plain store into flash is refused with FlashWrite and leaves the
// image as it was.
[[gnu::always_inline]] inline bool Cpu::write(uint32_t a, unsigned size, uint32_t val)
{
    const uint32_t off = a - sram_base_;
    if (off < sram_size_) {
        std::memcpy(sram_ + off, &val, size);
        // Most stores hit data, so the page marks are tested before any slot is touched. The look
        // two bytes back covers a 32-bit instruction that starts in the page before.
        if (sram_code_[off >> 8] != 0 || (off >= 2 && sram_code_[(off - 2) >> 8] != 0)) invalidate_sram(a, size);
        return true;
    }
    if (a - flash_base_ < flash_size_) {
        access_fault_ = FaultKind::FlashWrite;
        return false;
    }
    unsigned w = 0;
    if (!bus_.store(a, size, access_cycle_++, val, w)) {
        access_fault_ = FaultKind::DataBus;
        return false;
    }
    charge_wait(w);
    return true;
}

// Fills the fault record and puts pc back on the faulting instruction, undoing the advance made by
// DISPATCH. Handlers return through here before they charge cycles or count the instruction.
Status Cpu::fail(FaultKind k, uint32_t at, const Decoded& d, uint32_t addr, unsigned size, bool load)
{
    fault.kind = k;
    fault.pc = at;
    fault.addr = addr;
    fault.size = static_cast<uint8_t>(size);
    fault.load = load;
    fault.insn = d.hw;
    pc = at;
    return Status::Fault;
}

// Common end of bx, blx and pop {pc}. Status::Horizon here means an ordinary branch after which
// the caller goes on; it says nothing about the cycle limit, which NEXT checks.
[[gnu::always_inline]] inline Status Cpu::bx_write_pc(uint32_t target, uint32_t at, const Decoded& d, bool allow_return)
{
    // In handler mode a target with a top nibble of 0xF is an exception return, not an address. It
    // is kept for the caller of run(), together with the address of the returning instruction. blx
    // passes allow_return as false and so cannot return this way.
    if (allow_return && ipsr != 0 && (target >> 28) == 0xFu) {
        exc_return = target;
        exc_return_from = at;
        pc = target;
        return Status::ExcReturn;
    }
    pc = target & ~1u;
    if ((target & 1u) == 0) {
        // The branch completes; the next instruction would run in ARM state, which faults.
        tbit = false;
        fault = {};
        fault.kind = FaultKind::InvalidState;
        fault.pc = pc;
        fault.addr = pc;
        fault.insn = d.hw;
        return Status::Fault;
    }
    return Status::Horizon;
}

// Sets N and Z and leaves C and V, which the logical operations and moves must preserve. The
// argument is evaluated twice, so it must have no side effects.
#define MV_FLAGS_NZ(x)                                                                                                      \
    do {                                                                                                                    \
        n = ((x) >> 31) != 0;                                                                                               \
        z = (x) == 0;                                                                                                       \
    } while (0)

// Executes from pc until a Status is due. skip_breakpoint is the address whose breakpoint is
// passed over for the first instruction, which lets a caller resume from a breakpoint it has just
// stopped at. At least one instruction is attempted, even if the horizon is already reached.
Status Cpu::run(uint32_t skip_breakpoint)
{
    // Threaded dispatch: every handler ends with its own fetch and jump, so the host's branch
    // predictor sees each guest instruction's successor.
    static void* const kHandlers[] = {
        &&op_kUndecoded, &&op_LslI,   &&op_LsrI,   &&op_AsrI,   &&op_MovsR,  &&op_AddR3, &&op_SubR3, &&op_AddI3, &&op_SubI3,
        &&op_MovI8,      &&op_CmpI8,  &&op_AddI8,  &&op_SubI8,  &&op_And,    &&op_Eor,   &&op_LslR,  &&op_LsrR,  &&op_AsrR,
        &&op_Adc,        &&op_Sbc,    &&op_Ror,    &&op_Tst,    &&op_Rsb,    &&op_CmpR,  &&op_Cmn,   &&op_Orr,   &&op_Mul,
        &&op_Bic,        &&op_Mvn,    &&op_AddHi,  &&op_AddPc,  &&op_CmpHi,  &&op_MovHi, &&op_MovPc, &&op_Bx,    &&op_Blx,
        &&op_LdrLit,     &&op_StrR,   &&op_StrhR,  &&op_StrbR,  &&op_LdrsbR, &&op_LdrR,  &&op_LdrhR, &&op_LdrbR, &&op_LdrshR,
        &&op_StrI,       &&op_LdrI,   &&op_StrbI,  &&op_LdrbI,  &&op_StrhI,  &&op_LdrhI, &&op_StrSp, &&op_LdrSp, &&op_Adr,
        &&op_AddRdSp,    &&op_AddSp7, &&op_SubSp7, &&op_Sxth,   &&op_Sxtb,   &&op_Uxth,  &&op_Uxtb,  &&op_Push,  &&op_Pop,
        &&op_PopPc,      &&op_Cpsie,  &&op_Cpsid,  &&op_Rev,    &&op_Rev16,  &&op_Revsh, &&op_Bkpt,  &&op_Nop,   &&op_Wfe,
        &&op_Wfi,        &&op_Sev,    &&op_Yield,  &&op_Stm,    &&op_Ldm,    &&op_Bcond, &&op_Udf,   &&op_Svc,   &&op_B,
        &&op_Bl,         &&op_Msr,    &&op_Mrs,    &&op_Barrier};
    uint32_t* const R = r;
    uint32_t at = 0, a = 0, b = 0, cc = 0;
    // Kept in locals: the register stores through R could alias the members.
    Decoded* const fdec = flash_dec_.data();
    const uint32_t fbase = flash_base_, fsize = flash_size_;
    Decoded* d = nullptr;
// Finds the slot, handles its flags and jumps to its handler, with pc already 2 ahead. A
// breakpoint returns before pc moves and before entries is raised, so an entry that stops and is
// then resumed counts once. After the first instruction skip_breakpoint becomes an odd value that
// no instruction address equals, so a loop back to the same place stops again.
#define DISPATCH()                                                                                                          \
    do {                                                                                                                    \
        at = pc;                                                                                                            \
        d = at - fbase < fsize ? fdec + ((at - fbase) >> 1) : fetch_slot(at);                                               \
        if (d == nullptr) return fetch_fault(at);                                                                           \
        if (d->flags != 0) [[unlikely]] {                                                                                   \
            if ((d->flags & kBreakpoint) != 0 && at != skip_breakpoint) return Status::Breakpoint;                          \
            if ((d->flags & kCounted) != 0) ++entries;                                                                      \
        }                                                                                                                   \
        skip_breakpoint = 0xFFFFFFFFu;                                                                                      \
        pc = at + 2;                                                                                                        \
        a = d->a;                                                                                                           \
        b = d->b;                                                                                                           \
        cc = d->c;                                                                                                          \
        goto* kHandlers[d->op];                                                                                             \
    } while (0)
// Compares after each instruction, so the last one may run past the horizon by its own cost; pc
// then already points at its successor.
#define NEXT()                                                                                                              \
    do {                                                                                                                    \
        if (cycles() >= horizon) return Status::Horizon;                                                                    \
        DISPATCH();                                                                                                         \
    } while (0)
// The ending for instructions without a data access or a branch: no wait events to charge.
#define DONE()                                                                                                              \
    do {                                                                                                                    \
        charge(d->cost, 0);                                                                                                 \
        ++instructions;                                                                                                     \
        NEXT();                                                                                                             \
    } while (0)
    DISPATCH();
    {
    op_LslI : {
        // The carry takes the last bit shifted out: for s = 1 that is bit 31, for s = 31 bit 1. x
        // is copied first because R[a] and R[b] may be the same register.
        const uint32_t x = R[b], s = d->imm;
        c = ((x >> (32 - s)) & 1u) != 0;
        R[a] = x << s;
        MV_FLAGS_NZ(R[a]);
        DONE();
    }
    op_LsrI : {
        const uint32_t x = R[b], s = d->imm;
        // For s = 32 the carry is bit 31 and the result is 0.
        c = ((x >> (s - 1)) & 1u) != 0;
        R[a] = s == 32 ? 0 : x >> s;
        MV_FLAGS_NZ(R[a]);
        DONE();
    }
    op_AsrI : {
        const auto x = static_cast<int32_t>(R[b]);
        const uint32_t s = d->imm;
        c = ((static_cast<uint32_t>(x) >> (s - 1)) & 1u) != 0;
        R[a] = static_cast<uint32_t>(s == 32 ? (x >> 31) : (x >> s));
        MV_FLAGS_NZ(R[a]);
        DONE();
    }
    op_MovsR:
        R[a] = R[b];
        MV_FLAGS_NZ(R[a]);
        DONE();
    op_AddR3 : {
        const Sum s = add_with_carry(R[b], R[cc], false);
        R[a] = s.v;
        c = s.c;
        v = s.o;
        MV_FLAGS_NZ(s.v);
        DONE();
    }
    op_SubR3 : {
        // Subtraction by adding the complement with a carry of 1, as in the other subtractions and
        // compares below.
        const Sum s = add_with_carry(R[b], ~R[cc], true);
        R[a] = s.v;
        c = s.c;
        v = s.o;
        MV_FLAGS_NZ(s.v);
        DONE();
    }
    op_AddI3 : {
        const Sum s = add_with_carry(R[b], d->imm, false);
        R[a] = s.v;
        c = s.c;
        v = s.o;
        MV_FLAGS_NZ(s.v);
        DONE();
    }
    op_SubI3 : {
        const Sum s = add_with_carry(R[b], ~d->imm, true);
        R[a] = s.v;
        c = s.c;
        v = s.o;
        MV_FLAGS_NZ(s.v);
        DONE();
    }
    op_MovI8:
        R[a] = d->imm;
        MV_FLAGS_NZ(R[a]);
        DONE();
    op_CmpI8 : {
        const Sum s = add_with_carry(R[a], ~d->imm, true);
        c = s.c;
        v = s.o;
        MV_FLAGS_NZ(s.v);
        DONE();
    }
    op_AddI8 : {
        const Sum s = add_with_carry(R[a], d->imm, false);
        R[a] = s.v;
        c = s.c;
        v = s.o;
        MV_FLAGS_NZ(s.v);
        DONE();
    }
    op_SubI8 : {
        const Sum s = add_with_carry(R[a], ~d->imm, true);
        R[a] = s.v;
        c = s.c;
        v = s.o;
        MV_FLAGS_NZ(s.v);
        DONE();
    }
    op_And:
        R[a] &= R[b];
        MV_FLAGS_NZ(R[a]);
        DONE();
    op_Eor:
        R[a] ^= R[b];
        MV_FLAGS_NZ(R[a]);
        DONE();
    op_Orr:
        R[a] |= R[b];
        MV_FLAGS_NZ(R[a]);
        DONE();
    op_Bic:
        R[a] &= ~R[b];
        MV_FLAGS_NZ(R[a]);
        DONE();
    op_Mvn:
        R[a] = ~R[b];
        MV_FLAGS_NZ(R[a]);
        DONE();
    op_Tst : {
        const uint32_t x = R[a] & R[b];
        MV_FLAGS_NZ(x);
        DONE();
    }
    op_Mul:
        R[a] = R[a] * R[b];
        MV_FLAGS_NZ(R[a]);
        DONE();
    op_LslR : {
        // Only the low byte of the register counts: 0x101 shifts by 1, while 0x80 shifts
        // everything out. A count of 0 leaves the carry as it was but still sets N and Z.
        const uint32_t x = R[a], s = R[b] & 0xFFu;
        uint32_t res = x;
        if (s == 0) {
        } else if (s < 32) {
            c = ((x >> (32 - s)) & 1u) != 0;
            res = x << s;
        } else if (s == 32) {
            // At exactly 32 the last bit shifted out is bit 0; beyond that only zeros leave, hence
            // the cleared carry below.
            c = (x & 1u) != 0;
#ifdef MORVANE_CORE_PLANTED_FAULTS
            res = planted.shift32 ? x : 0;
#else
            res = 0;
#endif
        } else {
            c = false;
            res = 0;
        }
        R[a] = res;
        MV_FLAGS_NZ(res);
        DONE();
    }
    op_LsrR : {
        const uint32_t x = R[a], s = R[b] & 0xFFu;
        uint32_t res = x;
        if (s == 0) {
        } else if (s < 32) {
            c = ((x >> (s - 1)) & 1u) != 0;
            res = x >> s;
        } else if (s == 32) {
            // The mirror of the left shift: at 32 the last bit to leave is bit 31.
            c = (x >> 31) != 0;
#ifdef MORVANE_CORE_PLANTED_FAULTS
            res = planted.shift32 ? x : 0;
#else
            res = 0;
#endif
        } else {
            c = false;
            res = 0;
        }
        R[a] = res;
        MV_FLAGS_NZ(res);
        DONE();
    }
    op_AsrR : {
        const auto x = static_cast<int32_t>(R[a]);
        const uint32_t s = R[b] & 0xFFu;
        uint32_t res = static_cast<uint32_t>(x);
        if (s == 0) {
        } else if (s < 32) {
            c = ((static_cast<uint32_t>(x) >> (s - 1)) & 1u) != 0;
            res = static_cast<uint32_t>(x >> s);
        } else {
            // From 32 on, both the result and the carry are copies of the sign bit, so larger
            // counts need no case of their own.
            c = x < 0;
            res = static_cast<uint32_t>(x >> 31);
        }
        R[a] = res;
        MV_FLAGS_NZ(res);
        DONE();
    }
    op_Ror : {
        const uint32_t x = R[a], s = R[b] & 0xFFu;
        uint32_t res = x;
        if (s != 0) {
            // The count is taken modulo 32 for the value, but the carry follows the whole byte: a
            // count of 32 leaves x unchanged and still copies bit 31 to the carry, while 0 does
            // not touch it.
            res = std::rotr(x, static_cast<int>(s & 31u));
            c = (res >> 31) != 0;
        }
        R[a] = res;
        MV_FLAGS_NZ(res);
        DONE();
    }
    op_Adc : {
#ifdef MORVANE_CORE_PLANTED_FAULTS
        const Sum s = add_with_carry(R[a], R[b], planted.adcs_carry ? false : c);
#else
        const Sum s = add_with_carry(R[a], R[b], c);
#endif
        R[a] = s.v;
        c = s.c;
        v = s.o;
        MV_FLAGS_NZ(s.v);
        DONE();
    }
    op_Sbc : {
        // The carry is an inverted borrow: with c clear one more is subtracted, so 5 - 3 gives 1.
        // This chains a 64-bit subtraction after the low words.
        const Sum s = add_with_carry(R[a], ~R[b], c);
        R[a] = s.v;
        c = s.c;
        v = s.o;
        MV_FLAGS_NZ(s.v);
        DONE();
    }
    op_Rsb : {
        // 0 - R[b], written as ~R[b] + 0 + 1. The carry comes out set only for R[b] = 0, and
        // 0x80000000 yields itself with overflow.
        const Sum s = add_with_carry(~R[b], 0, true);
        R[a] = s.v;
        c = s.c;
        v = s.o;
        MV_FLAGS_NZ(s.v);
        DONE();
    }
    op_CmpR : {
        const Sum s = add_with_carry(R[a], ~R[b], true);
        c = s.c;
        v = s.o;
        MV_FLAGS_NZ(s.v);
        DONE();
    }
    op_Cmn : {
        const Sum s = add_with_carry(R[a], R[b], false);
        c = s.c;
        v = s.o;
        MV_FLAGS_NZ(s.v);
        DONE();
    }
    op_AddHi : {
        // Reading pc gives the instruction address plus 4, not the advanced pc member, which is
        // only 2 ahead. The high-register forms of add and mov leave the flags alone.
        const uint32_t y = cc == 15 ? at + 4 : R[cc];
        const uint32_t res = R[a] + y;
        // Register 13 is written through set_sp, as in the other handlers that move the stack
        // pointer by arithmetic, mov, push or pop.
        if (a == 13) set_sp(res);
        else R[a] = res;
        DONE();
    }
    op_AddPc : {
        const uint32_t y = cc == 15 ? at + 4 : R[cc];
        pc = (at + 4 + y) & ~1u;
        // A branch that lands in flash has one wait event for the refill; a target in SRAM has
        // none.
        charge(d->cost, in_flash(pc) ? 1 : 0);
        ++instructions;
        NEXT();
    }
    op_CmpHi : {
        const uint32_t x = a == 15 ? at + 4 : R[a];
        const uint32_t y = cc == 15 ? at + 4 : R[cc];
        const Sum s = add_with_carry(x, ~y, true);
        c = s.c;
        v = s.o;
        MV_FLAGS_NZ(s.v);
        DONE();
    }
    op_MovHi : {
        const uint32_t y = cc == 15 ? at + 4 : R[cc];
        if (a == 13) set_sp(y);
        else R[a] = y;
        DONE();
    }
    op_MovPc : {
        const uint32_t y = cc == 15 ? at + 4 : R[cc];
        pc = y & ~1u;
        charge(d->cost, in_flash(pc) ? 1 : 0);
        ++instructions;
        NEXT();
    }
    op_Bx:
    op_Blx : {
        // The target is read before r14 is written, so blx lr jumps to the old value. The link has
        // bit 0 set, so a later bx to it stays in Thumb state.
        const uint32_t target = cc == 15 ? at + 4 : R[cc];
        if (d->op == Blx) R[14] = (at + 2) | 1u;
        const Status s = bx_write_pc(target, at, *d, d->op == Bx);
        // The refill is charged only for a completed branch; an exception return or a switch to
        // ARM state goes back to the caller without it, though the instruction itself is charged
        // and counted.
        charge(d->cost, s == Status::Horizon && in_flash(pc) ? 1 : 0);
        ++instructions;
        if (s != Status::Horizon) return s;
        NEXT();
    }
    op_Sxth:
        R[a] = sign_extend(R[b] & 0xFFFFu, 16);
        DONE();
    op_Sxtb:
        R[a] = sign_extend(R[b] & 0xFFu, 8);
        DONE();
    op_Uxth:
        R[a] = R[b] & 0xFFFFu;
        DONE();
    op_Uxtb:
        R[a] = R[b] & 0xFFu;
        DONE();
    op_Rev:
        R[a] = __builtin_bswap32(R[b]);
        DONE();
    op_Rev16 : {
        const uint32_t x = R[b];
        // Swaps the bytes within each half: 0x11223344 becomes 0x22114433.
        R[a] = ((x & 0x00FF00FFu) << 8) | ((x >> 8) & 0x00FF00FFu);
        DONE();
    }
    op_Revsh : {
        const uint32_t x = R[b];
        R[a] = sign_extend(((x & 0xFFu) << 8) | ((x >> 8) & 0xFFu), 16);
        DONE();
    }
    op_Adr:
        // The pc base is rounded down to a word before the offset is added, as for literal loads:
        // at = 0x102 and imm = 8 give 0x104 + 8 = 0x10C.
        R[a] = ((at + 4) & ~3u) + d->imm;
        DONE();
    op_AddRdSp:
        R[a] = R[13] + d->imm;
        DONE();
    op_AddSp7:
        set_sp(R[13] + d->imm);
        DONE();
    op_SubSp7:
        set_sp(R[13] - d->imm);
        DONE();
    // These hints only take their cycle here; wfi is the one hint that leaves run().
    op_Nop:
    op_Yield:
    op_Wfe:
    op_Sev:
        DONE();
    op_Barrier:
        // DISPATCH has stepped over one halfword only, so a 32-bit instruction sets pc past its
        // second half itself.
        pc = at + 4;
        DONE();
    op_Cpsie:
    op_Cpsid:
        // Returns to the caller after the change, because primask decides whether a pending
        // interrupt may be taken before the next instruction.
        primask = d->op == Cpsid ? 1u : 0u;
        charge(d->cost, 0);
        ++instructions;
        return Status::SysWrite;
    op_Mrs : {
        const uint32_t sysm = d->imm;
        uint32_t val = 0;
        // Numbers below 8 are views of the program status: bit 0 adds the exception number and a
        // clear bit 2 adds the flags. So 3 gives both, 5 the exception number alone. Register
        // numbers not handled here read as 0.
        if (sysm < 8) {
            if ((sysm & 1u) != 0) val |= ipsr;
            if ((sysm & 4u) == 0) val |= apsr();
        } else if (sysm == 8) {
            val = msp();
        } else if (sysm == 9) {
            val = psp();
        } else if (sysm == 16) {
            val = primask & 1u;
        } else if (sysm == 20) {
            val = control & 3u;
        }
        R[a] = val;
        pc = at + 4;
        DONE();
    }
    op_Msr : {
        const uint32_t sysm = d->imm, x = R[b];
        // pc, cycles and the count are settled first because the branches below leave by different
        // ways, some of them out of run().
        pc = at + 4;
        charge(d->cost, 0);
        ++instructions;
        if (sysm < 8) {
            if ((sysm & 4u) == 0) {
                n = (x >> 31) & 1u;
                z = (x >> 30) & 1u;
                c = (x >> 29) & 1u;
                v = (x >> 28) & 1u;
            }
            NEXT();
        }
        if (sysm == 8) {
            // R[13] holds whichever stack pointer control selects and other_sp the inactive one,
            // so a write by name must find out which of the two it means. The low two bits are
            // dropped to keep the pointer word-aligned.
            if ((control & 2u) != 0) other_sp = x & ~3u;
            else set_sp(x & ~3u);
            NEXT();
        }
        if (sysm == 9) {
            if ((control & 2u) != 0) set_sp(x & ~3u);
            else other_sp = x & ~3u;
            NEXT();
        }
        if (sysm == 16) {
            primask = x & 1u;
            return Status::SysWrite;
        }
        if (sysm == 20) {
            uint32_t nc = (control & ~1u) | (x & 1u);
            if (ipsr == 0) nc = (nc & ~2u) | (x & 2u); // the stack selection changes in thread mode only
            // The pointers trade places only if the selection really changes; swapping on an
            // unchanged control would put the wrong stack in R[13].
            if (((nc ^ control) & 2u) != 0) {
                const uint32_t t = r[13];
                r[13] = other_sp;
                other_sp = t;
            }
            control = nc;
            return Status::SysWrite;
        }
        NEXT();
    }
    // ---- loads and stores ---------------------------------------------------------------
#define MV_ACCESS(addr_expr, size, is_load, body)                                                                           \
    {                                                                                                                       \
        const uint32_t addr = (addr_expr);                                                                                  \
        if ((addr & ((size)-1u)) != 0) return fail(FaultKind::Unaligned, at, *d, addr, size, is_load);                      \
        access_cycle_ = cycles() + 1;                                                                                       \
        wait_events_ = 0;                                                                                                   \
        body;                                                                                                               \
        charge(d->cost, wait_events_);                                                                                      \
        ++instructions;                                                                                                     \
        NEXT();                                                                                                             \
    }
// conv is an expression over val, the zero-extended data, such as a sign extension. On a failed
// read the macro returns before dest is assigned and before anything is charged, so the
// instruction leaves its destination register unchanged.
#define MV_LOAD(addr_expr, size, dest, conv)                                                                                \
    MV_ACCESS(addr_expr, size, true, {                                                                                      \
        uint32_t val = 0;                                                                                                   \
        if (!read(addr, size, val)) return access_failed(at, *d, addr, size, true);                                         \
        dest = conv;                                                                                                        \
    })
// src is stored by its low bytes. As with loads, the address is computed and tested for alignment
// before the memory is touched, and a failure returns uncharged.
#define MV_STORE(addr_expr, size, src)                                                                                      \
    MV_ACCESS(addr_expr, size, false, {                                                                                     \
        if (!write(addr, size, src)) return access_failed(at, *d, addr, size, false);                                       \
    })
    op_LdrLit:
        MV_LOAD(((at + 4) & ~3u) + d->imm, 4, R[a], val)
    op_StrR:
        MV_STORE(R[b] + R[cc], 4, R[a])
    op_StrhR:
        MV_STORE(R[b] + R[cc], 2, R[a] & 0xFFFFu)
    op_StrbR:
        MV_STORE(R[b] + R[cc], 1, R[a] & 0xFFu)
    op_LdrsbR:
        MV_LOAD(R[b] + R[cc], 1, R[a], sign_extend(val, 8))
    op_LdrR:
        MV_LOAD(R[b] + R[cc], 4, R[a], val)
    op_LdrhR:
        MV_LOAD(R[b] + R[cc], 2, R[a], val)
    op_LdrbR:
        MV_LOAD(R[b] + R[cc], 1, R[a], val)
    op_LdrshR:
        MV_LOAD(R[b] + R[cc], 2, R[a], sign_extend(val, 16))
    op_StrI:
        MV_STORE(R[b] + d->imm, 4, R[a])
    op_LdrI:
        MV_LOAD(R[b] + d->imm, 4, R[a], val)
    op_StrbI:
        MV_STORE(R[b] + d->imm, 1, R[a] & 0xFFu)
    op_LdrbI:
        MV_LOAD(R[b] + d->imm, 1, R[a], val)
    op_StrhI:
        MV_STORE(R[b] + d->imm, 2, R[a] & 0xFFFFu)
    op_LdrhI:
        MV_LOAD(R[b] + d->imm, 2, R[a], val)
    op_StrSp:
        MV_STORE(R[13] + d->imm, 4, R[a])
    op_LdrSp:
        MV_LOAD(R[13] + d->imm, 4, R[a], val)
    op_Push : {
        const uint32_t list = d->imm;
        // Registers go up from the new stack pointer, the lowest number at the lowest address.
        // With SP at 0x20001000, push {r4, lr} starts at 0x20000FF8: r4 goes there and lr to
        // 0x20000FFC.
        const uint32_t start = R[13] - 4u * static_cast<uint32_t>(std::popcount(list));
        if ((start & 3u) != 0) return fail(FaultKind::Unaligned, at, *d, start, 4, false);
        access_cycle_ = cycles() + 1;
        wait_events_ = 0;
        uint32_t addr = start;
        // l & (l - 1) clears the lowest set bit, so the loop visits the listed registers in rising
        // order.
        for (uint32_t l = list; l != 0; l &= l - 1u) {
            const auto i = static_cast<unsigned>(std::countr_zero(l));
            if (!write(addr, 4, R[i])) return access_failed(at, *d, addr, 4, false);
            addr += 4;
        }
        // The stack pointer moves only after all stores succeeded; a fault part of the way leaves
        // it in place, though the words already written remain.
        set_sp(start);
        charge(d->cost, wait_events_);
        ++instructions;
        NEXT();
    }
    op_Pop:
    op_PopPc : {
        const uint32_t list = d->imm;
        uint32_t addr = R[13];
        if ((addr & 3u) != 0) return fail(FaultKind::Unaligned, at, *d, addr, 4, true);
        access_cycle_ = cycles() + 1;
        wait_events_ = 0;
        // The values are collected first and assigned together, so a fault on a later word leaves
        // all registers and SP unchanged. list has at most eight bits; the pc is read into target.
        uint32_t vals[9];
        unsigned k = 0;
        for (uint32_t l = list; l != 0; l &= l - 1u) {
            if (!read(addr, 4, vals[k])) return access_failed(at, *d, addr, 4, true);
            ++k;
            addr += 4;
        }
        uint32_t target = 0;
        if (d->op == PopPc) {
            if (!read(addr, 4, target)) return access_failed(at, *d, addr, 4, true);
            addr += 4;
        }
        k = 0;
        for (uint32_t l = list; l != 0; l &= l - 1u) R[std::countr_zero(l)] = vals[k++];
        // Registers and SP are committed before the branch, because an exception return leaves
        // run() and the caller must find the stack pointer already above the popped words.
        set_sp(addr);
        if (d->op == Pop) {
            charge(d->cost, wait_events_);
            ++instructions;
            NEXT();
        }
        const Status s = bx_write_pc(target, at, *d, true);
        // Adds the refill of a branch into flash to the waits that the reads collected.
        charge(d->cost, wait_events_ + (s == Status::Horizon && in_flash(pc) ? 1 : 0));
        ++instructions;
        if (s != Status::Horizon) return s;
        NEXT();
    }
    op_Stm : {
        const uint32_t list = d->imm;
        uint32_t addr = R[b];
        if ((addr & 3u) != 0) return fail(FaultKind::Unaligned, at, *d, addr, 4, false);
        access_cycle_ = cycles() + 1;
        wait_events_ = 0;
        for (uint32_t l = list; l != 0; l &= l - 1u) {
            const auto i = static_cast<unsigned>(std::countr_zero(l));
            if (!write(addr, 4, R[i])) return access_failed(at, *d, addr, 4, false);
            addr += 4;
        }
        // The base is written back after the loop, so if it is itself in the list its original
        // value is stored.
        R[b] = addr;
        charge(d->cost, wait_events_);
        ++instructions;
        NEXT();
    }
    op_Ldm : {
        const uint32_t list = d->imm;
        uint32_t addr = R[b];
        if ((addr & 3u) != 0) return fail(FaultKind::Unaligned, at, *d, addr, 4, true);
        access_cycle_ = cycles() + 1;
        wait_events_ = 0;
        uint32_t vals[8];
        unsigned k = 0;
        for (uint32_t l = list; l != 0; l &= l - 1u) {
            if (!read(addr, 4, vals[k])) return access_failed(at, *d, addr, 4, true);
            ++k;
            addr += 4;
        }
        k = 0;
        for (uint32_t l = list; l != 0; l &= l - 1u) R[std::countr_zero(l)] = vals[k++];
        // A base that is also loaded keeps the loaded value; only otherwise does it advance past
        // the last word.
        if ((list & (1u << b)) == 0) R[b] = addr;
        charge(d->cost, wait_events_);
        ++instructions;
        NEXT();
    }
    // ---- flow -----------------------------------------------------------------------------
    op_Bcond:
        if (cond(a)) {
            pc = at + 4 + d->imm;
            // A taken branch costs 2 cycles and one that falls through 1, so the decoded cost is
            // not used here. When it is not taken, pc already holds the next instruction.
            charge(2, in_flash(pc) ? 1 : 0);
        } else {
            charge(1, 0);
        }
        ++instructions;
        NEXT();
    op_B:
        pc = at + 4 + d->imm;
        charge(2, in_flash(pc) ? 1 : 0);
        ++instructions;
        NEXT();
    op_Bl:
        // The link skips both halfwords of bl and carries the Thumb bit: a call at 0x100 leaves
        // 0x105 in r14.
        R[14] = (at + 4) | 1u;
        pc = at + 4 + d->imm;
        charge(3, in_flash(pc) ? 1 : 0);
        ++instructions;
        NEXT();
    op_Svc:
        // pc is already past the svc, so the caller sees the address at which the program has to
        // continue; wfi below returns the same way.
        charge(d->cost, 0);
        ++instructions;
        return Status::Svc;
    op_Wfi:
        charge(d->cost, 0);
        ++instructions;
        return Status::Wfi;
    op_Bkpt:
        // Stays on the bkpt, uncharged and uncounted; running again without moving pc returns the
        // same status.
        pc = at;
        return Status::Bkpt;
    op_Udf:
    op_kUndecoded: // and the undefined encodings
        return fail(FaultKind::Undefined, at, *d);
    }
#undef DISPATCH
#undef NEXT
#undef DONE
}

} // namespace morvane::emu::core
