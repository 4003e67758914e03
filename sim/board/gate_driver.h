// The DRV8323RS as the board models it: its six gate inputs and nSLEEP, the switch states it
// gives the bridge, its own protection and its current-sense amplifier (gate_driver.cpp tells
// the modelling choices).
#pragma once

#include <array>
#include <cstdint>

#include "sim/board/board.h"

namespace morvane::sim::parts {

// Gate inputs and switch states as bit sets (bit x: phase x), so that whole sets are built,
// copied and compared as words: a representation, not a cache (the fast-paths switch leaves it).
inline uint8_t bits_of(const std::array<bool, 3>& a)
{
    return static_cast<uint8_t>((a[0] ? 1u : 0u) | (a[1] ? 2u : 0u) | (a[2] ? 4u : 0u));
}
inline std::array<bool, 3> array_of(uint8_t b) { return {(b & 1u) != 0, (b & 2u) != 0, (b & 4u) != 0}; }

// What the MCU drives: INHx, INLx, nSLEEP, and the LED pin the board reads with them.
struct Inputs {
    uint8_t hb = 0; // INHx
    uint8_t lb = 0; // INLx
    bool nsleep = false;
    bool led = false;
    bool h(int x) const { return ((hb >> x) & 1u) != 0; }
    bool l(int x) const { return ((lb >> x) & 1u) != 0; }
};

// The six switches of the bridge.
struct Switches {
    uint8_t hb = 0;
    uint8_t lb = 0;
    bool h(int x) const { return ((hb >> x) & 1u) != 0; }
    bool l(int x) const { return ((lb >> x) & 1u) != 0; }
    friend bool operator==(const Switches&, const Switches&) = default;
};

struct GateDriver {
    bool awake = false;
    Cycles wake_at = kNever;
    bool fault = false; // own protection tripped (latched until a sleep/wake cycle)
    uint64_t shoot = 0; // intervals with both inputs of a pair high
    std::array<bool, 3> both_prev{};

    // A new input observation at `at`: first the shoot-through count, then nSLEEP (sleep at
    // once, or start to wake).
    void count_shoot_through(const Inputs& n);
    void follow_nsleep(const Inputs& n, Cycles at, const BoardParams::GateDriver& g);
    // The switches the inputs give while awake and not faulted (`held_off`: an injected fault
    // holds the gates off too).
    Switches switches(const Inputs& in, bool held_off) const
    {
        Switches s;
        if (awake && !fault && !held_off) {
            s.hb = in.hb;
            s.lb = in.lb;
        }
        return s;
    }
    // The protection's look at a step's end: switch current above the over-current limit or
    // the bus below the under-voltage limit latches the fault.
    void protect(const std::array<double, 3>& switch_current, double vbus, const BoardParams::GateDriver& g);
    // The current-sense amplifier's output at the ADC pin for a bus current (0 V while asleep).
    double sense_out(double amps, double adc_pin_max_v, const BoardParams::GateDriver& g) const;
};

} // namespace morvane::sim::parts
