#include "sim/mcu/mcu.h"

#include <cstdio>

#include "device/mspm0g3507.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

namespace {

std::string hex32(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// What a pin function selection connects to, for the pins this board uses.
enum class Signal : uint8_t { None, Gpio, Ccp, CcpN, Fault, SpiOut, SpiIn };
struct PinFunction {
    uint8_t pf;
    Signal signal;
    uint8_t index; // compare unit or fault input number
};
struct PinInfo {
    PinRef pin;
    uint8_t pincm; // 1-based PINCM number
    PinFunction alt[2];
};

// PINCM numbers and functions of the pins the board is wired to (device pin table).
constexpr PinInfo kPins[] = {
    {{Port::B, 20}, 48, {{7, Signal::Ccp, 1}, {0, Signal::None, 0}}},
    {{Port::B, 13}, 30, {{5, Signal::CcpN, 1}, {0, Signal::None, 0}}},
    {{Port::B, 4}, 17, {{5, Signal::Ccp, 2}, {0, Signal::None, 0}}},
    {{Port::B, 1}, 13, {{5, Signal::CcpN, 2}, {0, Signal::None, 0}}},
    {{Port::A, 28}, 3, {{4, Signal::Ccp, 3}, {0, Signal::None, 0}}},
    {{Port::A, 31}, 6, {{4, Signal::CcpN, 3}, {0, Signal::None, 0}}},
    {{Port::A, 27}, 60, {{5, Signal::Fault, 2}, {0, Signal::None, 0}}},
    {{Port::B, 9}, 26, {{3, Signal::SpiOut, 0}, {0, Signal::None, 0}}},
    {{Port::B, 8}, 25, {{3, Signal::SpiOut, 0}, {0, Signal::None, 0}}},
    {{Port::B, 7}, 24, {{3, Signal::SpiIn, 0}, {0, Signal::None, 0}}},
    {{Port::B, 0}, 12, {{3, Signal::SpiOut, 0}, {0, Signal::None, 0}}},
    {{Port::A, 26}, 59, {{0, Signal::None, 0}, {0, Signal::None, 0}}},
    {{Port::A, 11}, 22, {{0, Signal::None, 0}, {0, Signal::None, 0}}},
    {{Port::B, 12}, 29, {{0, Signal::None, 0}, {0, Signal::None, 0}}},
    {{Port::B, 17}, 43, {{0, Signal::None, 0}, {0, Signal::None, 0}}},
    {{Port::B, 6}, 23, {{0, Signal::None, 0}, {0, Signal::None, 0}}},
};

const PinInfo* pin_info(PinRef p)
{
    for (const auto& i : kPins) {
        if (i.pin == p) {
            return &i;
        }
    }
    return nullptr;
}

Signal pin_signal(const PinInfo& info, uint32_t pincm, uint8_t& index)
{
    if ((pincm & IOMUX_PINCM_PC) == 0) {
        return Signal::None;
    }
    const uint32_t pf = pincm & IOMUX_PINCM_PF_MASK;
    if (pf == IOMUX_PF_GPIO) {
        return Signal::Gpio;
    }
    for (const auto& f : info.alt) {
        if (f.signal != Signal::None && f.pf == pf) {
            index = f.index;
            return f.signal;
        }
    }
    return Signal::None;
}

} // namespace

BusError::BusError(uint32_t address, const std::string& what)
    : std::runtime_error("bus error at " + hex32(address) + ": " + what), address_(address)
{
}

std::string pin_name(PinRef p)
{
    return std::string("P") + (p.port == Port::A ? "A" : "B") + std::to_string(p.pin);
}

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

void Peripheral::unmapped(uint32_t offset, const char* what) const
{
    throw BusError(base_ + offset, name_ + ": " + what);
}

void Peripheral::power_on_reset()
{
    powered_ = false;
    reset_sticky_ = false;
    reset_regs();
}

uint32_t Peripheral::bus_read(uint32_t offset)
{
    if (has_power_) {
        if (offset == 0x800) {
            return powered_ ? PWREN_ENABLE : 0u;
        }
        if (offset == 0x804) {
            return 0; // write-only
        }
        if (offset == 0x814) {
            return reset_sticky_ ? STAT_RESETSTKY : 0u;
        }
        if (!powered_) {
            return 0;
        }
    }
    return read_reg(offset);
}

void Peripheral::bus_write(uint32_t offset, uint32_t value)
{
    if (has_power_) {
        if (offset == 0x800) {
            if ((value & KEY_MASK) == PWREN_KEY) {
                powered_ = (value & PWREN_ENABLE) != 0;
            }
            return;
        }
        if (offset == 0x804) {
            if ((value & KEY_MASK) == RSTCTL_KEY) {
                if ((value & RSTCTL_RESETASSERT) != 0) {
                    reset_regs();
                    reset_sticky_ = true;
                }
                if ((value & RSTCTL_RESETSTKYCLR) != 0) {
                    reset_sticky_ = false;
                }
            }
            return;
        }
        if (offset == 0x814) {
            return;
        }
        if (!powered_) {
            return;
        }
    }
    write_reg(offset, value);
}

// ---- Mcu ---------------------------------------------------------------------------------

struct Mcu::Impl {
    explicit Impl(Mcu& m)
        : gpioa(m, Port::A, GPIOA_BASE, 0), gpiob(m, Port::B, GPIOB_BASE, 1),
          tima0(m, "TIMA0", TIMA0_BASE, Timer::Kind::A, TIMA0_INT_IRQn, 4),
          timg0(m, "TIMG0", TIMG0_BASE, Timer::Kind::G, TIMG0_INT_IRQn, 2),
          adc0(m, 0, ADC0_BASE, ADC0_INT_IRQn), adc1(m, 1, ADC1_BASE, ADC1_INT_IRQn), sysctl(m),
          iomux(m), vref(m), spi1(m, "SPI1", SPI1_BASE), mathacl(m), cpuss(m)
    {
    }
    Gpio gpioa, gpiob;
    Timer tima0, timg0;
    Adc adc0, adc1;
    Sysctl sysctl;
    Iomux iomux;
    Vref vref;
    Spi spi1;
    Mathacl mathacl;
    Cpuss cpuss;
    std::array<uint32_t, 2> board_levels{}; // what the board drives on each port
};

Mcu::Mcu() : impl_(std::make_unique<Impl>(*this)), pages_(0x1000, nullptr)
{
    Impl& i = *impl_;
    peripherals_ = {&i.adc0, &i.adc1, &i.vref, &i.timg0, &i.gpioa, &i.gpiob, &i.sysctl,
                    &i.cpuss, &i.mathacl, &i.iomux, &i.spi1, &i.tima0};
    for (Peripheral* p : peripherals_) {
        for (uint32_t a = p->base(); a < p->base() + p->size(); a += 0x1000) {
            pages_[(a - 0x40000000u) >> 12] = p;
        }
    }
    reset();
}

Mcu::~Mcu() = default;

void Mcu::reset()
{
    now_ = 0;
    queue_.clear();
    nvic_enabled_ = nvic_pending_ = nvic_active_ = nvic_asserted_ = 0;
    irq_sources_ = {};
    nvic_ipr_ = {};
    primask_ = 0;
    bus_accesses_ = 0;
    for (Peripheral* p : peripherals_) {
        p->power_on_reset();
    }
    // The board's levels survive a reset of the chip: re-present them to the input buffers.
    for (const auto& info : kPins) {
        drive_input(info.pin, input_level(info.pin));
    }
}

Peripheral* Mcu::find(uint32_t addr)
{
    if (addr < 0x40000000u || addr >= 0x41000000u) {
        return nullptr;
    }
    Peripheral* p = pages_[(addr - 0x40000000u) >> 12];
    if (p == nullptr || addr >= p->base() + p->size()) {
        return nullptr;
    }
    return p;
}

uint32_t Mcu::read(uint32_t addr, unsigned width)
{
    ++bus_accesses_;
    if (width != 4) {
        throw BusError(addr, "access of " + std::to_string(width) + " bytes to a 32-bit register");
    }
    if ((addr & 3u) != 0) {
        throw BusError(addr, "unaligned access");
    }
    if (addr >= NVIC_BASE && addr < NVIC_BASE + 0x400) {
        return core_read(addr);
    }
    Peripheral* p = find(addr);
    if (p == nullptr) {
        throw BusError(addr, "read of an unmapped address");
    }
    return p->bus_read(addr - p->base());
}

void Mcu::write(uint32_t addr, uint32_t value, unsigned width)
{
    ++bus_accesses_;
    if (width != 4) {
        throw BusError(addr, "access of " + std::to_string(width) + " bytes to a 32-bit register");
    }
    if ((addr & 3u) != 0) {
        throw BusError(addr, "unaligned access");
    }
    if (addr >= NVIC_BASE && addr < NVIC_BASE + 0x400) {
        core_write(addr, value);
        return;
    }
    Peripheral* p = find(addr);
    if (p == nullptr) {
        throw BusError(addr, "write of an unmapped address");
    }
    p->bus_write(addr - p->base(), value);
}

uint32_t Mcu::core_read(uint32_t addr)
{
    const uint32_t off = addr - NVIC_BASE;
    switch (off) {
    case 0x000:
    case 0x080:
        return nvic_enabled_;
    case 0x100:
    case 0x180:
        return nvic_pending();
    default:
        if (off >= 0x300 && off < 0x320) {
            return nvic_ipr_[(off - 0x300) / 4];
        }
    }
    throw BusError(addr, "NVIC: read of an unmodelled register");
}

void Mcu::core_write(uint32_t addr, uint32_t value)
{
    const uint32_t off = addr - NVIC_BASE;
    switch (off) {
    case 0x000:
        nvic_enabled_ |= value;
        return;
    case 0x080:
        nvic_enabled_ &= ~value;
        return;
    case 0x100:
        nvic_pending_ |= value;
        return;
    case 0x180:
        nvic_pending_ &= ~value;
        return;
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

void Mcu::advance_to(Cycles t)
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
        if ((nvic_asserted_ & lbit) == 0 && (nvic_active_ & lbit) == 0) {
            nvic_pending_ |= lbit; // a new request latches even if it is released at once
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

void Mcu::publish(uint8_t channel)
{
    if (channel == 0) {
        return;
    }
    for (Peripheral* p : peripherals_) {
        if (p->powered()) {
            p->on_channel(channel);
        }
    }
}

void Mcu::drive_input(PinRef pin, bool level)
{
    uint32_t& word = impl_->board_levels[static_cast<int>(pin.port)];
    if (level) {
        word |= 1u << pin.pin;
    } else {
        word &= ~(1u << pin.pin);
    }
    const PinInfo* info = pin_info(pin);
    if (info == nullptr) {
        return;
    }
    const uint32_t pincm = impl_->iomux.pincm(info->pincm - 1u);
    uint8_t index = 0;
    const Signal sig = pin_signal(*info, pincm, index);
    const bool buffered = (pincm & IOMUX_PINCM_INENA) != 0 && level;
    if (sig == Signal::Gpio) {
        gpio(pin.port).input_changed(pin.pin, buffered);
    } else if (sig == Signal::Fault) {
        impl_->tima0.fault_input(index, buffered);
    } else {
        gpio(pin.port).input_changed(pin.pin, false);
    }
}

bool Mcu::input_level(PinRef pin) const
{
    return ((impl_->board_levels[static_cast<int>(pin.port)] >> pin.pin) & 1u) != 0;
}

bool Mcu::pin_driven(PinRef pin) const
{
    const PinInfo* info = pin_info(pin);
    if (info == nullptr) {
        return false;
    }
    uint8_t index = 0;
    switch (pin_signal(*info, impl_->iomux.pincm(info->pincm - 1u), index)) {
    case Signal::Gpio:
        return const_cast<Mcu*>(this)->gpio(pin.port).doe(pin.pin);
    case Signal::Ccp:
    case Signal::CcpN:
        // A peripheral output reaches the pin through the port's output enable.
        return const_cast<Mcu*>(this)->gpio(pin.port).doe(pin.pin) && impl_->tima0.ccp_is_output(index);
    case Signal::SpiOut:
        return const_cast<Mcu*>(this)->gpio(pin.port).doe(pin.pin);
    default:
        return false;
    }
}

bool Mcu::pin_output(PinRef pin) const
{
    if (!pin_driven(pin)) {
        return false;
    }
    const PinInfo* info = pin_info(pin);
    uint8_t index = 0;
    switch (pin_signal(*info, impl_->iomux.pincm(info->pincm - 1u), index)) {
    case Signal::Gpio:
        return const_cast<Mcu*>(this)->gpio(pin.port).dout(pin.pin);
    case Signal::Ccp:
        return impl_->tima0.ccp_out(index);
    case Signal::CcpN:
        return impl_->tima0.ccp_out_n(index);
    default:
        return false; // SPI lines idle low: no transfer is ever made
    }
}

PwmPair Mcu::pwm_pair(int unit) const
{
    static constexpr PinRef kHigh[4] = {{Port::A, 0}, {Port::B, 20}, {Port::B, 4}, {Port::A, 28}};
    static constexpr PinRef kLow[4] = {{Port::A, 0}, {Port::B, 13}, {Port::B, 1}, {Port::A, 31}};
    if (unit < 1 || unit > 3) {
        return {};
    }
    return PwmPair{pin_output(kHigh[unit]), pin_output(kLow[unit])};
}

Cycles Mcu::next_output_change(Cycles after) const { return impl_->tima0.next_output_change(after); }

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
Adc& Mcu::adc(int n) { return n == 0 ? impl_->adc0 : impl_->adc1; }
uint32_t Mcu::iomux_pincm(unsigned index) const { return impl_->iomux.pincm(index); }
double Mcu::vref_volts() const { return impl_->vref.volts(); }

void Mcu::pincm_changed(unsigned index)
{
    for (const auto& info : kPins) {
        if (info.pincm == index + 1u) {
            drive_input(info.pin, input_level(info.pin));
        }
    }
}

} // namespace morvane::sim
