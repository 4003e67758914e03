// Register-level model of the MSPM0G3507 subset the firmware uses, with its interrupt
// controller, event fabric and time base. Time is counted in 80 MHz CPU cycles; peripherals
// catch up lazily and put their future happenings into one event queue, so idle time is free.
// The count runs at 80 MHz from reset: the few microseconds the real part spends on its 32 MHz
// reset clock before the configuration switches to the PLL are not slowed down.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/mcu/event_queue.h"

namespace morvane::sim {

inline constexpr uint64_t kCpuHz = 80'000'000;
inline constexpr Cycles kCyclesPerUs = 80;

// Bad input to the model (unmapped address, wrong width, unaligned access): always loud.
class BusError : public std::runtime_error {
public:
    BusError(uint32_t address, const std::string& what);
    uint32_t address() const { return address_; }

private:
    uint32_t address_;
};

// A configuration the device does not allow or the model does not model (a clock above its
// limit, an output source the model has no meaning for): always loud, never a guess.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Port : uint8_t { A = 0, B = 1 };
struct PinRef {
    Port port;
    uint8_t pin;
    friend bool operator==(PinRef, PinRef) = default;
};
std::string pin_name(PinRef p); // "PA26"
std::string hex32(uint64_t v);  // "0x4000A000": an address or a register word in a message
bool parse_pin(const std::string& s, PinRef& out);

// Outputs of one TIMA0 compare unit as its two pins show them.
struct PwmPair {
    bool high = false; // main output (high-side gate)
    bool low = false;  // complementary output (low-side gate)
};

// What the model calls on the board side. sync() brings the board up to `now` before the model
// changes anything the board can see (an output pin) or takes a sample of an analog input.
class BoardHooks {
public:
    virtual ~BoardHooks() = default;
    virtual void sync(Cycles now) = 0;
};

class Mcu;
class Gpio;
class Timer;
class Adc;
class Sysctl;
class Vref;
class Cpuss;
class Spi;

// A peripheral instance on the bus. Offsets are from the instance base. The base class handles
// the key-protected power/reset words for instances that have them: until power is enabled the
// rest of the block reads as zero and ignores writes, as the silicon does.
class Peripheral {
public:
    Peripheral(Mcu& mcu, std::string name, uint32_t base, uint32_t size, bool has_power);
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    const std::string& name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    bool powered() const { return !has_power_ || powered_; }

    // The word a read at `offset` returns when that read is a plain load: no side effect,
    // nothing to catch up, no power word. nullptr when the read must take bus_read(). The
    // answer holds until the Mcu's direct_epoch() changes (power of a block, reset, or the
    // block's own direct_changed()), and for reads before `until` (the block's next change
    // of the word that it makes lazily, without an event in the queue). Part of the direct
    // reads' fast path (fast_direct_reads.cpp).
    const uint32_t* direct_word(uint32_t offset, Cycles& until) const;

    uint32_t bus_read(uint32_t offset)
    {
        // The power and reset words, and a block cut off from the bus, take the slow path.
        if (has_power_ && (!powered_ || offset - 0x800u < 0x18u)) [[unlikely]] {
            return power_word_read(offset);
        }
        return read_reg(offset);
    }
    void bus_write(uint32_t offset, uint32_t value);
    void power_on_reset();

    // Event fabric: a publisher put an event on `channel`.
    virtual void on_channel(uint8_t /*channel*/) {}

protected:
    // Peripheral-specific registers; throw BusError through unmapped() for unknown offsets.
    virtual uint32_t read_reg(uint32_t offset) = 0;
    virtual void write_reg(uint32_t offset, uint32_t value) = 0;
    virtual void reset_regs() = 0;
    // A register whose read_reg is only a load of this word (override for such registers;
    // asked only by the direct reads' fast path).
    virtual const uint32_t* plain_reg(uint32_t /*offset*/) const { return nullptr; }
    // Whether `offset` is a register of the block at all. Every other offset is reserved and
    // an access is a BusError, powered or not (a block with a power word answers this one).
    virtual bool is_register(uint32_t /*offset*/) const { return true; }
    // The first cycle at which a plain register's word may read otherwise than it holds now
    // although no event falls due (a flag that the block raises lazily, on its next access).
    virtual Cycles plain_until(uint32_t /*offset*/) const { return kNever; }
    [[noreturn]] void unmapped(uint32_t offset, const char* what) const;

    Mcu& mcu_;

private:
    static constexpr uint32_t kZeroWord = 0; // what an unpowered block reads as
    uint32_t power_word_read(uint32_t offset);
    void set_powered(bool on);

    std::string name_;
    uint32_t base_;
    uint32_t size_;
    bool has_power_;
    bool powered_ = false;
    bool reset_sticky_ = false;
};

class Mcu {
public:
    Mcu();
    ~Mcu();
    Mcu(const Mcu&) = delete;
    Mcu& operator=(const Mcu&) = delete;

    // Power-on reset: every register to its reset value, time to zero, queue empty.
    void reset();

    // ---- bus (throws BusError) ----
    uint32_t read(uint32_t addr, unsigned width);
    void write(uint32_t addr, uint32_t value, unsigned width);

    // ---- time ----
    Cycles now() const { return now_; }
    // Runs every event due at or before t, in time order, then sets now() to t.
    void advance_to(Cycles t)
    {
        if (queue_.next_time() > t) { // nothing due: only time moves (the engine's every access)
            if (t > now_) {
                now_ = t;
            }
            return;
        }
        run_events_to(t);
    }
    Cycles next_event_time() const { return queue_.next_time(); }
    EventQueue& queue() { return queue_; }
    // The callable goes straight into the queue's slot, without a std::function in between.
    template <class F> EventId schedule(Cycles at, F&& fn) { return queue_.schedule(at, std::forward<F>(fn)); }
    void cancel(EventId id) { queue_.cancel(id); }

    // ---- interrupt controller (all lines one priority, served lowest number first) ----
    // A peripheral asserts or releases its request on a line; lines are level-like.
    void set_irq(int line, int source, bool asserted);
    uint32_t nvic_enabled() const { return nvic_enabled_; }
    uint32_t nvic_pending() const { return nvic_pending_ | (nvic_asserted_ & ~nvic_active_); }
    // Lowest-numbered pending and enabled line, or -1.
    int next_irq() const;
    // Exception entry and return, called by the engine around a handler.
    void irq_enter(int line);
    void irq_exit(int line);
    uint32_t primask() const { return primask_; }
    void set_primask(uint32_t v) { primask_ = v & 1u; }

    // ---- event fabric ----
    void publish(uint8_t channel);
    // Events published on a channel since reset (channels 1-15).
    uint64_t channel_events(uint8_t channel) const { return channel < 16 ? channel_events_[channel] : 0; }

    // ---- board side ----
    void attach_board(BoardHooks* hooks) { board_ = hooks; }
    void sync_board()
    {
        ++output_epoch_;
        if (board_ != nullptr) board_->sync(now_);
    }
    // The same before a sample of an analog input, which changes nothing the board sees.
    void sync_board_for_sample()
    {
        if (board_ != nullptr) board_->sync(now_);
    }
    // Moves at every sync_board(), input change, power change and reset: while it stands still
    // the pins show what they showed, apart from the changes next_output_change() announces.
    uint64_t output_epoch() const { return output_epoch_; }
    void drive_input(PinRef pin, bool level);
    bool input_level(PinRef pin) const; // what the board drives onto the pin
    // Level the MCU drives on a pin, and whether it drives it at all (IOMUX and enables decide).
    bool pin_driven(PinRef pin) const;
    bool pin_output(PinRef pin) const;
    PwmPair pwm_pair(int unit) const; // TIMA0 units 1-3, through their pins
    // Earliest time after `after` at which any timer output may change by itself.
    Cycles next_output_change(Cycles after) const;
    void set_analog(int adc, int channel, double volts);
    double analog(int adc, int channel) const;
    void set_external_vref(double volts) { external_vref_ = volts; }
    double external_vref() const { return external_vref_; }

    // ---- peripheral access for the model's own parts and tests ----
    Gpio& gpio(Port p);
    Timer& tima0();
    Timer& timg0();
    Adc& adc(int n);
    Sysctl& sysctl();
    Vref& vref();
    Cpuss& cpuss();
    Spi& spi1();
    uint32_t iomux_pincm(unsigned index) const; // index 0 = PINCM1
    // IOMUX calls this after a PINCM write: the pin's input path may have changed.
    void pincm_changed(unsigned index);
    // A GPIO port calls this after its output latch or enable changed on the pins in `mask`:
    // a pin whose input buffer is on reads back what it drives.
    void gpio_outputs_changed(Port port, uint32_t mask);
    double vref_volts() const; // internal reference output, 0 when off

    // Counters for benchmarks.
    uint64_t bus_accesses() const { return bus_accesses_; }

    // The one fast-paths switch of model, board and engine: on (the default) the speed-ups in
    // their own files serve what they can; off, every answer takes the plain path. A run is the
    // same either way, to the cycle and the bit. A setting, not state: reset() keeps it.
    void set_fast_paths(bool on) { fast_paths_ = on; }
    bool fast_paths() const { return fast_paths_; }

    // For the native engine's inline read path, which serves a plain register without calling
    // into the model (fast_direct_reads.cpp). direct_word: the word a read of `addr` returns
    // when that read is a plain load (see Peripheral::direct_word), else nullptr, and always
    // nullptr with the fast paths off. Such an answer holds while direct_epoch() is unchanged,
    // for reads before `until`. The engine then moves time and counts the access itself,
    // through the words of direct_state(), exactly as read() and advance_to() would.
    const uint32_t* direct_word(uint32_t addr, Cycles& until) const;
    uint64_t direct_epoch() const { return direct_epoch_; }
    // A block calls this when a word it called plain may stop being one before its `until`.
    void direct_changed() { ++direct_epoch_; }
    struct DirectState {
        Cycles* now;
        uint64_t* bus_accesses;
    };
    DirectState direct_state() { return DirectState{&now_, &bus_accesses_}; }

private:
    struct Impl;
    Peripheral* find(uint32_t addr) const
    {
        const uint32_t page = (addr - 0x40000000u) >> 12;
        // Pages are filled only inside each block's own range: a hit is always a mapped block.
        return page < 0x1000u ? pages_[page] : nullptr;
    }
    void run_events_to(Cycles t);
    // Re-evaluates what the pin's input buffer sees and hands it to the pin's function.
    void present_input(PinRef pin);
    // Whether the MCU drives the pin, and the level it drives.
    bool pin_drive(PinRef pin, bool& level) const;
    uint32_t core_read(uint32_t addr);
    void core_write(uint32_t addr, uint32_t value);

    Cycles now_ = 0;
    EventQueue queue_;
    std::unique_ptr<Impl> impl_;
    std::vector<Peripheral*> peripherals_;
    // Page table: one entry per 4 KiB of the peripheral space 0x40000000-0x40FFFFFF.
    std::vector<Peripheral*> pages_;
    uint32_t nvic_enabled_ = 0;
    uint32_t nvic_pending_ = 0;
    uint32_t nvic_active_ = 0;
    uint32_t nvic_asserted_ = 0;
    std::array<uint32_t, 32> irq_sources_{};
    std::array<uint32_t, 8> nvic_ipr_{};
    uint32_t primask_ = 0;
    BoardHooks* board_ = nullptr;
    std::array<std::array<double, 32>, 2> analog_{};
    double external_vref_ = 3.3;
    uint64_t bus_accesses_ = 0;
    uint64_t direct_epoch_ = 1;
    uint64_t output_epoch_ = 1;
    std::array<uint64_t, 16> channel_events_{};
    bool fast_paths_ = true;

    friend class Peripheral; // moves direct_epoch_ and output_epoch_ on a change of its power
};

} // namespace morvane::sim
