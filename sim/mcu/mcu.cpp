/*
 * Joins the peripheral models into one chip: bus decoding, interrupt lines, event channels and pin
 * routing. A register access finds its block through a table of 4 KiB pages and goes on to the
 * block's register code; the NVIC words and the factory constants are tried next, and anything
 * else throws BusError. Pin state meets in present_input, which board levels, GPIO output changes
 * and PINCM writes all reach, while pin_drive and pwm_pair answer the board from the same routing.
 * Blocks raise requests through set_irq; next_irq, irq_enter and irq_exit then take a line through
 * its handler. The epoch counters only ever count up, so whoever holds an older value knows its
 * copy is stale.
 */
#include "sim/mcu/mcu.h"

#include <cstdio>

#include "sim/mcu/device_map.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

// Pads to at least eight digits; a value wider than 32 bits prints all its digits, and 16 of them
// with the prefix and terminator still fit the buffer.
std::string hex32(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

namespace {

// What a pin function selection connects to.
enum class Signal : uint8_t { None, Gpio, Ccp, CcpN, Fault, SpiOut, SpiIn };
struct PinFunction {
    uint8_t pf;
    Signal signal;
    uint8_t index; // compare unit or fault input number
};
// Holds one alternate function per pin. A pin that has none keeps the zeroed Signal::None, which
// pin_signal tests before it compares function numbers.
struct PinInfo {
    uint8_t pincm; // 1-based PINCM number; 0: no such pin
    PinFunction alt;
};

// PINCM number of every port pin (device pin table): PA0..PA31 and PB0..PB27.
constexpr uint8_t kPincmA[32] = {1,  2,  7,  8,  9,  10, 11, 14, 19, 20, 21, 22, 34, 35, 36, 37,
                                 38, 39, 40, 41, 42, 46, 47, 53, 54, 55, 59, 60, 3,  4,  5,  6};
// The two port tables together hold each number from 1 to 60 once, so the reverse table by_pincm
// has an entry for every PINCM word. Keep that when editing: a duplicate would hide one pin and
// leave another word without any.
constexpr uint8_t kPincmB[28] = {12, 13, 15, 16, 17, 18, 23, 24, 25, 26, 27, 28, 29, 30,
                                 31, 32, 33, 43, 44, 45, 48, 49, 50, 51, 52, 56, 57, 58};

// Peripheral functions of the pins the board is wired to; every pin also has GPIO as function 1.
struct PinAlt {
    PinRef pin;
    PinFunction fn;
};
// A pin may appear once only, since make_pin_tables would keep just the last entry. The index is
// the compare unit or fault input; for the SPI pins it is not used. PB20 with function 7, for
// example, shows the CCP output of unit 1.
constexpr PinAlt kAlts[] = {
    {{Port::B, 20}, {7, Signal::Ccp, 1}},   {{Port::B, 13}, {5, Signal::CcpN, 1}},  {{Port::B, 4}, {5, Signal::Ccp, 2}},
    {{Port::B, 1}, {5, Signal::CcpN, 2}},   {{Port::A, 28}, {4, Signal::Ccp, 3}},   {{Port::A, 31}, {4, Signal::CcpN, 3}},
    {{Port::A, 27}, {5, Signal::Fault, 2}}, {{Port::B, 9}, {3, Signal::SpiOut, 0}}, {{Port::B, 8}, {3, Signal::SpiOut, 0}},
    {{Port::B, 7}, {3, Signal::SpiIn, 0}},  {{Port::B, 0}, {3, Signal::SpiOut, 0}},
};

// Gives PB4 slot 1 * 32 + 4 = 36. make_pin_tables fills port B from slot 32 on, so this relies on
// Port::A being 0 and Port::B being 1.
constexpr unsigned pin_slot(PinRef p) { return static_cast<unsigned>(p.port) * 32u + p.pin; }

struct PinTables {
    std::array<PinInfo, 64> by_pin{};  // indexed by pin_slot
    // Slot 0 stays unused because PINCM numbers start at 1, hence 61 entries for 60 words.
    std::array<PinRef, 61> by_pincm{}; // indexed by PINCM number
};

constexpr PinTables make_pin_tables()
{
    PinTables t{};
    for (uint8_t n = 0; n < 32; ++n) {
        t.by_pin[n].pincm = kPincmA[n];
        t.by_pincm[kPincmA[n]] = PinRef{Port::A, n};
    }
    for (uint8_t n = 0; n < 28; ++n) {
        t.by_pin[32u + n].pincm = kPincmB[n];
        t.by_pincm[kPincmB[n]] = PinRef{Port::B, n};
    }
    for (const auto& a : kAlts) {
        t.by_pin[pin_slot(a.pin)].alt = a.fn;
    }
    return t;
}
// Built at compile time, so a table entry that indexes out of range fails the build instead of
// corrupting a lookup.
constexpr PinTables kPinTables = make_pin_tables();

// Returns null for a pin the package table lacks, PB28 to PB31 included. The range check must come
// before pin_slot: pin 40 of port A would otherwise land in slot 40, which is PB8.
const PinInfo* pin_info(PinRef p)
{
    if (p.pin > 31) {
        return nullptr;
    }
    const PinInfo& i = kPinTables.by_pin[pin_slot(p)];
    return i.pincm != 0 ? &i : nullptr;
}

// Resolves a PINCM word to the signal the pin carries. `index` is written only for an alternate
// function, so callers set it to 0 first. A function number the table does not list counts as
// unconnected, not as an error.
Signal pin_signal(const PinInfo& info, uint32_t pincm, uint8_t& index)
{
    if ((pincm & dev::iomux::PINCM_PC) == 0) {
        return Signal::None;
    }
    const uint32_t pf = pincm & dev::iomux::PINCM_PF_MASK;
    if (pf == dev::iomux::PF_GPIO) {
        return Signal::Gpio;
    }
    if (info.alt.signal != Signal::None && info.alt.pf == pf) {
        index = info.alt.index;
        return info.alt.signal;
    }
    return Signal::None;
}

} // namespace

BusError::BusError(uint32_t address, const std::string& what)
    : std::runtime_error("bus error at " + hex32(address) + ": " + what), address_(address)
{
}

std::string pin_name(PinRef p) { return std::string("P") + (p.port == Port::A ? "A" : "B") + std::to_string(p.pin); }

// Accepts P, a port letter and one or two digits; `out` is left alone on failure. With at most two
// digits the number stays below 100 and cannot overflow. PB28 to PB31 parse although they have no
// PINCM word; pin_info rejects them later.
bool parse_pin(const std::string& s, PinRef& out)
{
    if (s.size() < 3 || s.size() > 4 || s[0] != 'P' || (s[1] != 'A' && s[1] != 'B')) {
        return false;
    }
    int n = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        n = n * 10 + (s[i] - '0');
    }
    if (n > 31) {
        return false;
    }
    out = PinRef{s[1] == 'A' ? Port::A : Port::B, static_cast<uint8_t>(n)};
    return true;
}

// ---- Peripheral --------------------------------------------------------------------------

Peripheral::Peripheral(Mcu& mcu, std::string name, uint32_t base, uint32_t size, bool has_power)
    : mcu_(mcu), name_(std::move(name)), base_(base), size_(size), has_power_(has_power)
{
}

// Reports the absolute address, so the error names what the firmware accessed rather than the
// offset in the block.
void Peripheral::unmapped(uint32_t offset, const char* what) const { throw BusError(base_ + offset, name_ + ": " + what); }

// Changes only the power flag and the epochs, and the epochs only on a real change, so repeated
// PWREN writes do not invalidate anything. Register contents stay as they are until reset_regs
// runs.
void Peripheral::set_powered(bool on)
{
    if (on != powered_) {
        powered_ = on;
        ++mcu_.direct_epoch_; // unpowered blocks read as zero: direct words change meaning
        ++mcu_.output_epoch_;
    }
}

// Power goes off before the registers are cleared. Gpio::reset_regs checks powered() and so skips
// the board catch-up here, where Mcu::reset has already set the clock back to 0.
void Peripheral::power_on_reset()
{
    set_powered(false);
    reset_sticky_ = false;
    reset_regs();
}

uint32_t Peripheral::power_word_read(uint32_t offset)
{
    // The power, reset and status words are answered before the power check, so the firmware can
    // read them while the block is off. Other registers then read 0, and a reserved offset throws
    // in either state.
    if (offset == 0x800) {
        return powered_ ? dev::common::PWREN_ENABLE : 0u;
    }
    if (offset == 0x804) {
        return 0; // write-only
    }
    if (offset == 0x814) {
        return reset_sticky_ ? dev::common::STAT_RESETSTKY : 0u;
    }
    if (!powered_) {
        if (!is_register(offset)) {
            unmapped(offset, "read of a reserved offset");
        }
        return 0;
    }
    return read_reg(offset); // another word of the 0x800 page, e.g. the ADC's CLKCFG
}

// Handles the power words first, so that a block can be switched on or reset while unpowered.
// Writes to the registers of an unpowered block are dropped, but a reserved offset still throws. A
// block without a power word skips all this and treats 0x800 as an ordinary offset.
void Peripheral::bus_write(uint32_t offset, uint32_t value)
{
    if (has_power_) {
        if (offset == 0x800) {
            // Without the right key the write has no effect and raises no error.
            if ((value & dev::common::KEY_MASK) == dev::common::PWREN_KEY) {
                set_powered((value & dev::common::PWREN_ENABLE) != 0);
            }
            return;
        }
        if (offset == 0x804) {
            if ((value & dev::common::KEY_MASK) == dev::common::RSTCTL_KEY) {
                if ((value & dev::common::RSTCTL_RESETASSERT) != 0) {
                    reset_regs();
                    reset_sticky_ = true;
                }
                // Tested after the assert bit, so one write with both bits resets the block and
                // leaves the sticky flag clear.
                if ((value & dev::common::RSTCTL_RESETSTKYCLR) != 0) {
                    reset_sticky_ = false;
                }
            }
            return;
        }
        if (offset == 0x814) {
            return;
        }
        if (!powered_) {
            if (!is_register(offset)) {
                unmapped(offset, "write of a reserved offset");
            }
            return;
        }
    }
    write_reg(offset, value);
}

// ---- Mcu ---------------------------------------------------------------------------------

struct Mcu::Impl {
    // GPIOA and GPIOB share the GROUP1 line under source numbers 0 and 1. The numbers are bit
    // positions in irq_sources_ and must differ, or one port's release would drop the other's
    // request.
    explicit Impl(Mcu& m)
        : gpioa(m, Port::A, dev::base::GPIOAB, 0),
          gpiob(m, Port::B, dev::base::GPIOBB, 1),
          tima0(m, "TIMA0", dev::base::TIMA0B, Timer::Kind::A, dev::irq::TIMA0, 4),
          timg0(m, "TIMG0", dev::base::TIMG0B, Timer::Kind::G, dev::irq::TIMG0, 2),
          adc0(m, 0, dev::base::ADC0, dev::irq::ADC0),
          adc1(m, 1, dev::base::ADC1, dev::irq::ADC1),
          adc0_results(m, adc0, dev::base::ADC0_RESULTS),
          adc1_results(m, adc1, dev::base::ADC1_RESULTS),
          sysctl(m),
          iomux(m),
          vref(m),
          spi1(m, "SPI1", dev::base::SPI1B),
          mathacl(m),
          cpuss(m)
    {
    }
    Gpio gpioa, gpiob;
    Timer tima0, timg0;
    Adc adc0, adc1;
    // Declared after the ADCs, since members are built in declaration order and each result region
    // is given its ADC.
    AdcResults adc0_results, adc1_results;
    Sysctl sysctl;
    Iomux iomux;
    Vref vref;
    Spi spi1;
    Mathacl mathacl;
    Cpuss cpuss;
    // The raw levels before input enable and inversion. They are kept apart from the GPIO's input
    // word, which holds the result after both, so a later PINCM change can be worked out again
    // from here.
    std::array<uint32_t, 2> board_levels{}; // what the board drives on each port
};

Mcu::Mcu() : impl_(std::make_unique<Impl>(*this)), pages_(0x1000, nullptr)
{
    Impl& i = *impl_;
    // The order of this list is the order in which publish calls subscribers and reset clears the
    // blocks.
    peripherals_ = {&i.adc0,   &i.adc1,  &i.vref,    &i.timg0, &i.gpioa, &i.gpiob,
                    &i.sysctl, &i.cpuss, &i.mathacl, &i.iomux, &i.spi1,  &i.tima0};
    std::vector<Peripheral*> decoded = peripherals_;
    // The result regions are decoded but not listed: they hold no state of their own to reset
    // and subscribe to no event.
    decoded.push_back(&i.adc0_results);
    decoded.push_back(&i.adc1_results);
    for (Peripheral* p : decoded) {
        for (uint32_t a = p->base(); a < p->base() + p->size(); a += 0x1000) {
            // One entry per 4 KiB from 0x40000000: address 0x40001000 has index 1, and a block of
            // 0x2000 bytes fills two entries. The table's 0x1000 entries span 16 MiB.
            pages_[(a - 0x40000000u) >> 12] = p;
        }
    }
    reset();
}

Mcu::~Mcu() = default;

// Interrupt state and queued events are cleared before the blocks, because a block's reset_regs
// may call set_irq again. The epochs are counted up, not zeroed, so pointers handed out before the
// reset no longer match. Analog inputs and board levels belong to the outside and are kept.
void Mcu::reset()
{
    ++direct_epoch_;
    ++output_epoch_;
    now_ = 0;
    queue_.clear();
    nvic_enabled_ = nvic_pending_ = nvic_active_ = nvic_asserted_ = 0;
    irq_sources_ = {};
    nvic_ipr_ = {};
    primask_ = 0;
    bus_accesses_ = 0;
    channel_events_ = {};
    for (Peripheral* p : peripherals_) {
        p->power_on_reset();
    }
    // The board's levels survive a reset of the chip: re-present them to the input buffers.
    for (unsigned n = 1; n <= 60; ++n) {
        // Must follow the block resets. The PINCM words are then 0, so each input buffer goes low,
        // and with the polarity fields already cleared that change sets no edge flag.
        present_input(kPinTables.by_pincm[n]);
    }
}

namespace {

// Out of line, so that the bus path stays a few instructions when nothing is wrong.
[[noreturn]] __attribute__((noinline, cold)) void bad_access(uint32_t addr, unsigned width, bool write)
{
    // Width is tested before alignment, so an access wrong in both ways reports its width. What
    // passes both tests can only be unmapped.
    if (width != 4) {
        throw BusError(addr, "access of " + std::to_string(width) + " bytes to a 32-bit register");
    }
    if ((addr & 3u) != 0) {
        throw BusError(addr, "unaligned access");
    }
    throw BusError(addr, write ? "write of an unmapped address" : "read of an unmapped address");
}

} // namespace

// Accesses are counted before they are checked, so one that throws counts too. Loads served
// through direct_word do not pass here and are not counted.
uint32_t Mcu::read(uint32_t addr, unsigned width)
{
    ++bus_accesses_;
    if (width != 4 || (addr & 3u) != 0) [[unlikely]] {
        bad_access(addr, width, false);
    }
    if (Peripheral* p = find(addr)) [[likely]] {
        return p->bus_read(addr - p->base());
    }
    if (addr >= dev::base::NVICB && addr < dev::base::NVICB + 0x400) {
        return core_read(addr);
    }
    // The unsigned subtraction wraps for an address below the region, so this one comparison
    // checks both ends.
    if (addr - dev::base::FACTORY < dev::base::FACTORY_SIZE) {
        return Sysctl::factory_word(addr - dev::base::FACTORY);
    }
    bad_access(addr, width, false);
}

void Mcu::write(uint32_t addr, uint32_t value, unsigned width)
{
    ++bus_accesses_;
    if (width != 4 || (addr & 3u) != 0) [[unlikely]] {
        bad_access(addr, width, true);
    }
    if (Peripheral* p = find(addr)) [[likely]] {
        p->bus_write(addr - p->base(), value);
        return;
    }
    if (addr >= dev::base::NVICB && addr < dev::base::NVICB + 0x400) {
        core_write(addr, value);
        return;
    }
    if (addr - dev::base::FACTORY < dev::base::FACTORY_SIZE) {
        throw BusError(addr, "factory region: write of a read-only constant");
    }
    bad_access(addr, width, true);
}

uint32_t Mcu::core_read(uint32_t addr)
{
    const uint32_t off = addr - dev::base::NVICB;
    switch (off) {
    case 0x000:
    case 0x080: return nvic_enabled_;
    case 0x100:
    case 0x180: return nvic_pending();
    default:
        if (off >= 0x300 && off < 0x320) {
            return nvic_ipr_[(off - 0x300) / 4];
        }
    }
    throw BusError(addr, "NVIC: read of an unmodelled register");
}

void Mcu::core_write(uint32_t addr, uint32_t value)
{
    const uint32_t off = addr - dev::base::NVICB;
    switch (off) {
    // Only the one bits of a value act on the set and clear words, so the firmware can change one
    // line without reading the others first. Clearing a pending bit leaves nvic_asserted_ as it
    // is, since the block still holds its request.
    case 0x000: nvic_enabled_ |= value; return;
    case 0x080: nvic_enabled_ &= ~value; return;
    case 0x100: nvic_pending_ |= value; return;
    case 0x180: nvic_pending_ &= ~value; return;
    default:
        if (off >= 0x300 && off < 0x320) {
            // Two priority bits per line are implemented; all lines stay at one priority in
            // this firmware, so the model keeps the value but serves lines by number.
            nvic_ipr_[(off - 0x300) / 4] = value & 0xC0C0C0C0u;
            return;
        }
    }
    throw BusError(addr, "NVIC: write of an unmodelled register");
}

// The next time is read again on each pass because an event may queue another one due before `t`.
// The clock moves to the event's time before the event runs, so its code sees the right now_. An
// event already overdue runs at the current time: the clock never goes back.
void Mcu::run_events_to(Cycles t)
{
    while (queue_.next_time() <= t) {
        const Cycles at = queue_.next_time();
        if (at > now_) {
            now_ = at;
        }
        queue_.run_one(at);
    }
    if (t > now_) {
        now_ = t;
    }
}

// A line stays asserted while any of its source bits is set. If GPIOA and then GPIOB assert
// GROUP1, the bits become 1 and then 3, and only the first latches a pending request; when GPIOA
// releases, 2 is left and the line holds. `source` must be below 32 for the shift.
void Mcu::set_irq(int line, int source, bool asserted)
{
    if (line < 0 || line >= 32) {
        return;
    }
    const uint32_t bit = 1u << source;
    if (asserted) {
        irq_sources_[line] |= bit;
    } else {
        irq_sources_[line] &= ~bit;
    }
    const uint32_t lbit = 1u << line;
    if (irq_sources_[line] != 0) {
        if ((nvic_asserted_ & lbit) == 0) {
            // A new request latches even if it is released at once, also while the line's
            // handler runs (active and pending): it is taken again after the return.
            nvic_pending_ |= lbit;
        }
        nvic_asserted_ |= lbit;
    } else {
        nvic_asserted_ &= ~lbit;
    }
}

int Mcu::next_irq() const
{
    if (primask_ != 0 || nvic_active_ != 0) {
        return -1; // one priority: a handler is never preempted
    }
    const uint32_t ready = nvic_pending() & nvic_enabled_;
    if (ready == 0) {
        return -1;
    }
    return __builtin_ctz(ready);
}

// Clears the latch on entry, so that a new request during the handler can set it again and is not
// lost.
void Mcu::irq_enter(int line)
{
    const uint32_t bit = 1u << line;
    nvic_pending_ &= ~bit;
    nvic_active_ |= bit;
}

void Mcu::irq_exit(int line)
{
    const uint32_t bit = 1u << line;
    nvic_active_ &= ~bit;
    if ((nvic_asserted_ & bit) != 0) {
        nvic_pending_ |= bit; // level request still there: pend again
    }
}

// Channel 0 means unconnected, so a publisher whose port word is still 0 reaches nobody; 1 to 15
// are valid. Subscribers run inside this call, before the publisher continues. The event is
// counted even if no block listens.
void Mcu::publish(uint8_t channel)
{
    if (channel == 0 || channel >= 16) {
        return;
    }
    ++channel_events_[channel];
    for (Peripheral* p : peripherals_) {
        if (p->powered()) {
            p->on_channel(channel);
        }
    }
}

// The level is stored before present_input runs, because that reads it back through input_level.
void Mcu::drive_input(PinRef pin, bool level)
{
    if (pin.pin > 31) {
        return;
    }
    uint32_t& word = impl_->board_levels[static_cast<int>(pin.port)];
    if (level) {
        word |= 1u << pin.pin;
    } else {
        word &= ~(1u << pin.pin);
    }
    present_input(pin);
}

// Works out again what a pin's input buffer sees and passes it on. It has to run after any change
// of the board level, the port's outputs or the PINCM word, since nothing polls for these.
void Mcu::present_input(PinRef pin)
{
    ++output_epoch_; // an input may drive the timer's fault logic
    const PinInfo* info = pin_info(pin);
    if (info == nullptr) {
        return;
    }
    const uint32_t pincm = impl_->iomux.pincm(info->pincm - 1u);
    uint8_t index = 0;
    const Signal sig = pin_signal(*info, pincm, index);
    bool out = false;
    // The input buffer sees the pin: what the MCU drives on it, else what the board drives.
    const bool physical = pin_drive(pin, out) ? out : input_level(pin);
    // A disabled input reads low whatever the pin does. With inversion a high pin reads low and a
    // low pin reads high.
    const bool buffered = (pincm & dev::iomux::PINCM_INENA) != 0 && (physical != ((pincm & dev::iomux::PINCM_INV) != 0));
    if (sig == Signal::Gpio) {
        gpio(pin.port).input_changed(pin.pin, buffered);
        return;
    }
    if (sig == Signal::Fault) {
        impl_->tima0.fault_input(index, buffered);
    }
    // A pin routed away from GPIO reads low at the port. Moving a high pin to another function is
    // therefore a falling edge for the port.
    gpio(pin.port).input_changed(pin.pin, false);
}

// Feeds changed outputs back to the input buffers, so a port reads its own driven pins. Each pass
// takes the lowest set bit and clears it: mask 0x0A presents pin 1, then pin 3.
void Mcu::gpio_outputs_changed(Port port, uint32_t mask)
{
    while (mask != 0) {
        const auto n = static_cast<uint8_t>(__builtin_ctz(mask));
        mask &= mask - 1u;
        present_input(PinRef{port, n});
    }
}

bool Mcu::input_level(PinRef pin) const
{
    return pin.pin < 32 && ((impl_->board_levels[static_cast<int>(pin.port)] >> pin.pin) & 1u) != 0;
}

namespace {

// What the MCU does with one pin: the route its PINCM word selects, the port's output enable
// and, for a timer output, the unit's outputs (asked for only when the pin shows them).
template <class Outs>
[[gnu::always_inline]] inline bool drive_of(const PinInfo& info, uint32_t pincm, const Gpio& port, unsigned pin,
                                            const Timer& tima0, Outs&& outs, bool& level)
{
    // `level` is the signal after inversion, and the return value says whether the pin drives it.
    // Level can be true on an undriven pin, so callers must combine the two.
    level = false;
    uint8_t index = 0;
    // A peripheral output reaches the pin only through the port's output enable.
    bool driven = port.doe(pin);
    const Signal sig = pin_signal(info, pincm, index);
    switch (sig) {
    case Signal::Gpio: level = port.dout(pin); break;
    case Signal::Ccp:
    case Signal::CcpN: {
        // A timer output needs both the port's output enable and the timer's own output direction.
        driven = driven && tima0.ccp_is_output(index);
        const std::pair<bool, bool>& o = outs(index);
        level = sig == Signal::Ccp ? o.first : o.second;
        break;
    }
    case Signal::SpiOut:
        level = false; // SPI lines idle low: no transfer is ever made
        break;
    default: return false;
    }
    // Inversion comes before the open-drain test, so an inverted low signal counts as high and
    // lets an open-drain pin float.
    if ((pincm & dev::iomux::PINCM_INV) != 0) {
        level = !level;
    }
    if (level && (pincm & dev::iomux::PINCM_HIZ1) != 0) {
        level = false; // open drain: a high output lets the pin float
        return false;
    }
    return driven;
}

} // namespace

bool Mcu::pin_drive(PinRef pin, bool& level) const
{
    level = false;
    const PinInfo* info = pin_info(pin);
    if (info == nullptr) {
        return false;
    }
    const Gpio& port = pin.port == Port::A ? impl_->gpioa : impl_->gpiob;
    // Storage for the pair the lambda returns by reference; it has to outlive the call to
    // drive_of.
    std::pair<bool, bool> outs;
    return drive_of(
        *info, impl_->iomux.pincm(info->pincm - 1u), port, pin.pin, impl_->tima0,
        [&](uint8_t index) -> const std::pair<bool, bool>& {
            outs = impl_->tima0.ccp_outs(index);
            return outs;
        },
        level);
}

bool Mcu::pin_driven(PinRef pin) const
{
    bool level = false;
    return pin_drive(pin, level);
}

// An undriven pin counts as low here; use pin_driven to tell the two apart.
bool Mcu::pin_output(PinRef pin) const
{
    bool level = false;
    return pin_drive(pin, level) && level;
}

PwmPair Mcu::pwm_pair(int unit) const
{
    // The board reads the three pairs at every change of the timer's outputs: the pins are
    // table entries known here, and the pair asks the generator once for both pins.
    static constexpr PinRef kHigh[4] = {{Port::A, 0}, {Port::B, 20}, {Port::B, 4}, {Port::A, 28}};
    // Entry 0 is filler because units count from 1, and the range check keeps it from being used.
    // The pins must agree with the CCP and CCPN entries of kAlts.
    static constexpr PinRef kLow[4] = {{Port::A, 0}, {Port::B, 13}, {Port::B, 1}, {Port::A, 31}};
    if (unit < 1 || unit > 3) {
        return {};
    }
    const PinRef hp = kHigh[unit];
    const PinRef lp = kLow[unit];
    const PinInfo& hi = kPinTables.by_pin[pin_slot(hp)];
    const PinInfo& li = kPinTables.by_pin[pin_slot(lp)];
    const uint32_t hpincm = impl_->iomux.pincm(hi.pincm - 1u);
    const uint32_t lpincm = impl_->iomux.pincm(li.pincm - 1u);
    const Gpio& hport = hp.port == Port::A ? impl_->gpioa : impl_->gpiob;
    const Gpio& lport = lp.port == Port::A ? impl_->gpioa : impl_->gpiob;
    int asked = -1; // the unit whose outputs `outs` holds, within this one read
    std::pair<bool, bool> outs;
    auto ccp = [&](uint8_t index) -> const std::pair<bool, bool>& {
        // ccp_outs runs once when both pins show the same unit and not at all when neither is
        // routed to the timer. The copy lives only for this call, so it cannot go stale.
        if (asked != index) {
            asked = index;
            outs = impl_->tima0.ccp_outs(index);
        }
        return outs;
    };
    bool high = false;
    bool low = false;
    const bool high_driven = drive_of(hi, hpincm, hport, hp.pin, impl_->tima0, ccp, high);
    const bool low_driven = drive_of(li, lpincm, lport, lp.pin, impl_->tima0, ccp, low);
    return PwmPair{high_driven && high, low_driven && low};
}

Cycles Mcu::next_output_change(Cycles after) const { return impl_->tima0.next_output_change(after); }

// Out-of-range inputs are ignored here, and analog reads them as 0 V.
void Mcu::set_analog(int adc, int channel, double volts)
{
    if (adc >= 0 && adc < 2 && channel >= 0 && channel < 32) {
        analog_[adc][channel] = volts;
    }
}

double Mcu::analog(int adc, int channel) const
{
    if (adc >= 0 && adc < 2 && channel >= 0 && channel < 32) {
        return analog_[adc][channel];
    }
    return 0.0;
}

Gpio& Mcu::gpio(Port p) { return p == Port::A ? impl_->gpioa : impl_->gpiob; }
Timer& Mcu::tima0() { return impl_->tima0; }
Timer& Mcu::timg0() { return impl_->timg0; }
// Any number other than 0 selects ADC1.
Adc& Mcu::adc(int n) { return n == 0 ? impl_->adc0 : impl_->adc1; }
Sysctl& Mcu::sysctl() { return impl_->sysctl; }
Vref& Mcu::vref() { return impl_->vref; }
Cpuss& Mcu::cpuss() { return impl_->cpuss; }
Spi& Mcu::spi1() { return impl_->spi1; }
uint32_t Mcu::iomux_pincm(unsigned index) const { return impl_->iomux.pincm(index); }
double Mcu::vref_volts() const { return impl_->vref.volts(); }

// `index` counts from 0 and the table from 1, so index 0 is PINCM1, which is PA0. The IOMUX calls
// this after storing the word, as present_input reads the new routing from it.
void Mcu::pincm_changed(unsigned index)
{
    if (index < 60) {
        present_input(kPinTables.by_pincm[index + 1u]);
    }
}

} // namespace morvane::sim
