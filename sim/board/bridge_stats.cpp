// The bridge's statistics, as a bench would read them off a scope over one PWM period.
//
// A period is found from the switch states alone: a rising high-side edge starts one (in a
// centre-aligned PWM there is one per period on the switching leg), and the rise-to-rise interval
// is taken as the period once two in a row agree within 2 %, so a commutation that starts a pulse
// mid-period does not spoil the estimate; an interval longer than the timer can make is a pause,
// never a period. Without edges a window closes after 1.5 periods (a long constant stretch is
// one window). At a window's close each leg is low, off or high if it stayed so the whole window,
// else pwm; its duty is the high-side on time over the window, and ibus_avg the charge drawn over
// the window divided by its length.
#include "sim/board/bridge_stats.h"

#include "sim/board/units.h"

namespace morvane::sim::parts {

void BridgeStats::close_window(Cycles at)
{
    const Cycles total = at - win_start;
    if (total == 0) {
        return;
    }
    ibus_avg = charge / (static_cast<double>(total) * kSecondsPerCycle);
    charge = 0.0;
#pragma GCC unroll 3
    for (int x = 0; x < 3; ++x) {
        const auto& a = acc[x];
        duty[x] = 100.0 * static_cast<double>(a[2] + a[3]) / static_cast<double>(total);
        if (a[1] == total) {
            bridge[x] = BridgeState::low;
        } else if (a[0] == total) {
            bridge[x] = BridgeState::off;
        } else if (a[2] == total) {
            bridge[x] = BridgeState::high;
        } else {
            bridge[x] = BridgeState::pwm;
        }
    }
    acc = {};
    win_start = at;
}

} // namespace morvane::sim::parts
