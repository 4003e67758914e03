// A recording stand-in for the engine's bus: registers are a map of device address to value,
// every access is logged in order, and reads of an address can be scripted (successive reads
// return the queued values, then the stored value).
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

struct BusAccess {
    bool write;
    uint32_t addr;
    uint32_t value;
    bool operator==(const BusAccess&) const = default;
};

struct FakeBus {
    std::map<uint32_t, uint32_t> regs;
    std::map<uint32_t, std::deque<uint32_t>> scripted_reads;
    std::vector<BusAccess> log;
    std::vector<uint32_t> delays;
    uint32_t primask = 0;

    void clear() { *this = FakeBus{}; }
    uint32_t value(uint32_t addr) const
    {
        auto it = regs.find(addr);
        return it == regs.end() ? 0u : it->second;
    }
    std::vector<BusAccess> writes() const;
    std::vector<BusAccess> accesses_to(uint32_t addr) const;
};

FakeBus& bus();
