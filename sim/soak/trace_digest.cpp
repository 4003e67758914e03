// The run's digest (RunStats::digest, morvane-soak --trace-digest): FNV-1a over what the oracles
// saw, so that two runs with one digest saw the same run (the fast paths against --plain).
#include <bit>

#include "sim/board/board.h"
#include "sim/soak/checker.h"

namespace morvane::soak::oracles {

void Checker::mix(uint64_t v)
{
    if (stats_ == nullptr || !opt_.trace_digest) return;
    for (int i = 0; i < 8; ++i, v >>= 8) stats_->digest = (stats_->digest ^ (v & 0xffu)) * 0x100000001b3ull;
}

void Checker::mix(double v) { mix(std::bit_cast<uint64_t>(v)); }

void Checker::mix(std::string_view s)
{
    for (const char c : s) mix(static_cast<uint64_t>(static_cast<unsigned char>(c)));
}

// The board is brought to the last cycle first: its signals are otherwise as of whenever the
// model last synced it, which the run does not fix.
void Checker::digest_end()
{
    if (!opt_.trace_digest) return;
    mix(now());
    if (be_.booted() && !(v_ && v_->oracle == "engine")) {
        sim::Board& b = be_.board();
        b.update();
        for (const double v : {b.speed_rpm(), b.mech_angle_deg(), b.vbus(), b.ibus(), b.ibus_avg()}) mix(v);
        mix(uint64_t{b.hall()});
        mix(b.shoot_through());
    }
    for (const uint64_t n :
         {stats_->steps, stats_->gate_edges, stats_->forced_switchovers, stats_->duty_pulses, stats_->ceiling_windows})
        mix(n);
    if (v_) {
        mix(v_->oracle);
        mix(v_->at);
    }
}

} // namespace morvane::soak::oracles
