// The ARMv6-M core against libunicorn, one random instruction at a time: every encoding class of
// the architecture with random registers, flags and memory in a sandbox; registers, flags, PC
// and the sandbox must agree after each instruction. The same run with each planted fault of the
// test build (a wrong ADCS carry, a register shift by 32 that keeps the value, HI taken on C
// alone) must disagree. What unicorn cannot check (it raises no alignment fault, and its
// exceptions are not the architecture's) is held by a table of encodings below.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sim/emu/core/cpu.h"

namespace {

using morvane::emu::core::Bus;
using morvane::emu::core::Cpu;
using morvane::emu::core::FaultKind;
using morvane::emu::core::Status;

constexpr uint32_t kCode = 0x01000000u; // the instruction under test; literal pools after it
// An ldr literal reaches at most 255 words past the aligned pc, so the farthest load starts at
// 0x01000004 + 0x3FC = 0x01000400, well inside these 0x800 bytes.
constexpr uint32_t kCodeSize = 0x800u;
constexpr uint32_t kMapSize = 0x02000000u; // every bl target from kCode is mapped for unicorn
constexpr uint32_t kSandbox = 0x20000000u;
constexpr uint32_t kSandboxSize = 0x1000u;

// Refuses each access, so an address outside flash and the sandbox ends as a DataBus fault instead
// of reading made-up data.
struct NoBus : Bus {
    bool load(uint32_t, unsigned, uint64_t, uint32_t&, unsigned&) override { return false; }
    bool store(uint32_t, unsigned, uint64_t, uint32_t, unsigned&) override { return false; }
};

// One instruction and the state it runs from.
struct Case {
    uint16_t hw1 = 0, hw2 = 0;
    bool wide = false;
    std::array<uint32_t, 15> regs{}; // r0-r14
    // Holds only the flag bits; run() adds the Thumb bit before loading it on both sides.
    uint32_t xpsr = 0;
    uint32_t primask = 0;
    std::string klass;
};

// Holds one core and one unicorn engine over equal memory. The core works directly on code_ and
// sram_, while unicorn keeps its own copy, so a change made through sram() or code() needs sync()
// before the next run().
class Lockstep {
public:
    Lockstep()
        : code_(kCodeSize, 0),
          sram_(kSandboxSize, 0),
          cpu_(bus_, kCode, code_.data(), kCodeSize, kSandbox, sram_.data(), kSandboxSize)
    {
        check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_));
        // The Cortex-M0 is an ARMv6-M part, so unicorn decodes the same instruction set as the
        // core.
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0));
        check(uc_mem_map(uc_, 0, kMapSize, UC_PROT_ALL));
        check(uc_mem_map(uc_, kSandbox, kSandboxSize, UC_PROT_READ | UC_PROT_WRITE));
        cpu_.horizon = 0; // one instruction a run
    }
    ~Lockstep() { uc_close(uc_); }
    // A copy would close the same engine twice and leave its core working on the other object's
    // buffers.
    Lockstep(const Lockstep&) = delete;
    Lockstep& operator=(const Lockstep&) = delete;

    Cpu& cpu() { return cpu_; }
    std::vector<uint8_t>& sram() { return sram_; }
    std::vector<uint8_t>& code() { return code_; }

    // Fresh random literal pool and sandbox, the same on both.
    void fill(std::mt19937& rng)
    {
        // This also overwrites the instruction slot, which is harmless because run() writes its
        // first four bytes anew for each case.
        for (auto& b : code_) b = static_cast<uint8_t>(rng());
        for (auto& b : sram_) b = static_cast<uint8_t>(rng());
        sync();
    }
    // Pushes both buffers to unicorn whole and drops what either side has decoded from the code
    // region. Without the two invalidations an instruction from the old bytes could run.
    void sync()
    {
        uc_mem_write(uc_, kCode, code_.data(), code_.size());
        uc_mem_write(uc_, kSandbox, sram_.data(), sram_.size());
        uc_ctl_remove_cache(uc_, kCode, kCode + kCodeSize);
        cpu_.invalidate_flash();
    }

    // Runs the case on both; empty when they agree, else what differs.
    std::string run(const Case& k)
    {
        // For a 16-bit case hw2 is zero and only fills the slot behind it; a single step does not
        // get that far.
        std::memcpy(code_.data(), &k.hw1, 2);
        std::memcpy(code_.data() + 2, &k.hw2, 2);
        uc_mem_write(uc_, kCode, code_.data(), 4);
        uc_ctl_remove_cache(uc_, kCode, kCode + 8u); // unicorn keeps translated code across writes
        cpu_.invalidate_flash(kCode, 4);
        for (int i = 0; i <= 12; ++i) {
            uint32_t x = k.regs[static_cast<size_t>(i)];
            uc_reg_write(uc_, UC_ARM_REG_R0 + i, &x);
            cpu_.r[i] = x;
        }
        // Bit 24 is the Thumb state bit, which an M-profile core must have set to execute at all.
        // The exception number stays zero, so each case runs in thread mode.
        uint32_t sp = k.regs[13], lr = k.regs[14], xpsr = k.xpsr | 0x01000000u, pm = k.primask;
        uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
        uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
        uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
        uc_reg_write(uc_, UC_ARM_REG_PRIMASK, &pm);
        cpu_.r[13] = sp;
        cpu_.r[14] = lr;
        cpu_.set_xpsr(xpsr);
        cpu_.primask = pm;
        cpu_.pc = kCode;
        // The core goes first and stores straight into sram_; unicorn then stores into its own
        // copy, so neither sees the other's result and the two can be compared afterwards.
        const Status s = cpu_.run();
        // Bit 0 of the start address selects Thumb. The last argument limits the run to one
        // instruction, so the end address does not matter for a branch that leaves the slot.
        const uc_err err = uc_emu_start(uc_, kCode | 1u, kCode + 8u, 0, 1);
        std::string diff;
        if (err != UC_ERR_OK) diff += std::string(" unicorn: ") + uc_strerror(err);
        // An ordinary instruction ends with Horizon, while cps and msr to primask end with
        // SysWrite. Any other status, such as a fault, counts as a difference even if the
        // registers happen to match.
        if (s != Status::Horizon && s != Status::SysWrite) diff += " core status " + std::to_string(static_cast<int>(s));
        for (int i = 0; i <= 14; ++i) {
            uint32_t x = 0;
            uc_reg_read(uc_, i <= 12 ? UC_ARM_REG_R0 + i : (i == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR), &x);
            if (x != cpu_.r[i]) diff += " r" + std::to_string(i) + " " + hex(cpu_.r[i]) + " != " + hex(x);
        }
        uint32_t upc = 0, ux = 0, upm = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &upc);
        uc_reg_read(uc_, UC_ARM_REG_XPSR, &ux);
        uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &upm);
        // Bit 0 is masked because it stands for the Thumb state and not for part of the address.
        if ((upc & ~1u) != cpu_.pc) diff += " pc " + hex(cpu_.pc) + " != " + hex(upc);
        // Only N, Z, C and V are compared; the remaining xPSR bits are not checked here.
        if ((ux & 0xF0000000u) != cpu_.apsr()) diff += " nzcv " + hex(cpu_.apsr()) + " != " + hex(ux & 0xF0000000u);
        if ((upm & 1u) != cpu_.primask) diff += " primask";
        std::vector<uint8_t> um(kSandboxSize);
        uc_mem_read(uc_, kSandbox, um.data(), um.size());
        // Only the first differing byte is reported. The copy after the loop keeps one wrong store
        // from showing up again in the cases that follow.
        if (um != sram_) {
            for (size_t i = 0; i < um.size(); ++i) {
                if (um[i] != sram_[i]) {
                    diff += " memory at " + hex(kSandbox + static_cast<uint32_t>(i));
                    break;
                }
            }
            uc_mem_write(uc_, kSandbox, sram_.data(), sram_.size()); // go on from the same memory
        }
        return diff;
    }

    static std::string hex(uint32_t x)
    {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08X", x);
        return b;
    }

private:
    // Turns a failed engine setup into an exception, since the constructor has no result to
    // return.
    static void check(uc_err e)
    {
        if (e != UC_ERR_OK) throw std::runtime_error(uc_strerror(e));
    }
    // Members are built in this order, and cpu_ takes the bus and the buffers' data pointers, so
    // it must come after them. The vectors must not be resized later, as that could move the
    // memory the core works on.
    NoBus bus_;
    std::vector<uint8_t> code_, sram_;
    Cpu cpu_;
    uc_engine* uc_ = nullptr;
};

// The random stream: each generator makes one encoding class and the registers it needs.
class Stream {
public:
    // The generator is fully determined by the seed, so a failure can be repeated from the seed in
    // its message. Each draw shifts all later ones: adding one to a generator changes the cases
    // that follow it.
    explicit Stream(uint32_t seed) : rng_(seed) {}
    std::mt19937& rng() { return rng_; }

    uint32_t u32() { return rng_(); }
    // Gives 0 to n - 1; n must not be zero.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    // Values that reach the edges: 0, 1, the sign bit, all ones, small shift counts, or random.
    uint32_t value()
    {
        // Five of the eight outcomes are edge values and three are plain random. Case 4 goes up to
        // 39 so that shift amounts fall on both sides of 32.
        switch (below(8)) {
        case 0: return 0;
        case 1: return 0xFFFFFFFFu;
        case 2: return 0x80000000u | below(4);
        case 3: return 0x7FFFFFFFu - below(4);
        case 4: return below(40);
        default: return u32();
        }
    }

    // Common start for each generator: edge-biased registers, random flags and primask, and a
    // valid stack. Generators then overwrite only the registers their encoding depends on.
    Case base(const char* klass)
    {
        Case k;
        k.klass = klass;
        for (auto& r : k.regs) r = value();
        // The stack pointer is word-aligned between 0x20000800 and 0x200008FC, which leaves room
        // below for a push of nine registers and above for pops and sp-relative loads.
        k.regs[13] = kSandbox + 0x800u + 4u * below(64);
        k.xpsr = u32() & 0xF0000000u;
        k.primask = below(2);
        return k;
    }
    // An address for an access of `width` bytes in the sandbox, held by register rn (and rm).
    void address(Case& k, unsigned rn, int rm, unsigned width, uint32_t imm)
    {
        // The 0x100 bytes held back at the top leave room for an index below 0x80, an immediate up
        // to 124 or an eight-register ldm.
        const uint32_t off = (below(kSandboxSize - 0x100u) & ~(width - 1u));
        if (rm >= 0 && static_cast<unsigned>(rm) != rn) {
            const uint32_t idx = below(0x80u) & ~(width - 1u);
            k.regs[rn] = kSandbox + off;
            k.regs[static_cast<size_t>(rm)] = idx;
        } else if (rm >= 0) {
            k.regs[rn] = (kSandbox + off) / 2 & ~(width - 1u); // rn + rn lands in the sandbox
            // With one register as both base and index the address is twice its value. For off
            // 0x104 and width 4, off / 2 is 0x82, aligned down to 0x80; the register gets
            // 0x10000080 and the access lands at 0x20000100.
            k.regs[rn] = kSandbox / 2 + (off / 2 & ~(width - 1u));
        } else {
            // Takes the immediate off again so that base plus offset stays in the sandbox. For off
            // 0x40 and imm 0x7C the base is clamped to 0x20000000 and the access goes to
            // 0x2000007C.
            k.regs[rn] = kSandbox + off - std::min(off, imm);
        }
    }
    // A random halfword address with the Thumb bit set, at most 0x010FF3FF and so mapped for
    // unicorn. Most lie past the core's code buffer, which does not matter because the run ends
    // with the branch itself.
    uint32_t odd_code_target() { return (kCode + 0x1000u * below(256) + 2u * below(512)) | 1u; }

    // Fills `out` with cases of every class, `per` each.
    std::vector<Case> all(unsigned per)
    {
        std::vector<Case> out;
        for (auto& g : generators()) {
            for (unsigned i = 0; i < per; ++i) out.push_back(g());
        }
        return out;
    }

    // One closure for each encoding class. They capture this, so the list must not outlive the
    // Stream, and each call draws from the shared generator.
    std::vector<std::function<Case()>> generators()
    {
        std::vector<std::function<Case()>> g;
        auto lo = [this] { return below(8); };
        // shifts by immediate, add/sub register and imm3, mov/cmp/add/sub imm8
        g.push_back([=, this] {
            Case k = base("shift imm");
            // The operation field stops at 2 because 3 is the add/sub group drawn next. An
            // immediate of 0 means a shift by 32 for lsrs and asrs, so that edge is drawn here
            // too.
            k.hw1 = static_cast<uint16_t>((below(3) << 11) | (below(32) << 6) | (lo() << 3) | lo());
            return k;
        });
        g.push_back([=, this] {
            Case k = base("add/sub reg, imm3");
            k.hw1 = static_cast<uint16_t>(0x1800u | (below(4) << 9) | (lo() << 6) | (lo() << 3) | lo());
            return k;
        });
        g.push_back([=, this] {
            Case k = base("mov/cmp/add/sub imm8");
            k.hw1 = static_cast<uint16_t>(0x2000u | (below(4) << 11) | (lo() << 8) | below(256));
            return k;
        });
        // data processing, every op
        g.push_back([=, this] {
            Case k = base("data processing");
            k.hw1 = static_cast<uint16_t>(0x4000u | (below(16) << 6) | (lo() << 3) | lo());
            return k;
        });
        // adcs and register shifts, oftener: the planted faults live there
        g.push_back([=, this] {
            Case k = base("adcs");
            k.hw1 = static_cast<uint16_t>(0x4140u | (lo() << 3) | lo());
            return k;
        });
        g.push_back([=, this] {
            Case k = base("shift reg");
            static constexpr uint16_t kOps[4] = {0x4080u, 0x40C0u, 0x4100u, 0x41C0u}; // lsls lsrs asrs rors
            // Both may be the same register; then the amount set below is also the value being
            // shifted.
            const unsigned rm = lo(), rdn = lo();
            k.hw1 = static_cast<uint16_t>(kOps[below(4)] | (rm << 3) | rdn);
            // Only the low byte of the register counts as the amount, so 256 + 32 must act as 32,
            // and 255 must act as a shift far beyond the width.
            const uint32_t amounts[] = {0, 1, 31, 32, 33, 255, 256 + 32, below(64)};
            // Keeps random bits above the byte, which must have no effect. Half of the cases then
            // replace the whole register, so 288 also appears as a full value that must shift by
            // 32.
            k.regs[rm] = (k.regs[rm] & ~0xFFu) | (amounts[below(8)] & 0xFFu);
            if (below(2) == 0) k.regs[rm] = amounts[below(8)];
            return k;
        });
        // high registers: add, cmp, mov (no write to sp or pc), then the branching forms
        g.push_back([=, this] {
            Case k = base("hi add/cmp/mov");
            unsigned op = below(3), rd = below(16), rm = below(16);
            while (op != 1 && (rd == 13 || rd == 15)) rd = below(16);
            // A compare writes no register, so the loop above lets sp and pc through for it; pc as
            // its first operand is replaced by lr here.
            if (op == 1 && rd == 15) rd = 14;
            // The architecture leaves this form of cmp unpredictable when both registers are low,
            // so one is made high.
            if (op == 1 && rd < 8 && rm < 8) rm += 8;
            if (op == 0 && rm == 15 && rd == 15) rm = 14;
            // The top bit of rd sits apart from the rest, at bit 7. For mov r10, r3 the parts are
            // 0x4400, 0x200, 0x80, 0x18 and 2, together 0x469A.
            k.hw1 = static_cast<uint16_t>(0x4400u | (op << 8) | ((rd & 8u) << 4) | (rm << 3) | (rd & 7u));
            return k;
        });
        g.push_back([=, this] {
            Case k = base("mov/add pc");
            const unsigned rm = below(15);
            const bool add = below(2) == 0;
            k.hw1 = static_cast<uint16_t>((add ? 0x4487u : 0x4687u) | (rm << 3));
            // For add the register is an even offset below 0x8000 from pc. For mov it is a target
            // whose bit 0 is cleared in half of the cases, because mov to pc ignores that bit.
            k.regs[rm] = add ? (2u * below(0x4000)) : odd_code_target() & ~(below(2));
            if (rm == 13) k.hw1 = static_cast<uint16_t>(k.hw1 & ~(0xFu << 3)); // keep sp aligned: use r0
            // The line that set the target wrote it into sp, so sp gets a sandbox address back;
            // the next line then gives r0 the target.
            if (rm == 13) k.regs[0] = k.regs[13] = kSandbox + 0x800u;
            if (rm == 13) k.regs[0] = add ? 2u * below(0x4000) : odd_code_target();
            return k;
        });
        g.push_back([=, this] {
            Case k = base("bx/blx");
            const unsigned rm = below(15);
            // When rm is 14, blx must read its target from lr before it writes the return address
            // there, so that order is tested as well.
            k.hw1 = static_cast<uint16_t>((below(2) != 0 ? 0x4780u : 0x4700u) | (rm << 3));
            if (rm == 13) {
                k.hw1 = static_cast<uint16_t>((k.hw1 & ~(0xFu << 3)) | (14u << 3));
                k.regs[14] = odd_code_target();
            } else {
                // Bit 0 has to be set: an even target is an invalid-state fault, which the table
                // of encodings covers.
                k.regs[rm] = odd_code_target();
            }
            return k;
        });
        // loads and stores
        g.push_back([=, this] {
            Case k = base("ldr literal");
            k.hw1 = static_cast<uint16_t>(0x4800u | (lo() << 8) | below(256));
            return k;
        });
        g.push_back([=, this] {
            Case k = base("load/store reg offset");
            // Access width by operation: str, strh, strb, ldrsb, ldr, ldrh, ldrb, ldrsh.
            static constexpr unsigned kW[8] = {4, 2, 1, 1, 4, 2, 1, 2};
            const unsigned op = below(8), rm = lo(), rn = lo(), rt = lo();
            k.hw1 = static_cast<uint16_t>(0x5000u | (op << 9) | (rm << 6) | (rn << 3) | rt);
            address(k, rn, static_cast<int>(rm), kW[op], 0);
            return k;
        });
        g.push_back([=, this] {
            Case k = base("load/store imm5");
            const unsigned op = below(6), imm = below(32), rn = lo(), rt = lo();
            static constexpr unsigned kW[6] = {4, 4, 1, 1, 2, 2};
            static constexpr uint16_t kBase[6] = {0x6000u, 0x6800u, 0x7000u, 0x7800u, 0x8000u, 0x8800u};
            k.hw1 = static_cast<uint16_t>(kBase[op] | (imm << 6) | (rn << 3) | rt);
            // The encoded immediate counts units of the access width, so it is scaled to bytes
            // before the base is worked out.
            address(k, rn, -1, kW[op], imm * kW[op]);
            return k;
        });
        g.push_back([=, this] {
            Case k = base("ldr/str sp");
            // The highest word is at 0x200008FC + 199 * 4 = 0x20000C18, still in the sandbox.
            k.hw1 = static_cast<uint16_t>((below(2) != 0 ? 0x9800u : 0x9000u) | (lo() << 8) | below(200));
            return k;
        });
        g.push_back([=, this] {
            Case k = base("adr, add rd sp");
            k.hw1 = static_cast<uint16_t>((below(2) != 0 ? 0xA800u : 0xA000u) | (lo() << 8) | below(256));
            return k;
        });
        g.push_back([=, this] {
            Case k = base("add/sub sp");
            k.hw1 = static_cast<uint16_t>(0xB000u | (below(2) << 7) | below(128));
            return k;
        });
        g.push_back([=, this] {
            Case k = base("extend");
            k.hw1 = static_cast<uint16_t>(0xB200u | (below(4) << 6) | (lo() << 3) | lo());
            return k;
        });
        g.push_back([=, this] {
            Case k = base("rev");
            // Value 2 is left out because ARMv6-M defines no instruction there.
            static constexpr unsigned kOp[3] = {0, 1, 3};
            k.hw1 = static_cast<uint16_t>(0xBA00u | (kOp[below(3)] << 6) | (lo() << 3) | lo());
            return k;
        });
        g.push_back([=, this] {
            Case k = base("push");
            k.hw1 = static_cast<uint16_t>(0xB400u | (below(2) << 8) | below(256));
            // An empty register list is unpredictable, so r0 is put in.
            if ((k.hw1 & 0x1FFu) == 0) k.hw1 |= 1u;
            return k;
        });
        g.push_back([=, this] {
            Case k = base("pop");
            k.hw1 = static_cast<uint16_t>(0xBC00u | below(256));
            if ((k.hw1 & 0xFFu) == 0) k.hw1 |= 1u;
            return k;
        });
        g.push_back([=, this] {
            Case k = base("pop pc");
            // The low list may be empty here since pc is itself in the list. prepare() puts the
            // branch target on the stack before the case runs.
            k.hw1 = static_cast<uint16_t>(0xBD00u | below(256));
            return k;
        });
        g.push_back([=, this] {
            Case k = base("stm/ldm");
            const bool load = below(2) != 0;
            const unsigned rn = lo();
            uint32_t list = below(256);
            if (list == 0) list = 1u << below(8);
            // stm of its own base other than lowest stores an unknown value: not drawn
            if (!load && (list & (1u << rn)) != 0 && (list & ((1u << rn) - 1u)) != 0) list &= ~(1u << rn);
            if (list == 0) list = 1u << ((rn + 1) & 7u);
            k.hw1 = static_cast<uint16_t>((load ? 0xC800u : 0xC000u) | (rn << 8) | list);
            address(k, rn, -1, 4, 0);
            return k;
        });
        g.push_back([=, this] {
            Case k = base("b<cond>");
            // Conditions 14 and 15 encode udf and svc, which are rows of the table instead.
            k.hw1 = static_cast<uint16_t>(0xD000u | (below(14) << 8) | below(256));
            return k;
        });
        g.push_back([=, this] {
            Case k = base("b");
            k.hw1 = static_cast<uint16_t>(0xE000u | below(2048));
            return k;
        });
        g.push_back([=, this] {
            Case k = base("bl");
            k.wide = true;
            k.hw1 = static_cast<uint16_t>(0xF000u | below(2048));
            // Bits 13 and 11 combine with the sign in hw1 bit 10 into the two high offset bits,
            // each set when its bit equals the sign. For 0xF000 0xF800 the sign is 0 and both bits
            // are 1, so the offset is 0 and the target is the next instruction.
            k.hw2 = static_cast<uint16_t>(0xD000u | (below(2) << 13) | (below(2) << 11) | below(2048));
            return k;
        });
        g.push_back([=, this] {
            Case k = base("mrs");
            static constexpr unsigned kSys[] = {0, 1, 2, 3, 5, 6, 7, 8, 16};
            k.wide = true;
            k.hw1 = 0xF3EFu;
            // The destination stops at r12, which keeps sp and pc out.
            k.hw2 = static_cast<uint16_t>(0x8000u | (below(13) << 8) | kSys[below(9)]);
            return k;
        });
        g.push_back([=, this] {
            Case k = base("msr apsr/primask");
            // Numbers 0 to 3 name views of the xPSR, through which msr can change only the flags;
            // 16 is primask.
            static constexpr unsigned kSys[] = {0, 1, 2, 3, 16};
            k.wide = true;
            k.hw1 = static_cast<uint16_t>(0xF380u | below(13));
            k.hw2 = static_cast<uint16_t>(0x8800u | kSys[below(5)]);
            return k;
        });
        g.push_back([=, this] {
            Case k = base("cps");
            k.hw1 = below(2) != 0 ? 0xB662u : 0xB672u;
            return k;
        });
        g.push_back([=, this] {
            Case k = base("barrier, hint");
            if (below(2) == 0) {
                k.wide = true;
                k.hw1 = 0xF3BFu;
                // The three options give dsb, dmb and isb.
                k.hw2 = static_cast<uint16_t>(0x8F40u | (below(3) << 4) | 0xFu);
            } else {
                // yield is left out: unicorn stops on it as on an invalid instruction
                static constexpr uint16_t kHint[] = {0xBF00u, 0xBF40u};
                k.hw1 = kHint[below(2)];
            }
            return k;
        });
        return g;
    }

private:
    std::mt19937 rng_;
};

// A pop of pc must find a Thumb address in the code region on the stack.
void prepare(Lockstep& ls, Stream& st, const Case& k)
{
    if ((k.hw1 & 0xFF00u) == 0xBD00u) {
        // The pc word lies above the popped low registers. For 0xBD05 with sp at 0x20000800 two
        // registers come first, so the target goes to offset 0x808.
        const uint32_t off = k.regs[13] - kSandbox + 4u * static_cast<uint32_t>(__builtin_popcount(k.hw1 & 0xFFu));
        const uint32_t t = st.odd_code_target();
        std::memcpy(ls.sram().data() + off, &t, 4);
        // Needed because unicorn reads the stack from its own copy of the sandbox.
        ls.sync();
    }
}

struct Tally {
    unsigned ran = 0, mismatched = 0;
    std::string first; // the first mismatch of each class that had one
};

Tally run_stream(Lockstep& ls, uint32_t seed, unsigned per_class, const std::string& only = "")
{
    Stream st(seed);
    ls.fill(st.rng());
    Tally t;
    // All cases are drawn before the first one runs, so filtering by class leaves the instructions
    // and registers of a seed unchanged; only the memory contents differ.
    for (const Case& k : st.all(per_class)) {
        if (!only.empty() && k.klass != only) continue;
        // The count covers cases that ran, so a filtered run is refilled as often as a full one.
        // prepare() has to come after this, or the fill would erase its target.
        if (t.ran % 64 == 0) ls.fill(st.rng());
        prepare(ls, st, k);
        const std::string d = ls.run(k);
        ++t.ran;
        if (!d.empty()) {
            ++t.mismatched;
            // A class already named in the text adds no further line, which keeps the message
            // short; the mismatch is still counted.
            if (t.first.find(k.klass + " ") == std::string::npos) {
                char b[64];
                std::snprintf(b, sizeof b, "%s %04X %04X:", k.klass.c_str(), k.hw1, k.hw2);
                t.first += std::string("\n  ") + b + d;
            }
        }
    }
    return t;
}

TEST(CoreLockstep, RandomStreamsOfEveryEncodingClassAgreeWithTheOracle)
{
    Lockstep ls;
    for (uint32_t seed : {1u, 2u, 3u}) {
        const Tally t = run_stream(ls, seed, 1000);
        EXPECT_EQ(t.mismatched, 0u) << "seed " << seed << ", " << t.ran << " instructions; first: " << t.first;
        // 28 generators of 1000 cases each. Adding or removing a generator changes this number, so
        // a class cannot drop out unnoticed.
        EXPECT_EQ(t.ran, 28'000u);
    }
}

TEST(CoreLockstep, EachPlantedFaultIsCaught)
{
    struct Plant {
        const char* name;
        bool Cpu::PlantedFaults::*flag;
        // Must match a generator's class name exactly; otherwise the filtered run executes nothing
        // and the check below fails.
        const char* klass;
    };
    const Plant plants[] = {
        {"adcs carry", &Cpu::PlantedFaults::adcs_carry, "adcs"},
        {"shift by 32", &Cpu::PlantedFaults::shift32, "shift reg"},
        {"condition HI", &Cpu::PlantedFaults::cond_hi, "b<cond>"},
    };
    for (const Plant& p : plants) {
        // A new pair for each fault, so that only one is active at a time.
        Lockstep ls;
        ls.cpu().planted.*(p.flag) = true;
        const Tally all = run_stream(ls, 7, 300);
        EXPECT_GT(all.mismatched, 0u) << p.name << " was not caught by the full stream";
        // The class alone must reveal the fault. HI is one of 14 conditions, and taking it on C
        // alone is wrong only when C and Z are both set, so about 300 / 14 / 4, or five cases,
        // should differ.
        const Tally one = run_stream(ls, 7, 300, p.klass);
        EXPECT_GT(one.mismatched, 0u) << p.name;
        // If each case differed, the cause would be something broader than the planted fault.
        EXPECT_LT(one.mismatched, one.ran) << p.name << ": only some cases reach it";
    }
}

// ---- what the oracle cannot check: the architecture's faults, exceptions and cycles ---------

struct Outcome {
    Status status;
    FaultKind fault;
    uint32_t pc;     // after the instruction (the stacked PC for a fault)
    uint64_t cycles; // zero-wait
};

// Runs one encoding on a new core with zeroed memory. setup comes after the default sp and pc, so
// a row can replace them; an empty one is skipped.
Outcome run_one(uint16_t hw1, uint16_t hw2, std::function<void(Cpu&)> setup = {})
{
    NoBus bus;
    std::vector<uint8_t> code(kCodeSize, 0), sram(kSandboxSize, 0);
    std::memcpy(code.data(), &hw1, 2);
    std::memcpy(code.data() + 2, &hw2, 2);
    Cpu cpu(bus, kCode, code.data(), kCodeSize, kSandbox, sram.data(), kSandboxSize);
    cpu.horizon = 0; // one instruction a run
    cpu.r[13] = kSandbox + 0x800u;
    cpu.pc = kCode;
    if (setup) setup(cpu);
    const Status s = cpu.run();
    return {s, cpu.fault.kind, cpu.pc, cpu.zw};
}

TEST(CoreArchitecture, FaultsExceptionsAndCyclesOfATableOfEncodings)
{
    struct Row {
        const char* what;
        uint16_t hw1, hw2;
        std::function<void(Cpu&)> setup;
        Status status;
        FaultKind fault;
        uint32_t pc;
        uint64_t cycles;
    };
    // The returned closure copies both values, so it stays valid after this call ends.
    const auto regs = [](uint32_t r0, uint32_t r1) {
        return [=](Cpu& c) {
            c.r[0] = r0;
            c.r[1] = r1;
        };
    };
    // Alignment and undefined faults come before any access: zero cycles, pc still on the
    // instruction. A refused load or flash store has already cost two. bkpt also leaves pc in
    // place, while svc and wfi step past. 0xD0FE branches by -4 from pc + 4, hence back to kCode.
    // The pop of pc reads zero from the empty stack, whose clear bit 0 gives the invalid state at
    // address 0.
    const Row rows[] = {
        {"ldr unaligned", 0x6808u, 0, regs(0, kSandbox + 2), Status::Fault, FaultKind::Unaligned, kCode, 0},
        {"ldrh unaligned", 0x8808u, 0, regs(0, kSandbox + 1), Status::Fault, FaultKind::Unaligned, kCode, 0},
        {"ldrb any address", 0x7808u, 0, regs(0, kSandbox + 1), Status::Horizon, FaultKind::None, kCode + 2, 2},
        {"str unaligned, register offset", 0x5008u, 0, regs(1, kSandbox), Status::Fault, FaultKind::Unaligned, kCode, 0},
        {"push below an unaligned sp", 0xB401u, 0, [](Cpu& c) { c.r[13] = kSandbox + 0x802u; }, Status::Fault,
         FaultKind::Unaligned, kCode, 0},
        {"ldm unaligned", 0xC902u, 0, regs(0, kSandbox + 2), Status::Fault, FaultKind::Unaligned, kCode, 0},
        {"str to flash", 0x6008u, 0, regs(0, kCode + 0x100), Status::Fault, FaultKind::FlashWrite, kCode, 2},
        {"ldr of an unmapped address", 0x6808u, 0, regs(0, 0x30000000u), Status::Fault, FaultKind::DataBus, kCode, 2},
        {"udf", 0xDE00u, 0, {}, Status::Fault, FaultKind::Undefined, kCode, 0},
        {"udf.w", 0xF7F0u, 0xA000u, {}, Status::Fault, FaultKind::Undefined, kCode, 0},
        {"it (not ARMv6-M)", 0xBF08u, 0, {}, Status::Fault, FaultKind::Undefined, kCode, 0},
        {"cbz (not ARMv6-M)", 0xB100u, 0, {}, Status::Fault, FaultKind::Undefined, kCode, 0},
        {"a 32-bit data-processing encoding", 0xEB00u, 0x0000u, {}, Status::Fault, FaultKind::Undefined, kCode, 0},
        {"bx to an even address", 0x4708u, 0, regs(0, kCode + 0x40), Status::Fault, FaultKind::InvalidState, kCode + 0x40,
         2},
        {"bx lr to EXC_RETURN in handler mode", 0x4770u, 0,
         [](Cpu& c) {
             // A nonzero exception number means handler mode. The core then reports ExcReturn with
             // the raw value in pc instead of treating it as a branch target.
             c.ipsr = 3;
             c.r[14] = 0xFFFFFFF9u;
         },
         Status::ExcReturn, FaultKind::None, 0xFFFFFFF9u, 2},
        {"yield: a hint", 0xBF10u, 0, {}, Status::Horizon, FaultKind::None, kCode + 2, 1},
        {"svc", 0xDF05u, 0, {}, Status::Svc, FaultKind::None, kCode + 2, 1},
        {"bkpt", 0xBE01u, 0, {}, Status::Bkpt, FaultKind::None, kCode, 0},
        {"wfi", 0xBF30u, 0, {}, Status::Wfi, FaultKind::None, kCode + 2, 1},
        {"cpsid", 0xB672u, 0, {}, Status::SysWrite, FaultKind::None, kCode + 2, 1},
        {"msr primask", 0xF380u, 0x8810u, {}, Status::SysWrite, FaultKind::None, kCode + 4, 3},
        {"dsb", 0xF3BFu, 0x8F4Fu, {}, Status::Horizon, FaultKind::None, kCode + 4, 3},
        {"muls: single cycle", 0x4348u, 0, {}, Status::Horizon, FaultKind::None, kCode + 2, 1},
        {"b<cond> not taken", 0xD0FEu, 0, [](Cpu& c) { c.z = false; }, Status::Horizon, FaultKind::None, kCode + 2, 1},
        {"b<cond> taken", 0xD0FEu, 0, [](Cpu& c) { c.z = true; }, Status::Horizon, FaultKind::None, kCode, 2},
        {"bl", 0xF000u, 0xF800u, {}, Status::Horizon, FaultKind::None, kCode + 4, 3},
        {"push {r0-r7, lr}", 0xB5FFu, 0, {}, Status::Horizon, FaultKind::None, kCode + 2, 10},
        {"pop {r0, pc}", 0xBD01u, 0, [](Cpu& c) { c.r[13] = kSandbox; }, Status::Fault, FaultKind::InvalidState, 0, 5},
        {"ldm of 3 registers", 0xC80Eu, 0, regs(kSandbox, 0), Status::Horizon, FaultKind::None, kCode + 2, 4},
    };
    for (const Row& w : rows) {
        const Outcome o = run_one(w.hw1, w.hw2, w.setup);
        EXPECT_EQ(o.status, w.status) << w.what;
        EXPECT_EQ(o.fault, w.fault) << w.what;
        EXPECT_EQ(o.pc, w.pc) << w.what;
        EXPECT_EQ(o.cycles, w.cycles) << w.what;
    }
}

TEST(CoreArchitecture, FlashWaitStatesFallOnTakenBranchesAndFlashLoads)
{
    // ldr r0, [pc, #0]; ldm r1!, {r2, r3} from flash; b . (taken, back into flash)
    NoBus bus;
    std::vector<uint8_t> code(kCodeSize, 0), sram(kSandboxSize, 0);
    const uint16_t prog[] = {0x4800u, 0xC90Cu, 0xE7FEu};
    std::memcpy(code.data(), prog, sizeof prog);
    Cpu cpu(bus, kCode, code.data(), kCodeSize, kSandbox, sram.data(), kSandboxSize);
    // Each charged flash access should add two cycles to the upper count, bound(), and none to the
    // zero-wait count.
    cpu.ws = 2;
    cpu.horizon = 0; // one instruction a run
    cpu.r[1] = kCode + 0x100;
    cpu.pc = kCode;
    for (int i = 0; i < 3; ++i) cpu.run();
    // Two for the literal load, one plus two words for ldm, two for the taken branch. The bound
    // adds 2 * 4 = 8 to these 7, so plain sequential fetches cost nothing extra.
    EXPECT_EQ(cpu.zw, 2u + 3u + 2u);
    EXPECT_EQ(cpu.bound() - cpu.zw, 2u * (1 + 2 + 1)) << "one literal, two ldm words, one branch target";
    EXPECT_EQ(cpu.cycles(), cpu.zw) << "time runs on the zero-wait count unless told";
}

TEST(CoreArchitecture, AStoreIntoSramCodeIsSeenByTheNextFetch)
{
    NoBus bus;
    std::vector<uint8_t> code(kCodeSize, 0), sram(kSandboxSize, 0);
    Cpu cpu(bus, kCode, code.data(), kCodeSize, kSandbox, sram.data(), kSandboxSize);
    cpu.horizon = 0; // one instruction a run
    // movs r0, #1 at the sandbox; run it; overwrite it by a store with movs r0, #2; run again.
    const uint16_t movs1 = 0x2001u;
    // Written from outside before the core has run anything, so there is no decoded instruction to
    // drop yet.
    std::memcpy(sram.data(), &movs1, 2);
    cpu.pc = kSandbox;
    cpu.run();
    EXPECT_EQ(cpu.r[0], 1u);
    const uint16_t str_prog[] = {0x800Au}; // strh r2, [r1]
    std::memcpy(code.data(), str_prog, 2);
    // The flash bytes were changed behind the core's back, so the test has to tell it. Nothing
    // similar is done for the sandbox, because the core must notice its own store.
    cpu.invalidate_flash(kCode, 2);
    cpu.r[1] = kSandbox;
    // The encoding of movs r0, #2.
    cpu.r[2] = 0x2002u;
    cpu.pc = kCode;
    cpu.run();
    // Back at the address that was already decoded once; a stale decode would leave r0 at 1.
    cpu.pc = kSandbox;
    cpu.run();
    EXPECT_EQ(cpu.r[0], 2u) << "the decoded slot was not invalidated by the store";
}

} // namespace
