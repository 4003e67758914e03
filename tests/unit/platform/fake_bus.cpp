/*
 * Routes the C-linkage bus, delay and primask calls into one process-wide FakeBus, which tests
 * reach through bus() to set up and inspect. State carries over from test to test until clear() is
 * called.
 */
#include "fake_bus.h"

FakeBus& bus()
{
    static FakeBus instance;
    return instance;
}

std::vector<BusAccess> FakeBus::writes() const
{
    std::vector<BusAccess> out;
    for (const BusAccess& a : log) {
        if (a.write) {
            out.push_back(a);
        }
    }
    return out;
}

std::vector<BusAccess> FakeBus::accesses_to(uint32_t addr) const
{
    std::vector<BusAccess> out;
    for (const BusAccess& a : log) {
        if (a.addr == addr) {
            out.push_back(a);
        }
    }
    return out;
}

extern "C" uint32_t morvane_bus_read(uint32_t addr, uint32_t width)
{
    (void)width;
    FakeBus& b = bus();
    // Fallback when nothing is queued: with 5 stored and 1, 2 scripted, three reads give 1, 2, 5.
    // A never-written address reads 0.
    uint32_t v = b.value(addr);
    auto it = b.scripted_reads.find(addr);
    if (it != b.scripted_reads.end() && !it->second.empty()) {
        v = it->second.front();
        it->second.pop_front();
    }
    b.log.push_back({false, addr, v});
    return v;
}

extern "C" void morvane_bus_write(uint32_t addr, uint32_t value, uint32_t width)
{
    (void)width;
    FakeBus& b = bus();
    // Keyed by exact address with width ignored, so the whole value is stored. Queued reads stay
    // queued and still come before this value.
    b.regs[addr] = value;
    b.log.push_back({true, addr, value});
}

extern "C" void morvane_delay_cycles(uint32_t cycles) { bus().delays.push_back(cycles); }
extern "C" uint32_t morvane_get_primask(void) { return bus().primask; }
extern "C" void morvane_put_primask(uint32_t value) { bus().primask = value; }
