// Declarations of the modelled peripherals. Each class lives in its own source file; the core
// (mcu.cpp) only relies on the public members listed here.
#pragma once

#include "sim/mcu/mcu.h"

namespace morvane::sim {

class Gpio : public Peripheral {
public:
    Gpio(Mcu& mcu, Port port, uint32_t base, int irq_source);
    Port port() const { return port_; }
    // Output latch and output enable of one pin.
    bool dout(unsigned pin) const { return ((dout_ >> pin) & 1u) != 0; }
    bool doe(unsigned pin) const { return ((doe_ >> pin) & 1u) != 0; }
    // Levels at the input buffers (DIN31_0).
    uint32_t din() const { return din_; }
    // The level at the pin's input buffer changed (INENA and the board's level already
    // combined by the core); detects edges, raises interrupts and publishes events.
    void input_changed(unsigned pin, bool level);
    void on_channel(uint8_t channel) override;

protected:
    uint32_t read_reg(uint32_t offset) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;

private:
    void update_irq();
    void set_outputs(uint32_t dout, uint32_t doe);
    void publish_events(uint32_t pins);
    Port port_;
    int irq_source_;
    uint32_t din_ = 0;
    uint32_t dout_ = 0;
    uint32_t doe_ = 0;
    uint32_t polarity_lo_ = 0;
    uint32_t polarity_hi_ = 0;
    uint32_t imask_ = 0;
    uint32_t ris_ = 0;
    uint32_t ev0_mask_ = 0;
    uint32_t ev0_ris_ = 0;
    uint32_t ev1_mask_ = 0;
    uint32_t ev1_ris_ = 0;
    uint32_t fpub0_ = 0;
    uint32_t fpub1_ = 0;
    uint32_t fsub0_ = 0;
    uint32_t fsub1_ = 0;
    uint32_t ctl_ = 0;
    uint32_t fastwake_ = 0;
    uint32_t sub0cfg_ = 0;
    uint32_t sub1cfg_ = 0;
    uint32_t filteren_lo_ = 0;
    uint32_t filteren_hi_ = 0;
    uint32_t dmamask_ = 0;
    uint32_t evt_mode_ = 0;
};

class Timer : public Peripheral {
public:
    enum class Kind { A, G };
    Timer(Mcu& mcu, std::string name, uint32_t base, Kind kind, int irq_line, int units);
    ~Timer() override;
    // Output of compare unit `unit` (main and complementary), as the unit drives its pins, and
    // whether the unit's pins are outputs (CCPD).
    bool ccp_out(unsigned unit) const;
    bool ccp_out_n(unsigned unit) const;
    bool ccp_is_output(unsigned unit) const;
    // Earliest time after `after` at which any output of this timer may change on its own.
    Cycles next_output_change(Cycles after) const;
    // External fault input k (TIMA only): the level at the pin.
    void fault_input(unsigned k, bool level);
    void on_channel(uint8_t channel) override;
    uint32_t counter() const;

    struct State;

protected:
    uint32_t read_reg(uint32_t offset) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;

private:
    std::unique_ptr<State> s_;
};

class Adc : public Peripheral {
public:
    Adc(Mcu& mcu, int index, uint32_t base, int irq_line);
    ~Adc() override;
    void on_channel(uint8_t channel) override;
    int index() const { return index_; }

    struct State;

protected:
    uint32_t read_reg(uint32_t offset) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;

private:
    int index_;
    std::unique_ptr<State> s_;
};

// Clock system: reports clock status bits as the configuration brings the clocks up.
class Sysctl : public Peripheral {
public:
    Sysctl(Mcu& mcu);
    ~Sysctl() override;
    struct State;

protected:
    uint32_t read_reg(uint32_t offset) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;

private:
    std::unique_ptr<State> s_;
};

class Iomux : public Peripheral {
public:
    explicit Iomux(Mcu& mcu);
    uint32_t pincm(unsigned index) const { return index < pincm_.size() ? pincm_[index] : 0; }

protected:
    uint32_t read_reg(uint32_t offset) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;

private:
    std::array<uint32_t, 60> pincm_{};
};

// Internal voltage reference: 2.5 V or 1.4 V once enabled and settled.
class Vref : public Peripheral {
public:
    explicit Vref(Mcu& mcu);
    // Output voltage now; 0 while off or still settling.
    double volts() const;
    bool ready() const;
    // Settle time after an enable or a change of the output level.
    static constexpr Cycles kSettleCycles = 4 * 80; // 4 us

protected:
    uint32_t read_reg(uint32_t offset) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;

private:
    uint32_t clkdiv_ = 0, clksel_ = 0, ctl0_ = 0, ctl2_ = 0;
    Cycles ready_at_ = 0;
};

// SPI: configuration registers only; no transfer is modelled.
class Spi : public Peripheral {
public:
    Spi(Mcu& mcu, std::string name, uint32_t base);

protected:
    uint32_t read_reg(uint32_t offset) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;

private:
    uint32_t clkdiv_ = 0, clksel_ = 0, ctl0_ = 0, ctl1_ = 0, clkctl_ = 0, ifls_ = 0, imask_ = 0, ris_ = 0;
};

// Math accelerator: only its power matters to the firmware; the fixed-point operations are
// computed in software with identical results.
class Mathacl : public Peripheral {
public:
    explicit Mathacl(Mcu& mcu);

protected:
    uint32_t read_reg(uint32_t offset) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;

private:
    uint32_t ctl_ = 0, op1_ = 0, op2_ = 0;
};

// CPU subsystem: the interrupt group registers. Their RIS bits mirror the requests of the
// group's members (group 1: bit 0 GPIOA, bit 1 GPIOB; group 0: bit 6 SYSCTL); the members drive
// the NVIC line themselves, so the group IMASK only reads back.
class Cpuss : public Peripheral {
public:
    explicit Cpuss(Mcu& mcu);
    void set_group0_source(unsigned bit, bool asserted);
    void set_group1_source(unsigned bit, bool asserted);

protected:
    uint32_t read_reg(uint32_t offset) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;

private:
    uint32_t g0_ris_ = 0, g0_imask_ = 0, g1_ris_ = 0, g1_imask_ = 0;
};

} // namespace morvane::sim
