// The interrupt/event group every block carries: six words at a stride of 8 from the group's
// base (IIDX, IMASK, RIS, MIS, ISET, ICLR). The group holds the two words with state, RIS and
// IMASK, and answers the other four from them. The block decodes its groups with `reg_at`,
// hands the access to the group and then does what the access means for it (its interrupt
// line, a publication, its own flag bookkeeping); those consequences differ by block and stay
// in the block's file.
//
// IIDX names the lowest pending and unmasked source, as its number + 1 (0: none). Reading the
// CPU_INT group's IIDX also acknowledges that source (`take_lowest`); the event groups' IIDX only
// names it (`peek`). ISET and ICLR read as zero; writes to IIDX, RIS and MIS are ignored.
#pragma once

#include <cstdint>
#include <optional>

namespace morvane::sim {

struct IrqGroup {
    enum class Reg : uint8_t { Iidx, Imask, Ris, Mis, Iset, Iclr };

    uint32_t ris = 0;
    uint32_t imask = 0;

    // The words follow each other at this stride, in the order of Reg (dev::common::G_*).
    static constexpr uint32_t kStride = 8;

    // Which of the group's registers `offset` is, for a group at `base` (nullopt: none of them).
    static constexpr std::optional<Reg> reg_at(uint32_t offset, uint32_t base)
    {
        if (offset < base || offset > base + 5u * kStride || (offset - base) % kStride != 0) {
            return std::nullopt;
        }
        return static_cast<Reg>((offset - base) / kStride);
    }

    // The IIDX rule: the lowest set bit's number + 1, 0 when none is set.
    static constexpr uint32_t index_of(uint32_t pending)
    {
        return pending == 0 ? 0u : static_cast<uint32_t>(__builtin_ctz(pending)) + 1u;
    }

    uint32_t mis() const { return ris & imask; }
    uint32_t iidx() const { return index_of(mis()); }
    // The flag IIDX names (0: none pending).
    uint32_t lowest() const { return mis() & (~mis() + 1u); }

    // The CPU_INT group's IIDX read: clears the flag it names and returns it (0: none).
    uint32_t take_lowest()
    {
        const uint32_t flag = lowest();
        ris &= ~flag;
        return flag;
    }

    // A read of the CPU_INT group: an IIDX read acknowledges the source it names and puts that
    // source's flag in `acked` (0 for every other read, and when none was pending).
    uint32_t read_acknowledging(Reg r, uint32_t& acked)
    {
        acked = r == Reg::Iidx ? take_lowest() : 0u;
        return r == Reg::Iidx ? index_of(acked) : peek(r);
    }

    // The word as read, without the acknowledgement of a CPU_INT IIDX read.
    uint32_t peek(Reg r) const
    {
        switch (r) {
        case Reg::Iidx: return iidx();
        case Reg::Imask: return imask;
        case Reg::Ris: return ris;
        case Reg::Mis: return mis();
        case Reg::Iset:
        case Reg::Iclr: return 0;
        }
        return 0;
    }

    // A write: IMASK takes the value, ISET sets RIS bits, ICLR clears them; IIDX, RIS and MIS are
    // read-only. Returns the RIS flags the write cleared.
    uint32_t write(Reg r, uint32_t v)
    {
        switch (r) {
        case Reg::Imask: imask = v; return 0;
        case Reg::Iset: ris |= v; return 0;
        case Reg::Iclr: {
            const uint32_t lost = ris & v;
            ris &= ~v;
            return lost;
        }
        case Reg::Iidx:
        case Reg::Ris:
        case Reg::Mis: return 0;
        }
        return 0;
    }

    // Whether a write to `r` changes the group (IMASK, ISET, ICLR).
    static constexpr bool writable(Reg r) { return r == Reg::Imask || r == Reg::Iset || r == Reg::Iclr; }

    void reset() { ris = imask = 0; }
};

} // namespace morvane::sim
