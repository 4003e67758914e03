/*
 * Advances a simulated board in step with the wall clock on a worker thread, while other threads
 * read and write its memory and change its surroundings. Both sides meet at one mutex: the worker
 * holds it for one slice at a time, and each access or stimulus takes it between slices. An
 * exception from the engine becomes a stored message that halts the simulation and makes later
 * accesses throw, until connect() boots again. The last stimuli are remembered beside the board
 * and merged with its live signals when the state is asked for.
 */
#include "tools/gui/bench_target.h"

#include <chrono>
#include <cstring>

namespace morvane::gui {

namespace {
using Clock = std::chrono::steady_clock;
constexpr double kCyclesPerSecond = 80e6;
// Simulated time per slice: the lock is released this often for the sampler and the page.
constexpr sim::Cycles kSlice = 80'000; // 1 ms
} // namespace

BenchTarget::BenchTarget(std::unique_ptr<bench::Backend> backend, std::string label, double speed)
    : be_(std::move(backend)), label_(std::move(label)), speed_(speed)
{
    // Booting and reading the board's parameters need no lock here, because the worker does not
    // exist yet. The thread starts last, once the state it uses is set.
    be_->boot();
    set_.supply_v = be_->board().params().supply.source_v;
    set_.load_nm = be_->board().params().motor.load_nm;
    thread_ = std::thread([this] { loop(); });
}

BenchTarget::~BenchTarget()
{
    // The flag is looked at between slices, so the join waits for the slice or sleep in progress.
    // The thread has to be gone before the backend is destroyed.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void BenchTarget::loop()
{
    auto wall0 = Clock::now();
    sim::Cycles sim0 = 0;
    {
        std::lock_guard lk(mu_);
        sim0 = be_->now();
    }
    auto rate_wall = wall0;
    sim::Cycles rate_sim = sim0;
    while (!stop_) {
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        // The target is an absolute position counted from a wall and simulation pair, so rounding
        // and late wake-ups do not add up. At speed 1, 10 ms after the pair, 800,000 cycles are
        // due, which is ten slices.
        const auto due = sim0 + static_cast<sim::Cycles>(wall * speed_ * kCyclesPerSecond);
        bool behind = false;
        {
            std::lock_guard lk(mu_);
            if (!crashed_.empty()) {
                // Wait for connect() to boot again.
            } else if (be_->now() < due) {
                try {
                    be_->run_until(std::min(due, be_->now() + kSlice));
                } catch (const std::exception& e) {
                    // An exception leaving the thread function would end the whole program, so it
                    // is kept as text for check_alive() to throw in the caller's thread.
                    crashed_ = std::string("the firmware stopped on the bench: ") + e.what();
                }
                behind = be_->now() < due;
                // More than 0.2 s behind (a slow machine, a debugger): give up on the debt, so
                // the bench keeps its pace from here rather than racing to catch up.
                if (behind && due - be_->now() > static_cast<sim::Cycles>(0.2 * kCyclesPerSecond)) {
                    // Both halves of the pair move together; moving one alone would make the next
                    // target jump.
                    wall0 = Clock::now();
                    sim0 = be_->now();
                }
            }
            const auto now = Clock::now();
            const double dt = std::chrono::duration<double>(now - rate_wall).count();
            if (dt >= 1.0) {
                ratio_ = static_cast<double>(be_->now() - rate_sim) / kCyclesPerSecond / dt;
                rate_wall = now;
                rate_sim = be_->now();
            }
        }
        // The thread sleeps only when it has caught up. While behind, it goes straight to the next
        // slice, giving up the lock in between.
        if (!behind) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// The caller must already hold mu_, since the worker writes crashed_ under it.
void BenchTarget::check_alive() const
{
    if (!crashed_.empty()) throw TargetError(crashed_);
}

void BenchTarget::connect()
{
    std::lock_guard lk(mu_);
    // On a running bench this does nothing, so connecting again does not reset the motor.
    if (crashed_.empty()) return;
    be_->boot();
    // Cleared only after boot() has returned: if booting throws, the bench still counts as
    // crashed.
    crashed_.clear();
    // A fresh board starts from its parameters again.
    set_.supply_v = be_->board().params().supply.source_v;
    set_.load_nm = be_->board().params().motor.load_nm;
    set_.driver_fault = false;
    set_.hall_stuck_low = set_.hall_stuck_high = 0;
    set_.hall_wiring = {0, 1, 2};
}

bool BenchTarget::connected() const
{
    std::lock_guard lk(mu_);
    return crashed_.empty();
}

void BenchTarget::read(uint64_t addr, std::span<uint8_t> out)
{
    std::lock_guard lk(mu_);
    check_alive();
    size_t i = 0;
    while (i < out.size()) {
        const uint64_t a = addr + i;
        const size_t left = out.size() - i;
        // Each step takes the widest naturally aligned access that fits. Eight bytes from an
        // address ending in 1 are read as 1, 2, 4 and 1 bytes. The lock is held throughout, so no
        // simulation slice runs between the pieces.
        const size_t n = (a % 4 == 0 && left >= 4) ? 4 : (a % 2 == 0 && left >= 2) ? 2 : 1;
        const uint64_t v = be_->read(a, n);
        for (size_t b = 0; b < n; ++b) out[i + b] = static_cast<uint8_t>(v >> (8 * b));
        i += n;
    }
}

void BenchTarget::write(uint64_t addr, std::span<const uint8_t> data)
{
    std::lock_guard lk(mu_);
    check_alive();
    size_t i = 0;
    while (i < data.size()) {
        const uint64_t a = addr + i;
        const size_t left = data.size() - i;
        const size_t n = (a % 4 == 0 && left >= 4) ? 4 : (a % 2 == 0 && left >= 2) ? 2 : 1;
        uint64_t v = 0;
        // Bytes are assembled least significant first, the mirror of read(), so an aligned 4-byte
        // variable reaches the backend as one write.
        for (size_t b = 0; b < n; ++b) v |= uint64_t{data[i + b]} << (8 * b);
        be_->write(a, v, n);
        i += n;
    }
}

void BenchTarget::set_load(double nm)
{
    std::lock_guard lk(mu_);
    check_alive();
    be_->board().set_load(nm);
    // Recorded after the board has taken the value, so an exception there leaves the remembered
    // setting as it was. The other stimuli keep the same order.
    set_.load_nm = nm;
}

void BenchTarget::set_supply(double volts)
{
    std::lock_guard lk(mu_);
    check_alive();
    be_->board().set_supply(volts);
    set_.supply_v = volts;
}

void BenchTarget::set_driver_fault(bool active)
{
    std::lock_guard lk(mu_);
    check_alive();
    be_->board().set_fault(active);
    set_.driver_fault = active;
}

void BenchTarget::set_hall_stuck(unsigned low, unsigned high)
{
    std::lock_guard lk(mu_);
    check_alive();
    be_->board().set_hall_stuck(low, high);
    // The record keeps one bit for each of the three Hall lines, while the board receives the
    // arguments as passed.
    set_.hall_stuck_low = low & 7u;
    set_.hall_stuck_high = high & 7u;
}

void BenchTarget::set_hall_wiring(std::array<unsigned, 3> sensor_on_line)
{
    std::lock_guard lk(mu_);
    check_alive();
    be_->board().set_hall_wiring(sensor_on_line);
    set_.hall_wiring = sensor_on_line;
}

BenchState BenchTarget::state()
{
    std::lock_guard lk(mu_);
    check_alive();
    sim::Board& b = be_->board();
    b.update();
    // The copy brings the remembered stimuli; the lines below fill in the measured signals, all
    // under the same lock and so from one moment.
    BenchState s = set_;
    s.sim_s = static_cast<double>(be_->now()) / kCyclesPerSecond;
    s.speed_rpm = b.speed_rpm();
    s.vbus = b.vbus();
    s.ibus = b.ibus_avg();
    s.led = b.led();
    s.nfault = b.nfault();
    s.shoot_through = b.shoot_through();
    s.realtime_ratio = ratio_;
    return s;
}

} // namespace morvane::gui
