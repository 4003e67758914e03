// The bridge's statistics over one PWM period: what each leg did (BridgeState), its duty and
// the mean bus current (bridge_stats.cpp tells how a period is found).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "sim/board/board.h"
#include "sim/board/gate_driver.h"

namespace morvane::sim::parts {

struct BridgeStats {
    // Default PWM period until one is measured (20 kHz).
    static constexpr Cycles kDefaultPwmPeriod = 4000;
    // The longest PWM period the timer can make (16-bit load, up/down count at 80 MHz). A longer
    // rise-to-rise interval is a pause of the outputs (a reverse pause, a stop), never a period.
    static constexpr Cycles kMaxPwmPeriod = 2 * 65536;

    Switches sw_prev;
    Cycles win_start = 0;
    std::array<std::array<Cycles, 4>, 3> acc{}; // time per leg in off, low, high, both
    Cycles period_est = kDefaultPwmPeriod;
    Cycles last_measured = 0;
    Cycles last_rise = kNever;
    std::array<BridgeState, 3> bridge{BridgeState::off, BridgeState::off, BridgeState::off};
    std::array<double, 3> duty{};
    double charge = 0.0;   // bus charge drawn in the present window, C
    double ibus_avg = 0.0; // over the last window, A

    // The MCU was reset at `now`: a new window, no edge seen.
    void restart(Cycles now)
    {
        win_start = now;
        acc = {};
        last_rise = kNever;
    }

    void close_window(Cycles at);

    // The three legs' slots in acc (two bits each, leg A lowest) for every pair of bit sets,
    // indexed by hb | lb << 3.
    static constexpr std::array<uint8_t, 64> kAccSlots = [] {
        std::array<uint8_t, 64> t{};
        for (unsigned b = 0; b < 64; ++b) {
            unsigned v = 0;
            for (unsigned x = 0; x < 3; ++x) {
                v |= (2u * ((b >> x) & 1u) + ((b >> (x + 3)) & 1u)) << (2 * x);
            }
            t[b] = static_cast<uint8_t>(v);
        }
        return t;
    }();

    // Switch states s held over [t0, t1).
    [[gnu::always_inline]] void account(const Switches& s, Cycles t0, Cycles t1)
    {
        // A rising high-side edge starts a new period (in a centre-aligned PWM there is one per
        // period on the switching leg); without edges the window closes after 1.5 periods.
        if ((s.hb & ~sw_prev.hb) != 0) {
            // Rise to rise is a period; it is taken once two in a row agree, so a commutation
            // that starts a pulse mid-period does not spoil the estimate.
            if (last_rise != kNever) {
                const Cycles m = t0 - last_rise;
                const Cycles d = m > last_measured ? m - last_measured : last_measured - m;
                if (d * 50 <= m && m <= kMaxPwmPeriod) {
                    period_est = m;
                }
                last_measured = m;
            }
            last_rise = t0;
            if (t0 - win_start >= period_est / 4) {
                close_window(t0);
            }
        }
        sw_prev = s;
        // Each leg's slot in acc: 0 off, 1 low, 2 high, 3 both.
        const unsigned slots = kAccSlots[s.hb | (s.lb << 3)];
        const unsigned k0 = slots & 3u;
        const unsigned k1 = (slots >> 2) & 3u;
        const unsigned k2 = slots >> 4;
        while (t0 < t1) {
            const Cycles limit = win_start + period_est + period_est / 2;
            const Cycles end = std::min(t1, std::max(limit, t0));
            acc[0][k0] += end - t0;
            acc[1][k1] += end - t0;
            acc[2][k2] += end - t0;
            t0 = end;
            if (t0 >= limit) {
                close_window(t0);
                if (t1 - t0 > 2 * period_est) {
                    // A long constant stretch: one window for all of it.
                    acc[0][k0] += t1 - t0;
                    acc[1][k1] += t1 - t0;
                    acc[2][k2] += t1 - t0;
                    close_window(t1);
                    t0 = t1;
                }
            }
        }
    }
};

} // namespace morvane::sim::parts
