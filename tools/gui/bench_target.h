// The in-process virtual bench as a target: an engine and the motor board, run in a thread of
// its own and paced to wall time, so the page sees the motor as it would see a real one.
// Memory accesses and bench stimuli are taken between run slices, under one lock.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/bench/backend.h"
#include "tools/gui/target.h"

namespace morvane::gui {

// What only the bench offers: a shaft load, the supply, and the faults a person without hardware
// needs to make every fault path of the firmware happen.
struct BenchState {
    double sim_s = 0;
    double load_nm = 0;
    double supply_v = 0;
    bool driver_fault = false; // injected nFAULT
    unsigned hall_stuck_low = 0, hall_stuck_high = 0;
    std::array<unsigned, 3> hall_wiring{0, 1, 2}; // the sensor on each MCU line (sim::Board)
    // Board signals, as a scope on the real bench would show them.
    double speed_rpm = 0;
    double vbus = 0;
    double ibus = 0;
    bool led = false;
    bool nfault = true;
    uint64_t shoot_through = 0;
    double realtime_ratio = 0; // simulated s per wall s over the last second (1 when keeping up)
};

class BenchControls {
public:
    virtual ~BenchControls() = default;
    virtual void set_load(double nm) = 0;      // >= 0 (motor board)
    virtual void set_supply(double volts) = 0; // >= 0
    virtual void set_driver_fault(bool active) = 0;
    virtual void set_hall_stuck(unsigned low, unsigned high) = 0;
    virtual void set_hall_wiring(std::array<unsigned, 3> sensor_on_line) = 0; // std::invalid_argument
    virtual BenchState state() = 0;
};

class BenchTarget final : public Target, public BenchControls {
public:
    // Boots the backend and starts running it; `speed` is simulated s per wall s (1 = wall time).
    BenchTarget(std::unique_ptr<bench::Backend> backend, std::string label, double speed = 1.0);
    ~BenchTarget() override;
    BenchTarget(const BenchTarget&) = delete;
    BenchTarget& operator=(const BenchTarget&) = delete;

    std::string describe() const override { return label_; }
    void connect() override; // after a firmware crash: boots again
    bool connected() const override;
    void read(uint64_t addr, std::span<uint8_t> out) override;
    void write(uint64_t addr, std::span<const uint8_t> data) override;
    BenchControls* bench() override { return this; }

    void set_load(double nm) override;
    void set_supply(double volts) override;
    void set_driver_fault(bool active) override;
    void set_hall_stuck(unsigned low, unsigned high) override;
    void set_hall_wiring(std::array<unsigned, 3> sensor_on_line) override;
    BenchState state() override;

private:
    void loop();
    void check_alive() const; // throws TargetError with the crash message

    std::unique_ptr<bench::Backend> be_;
    std::string label_;
    double speed_;
    mutable std::mutex mu_;
    std::string crashed_; // the engine's error, empty while it runs
    std::atomic<bool> stop_{false};
    double ratio_ = 0;
    BenchState set_; // the stimuli as last set (the board keeps no getters for them)
    std::thread thread_;
};

} // namespace morvane::gui
