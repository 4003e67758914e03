// Declarations of the modelled peripherals. Each class lives in its own source file; the core
// (mcu.cpp) only relies on the public members listed here.
#pragma once

#include "sim/mcu/irq_group.h"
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
    const uint32_t* plain_reg(uint32_t offset) const override;
    bool is_register(uint32_t offset) const override;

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
    IrqGroup cpu_int_;
    IrqGroup event0_;
    IrqGroup event1_;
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
    // Main and complementary output of a unit together (one look at the generator).
    std::pair<bool, bool> ccp_outs(unsigned unit) const;
    bool ccp_out_n(unsigned unit) const;
    bool ccp_is_output(unsigned unit) const;
    // Earliest time after `after` at which any output of this timer may change on its own.
    Cycles next_output_change(Cycles after) const;
    // External fault input k (TIMA only): the level at the pin.
    void fault_input(unsigned k, bool level);
    // The level at unit `unit`'s CCP input (the board has none wired; tests drive them).
    void ccp_input(unsigned unit, bool level);
    void on_channel(uint8_t channel) override;
    uint32_t counter() const;
    // Readouts for the bench (no side effects): the fault handler holds the outputs; CPU
    // cycles of one whole count cycle (the PWM period; 0 when not counting); the dead band's
    // rising-edge and falling-edge delays in CPU cycles.
    bool in_fault() const;
    Cycles count_period() const;
    Cycles dead_band_rise() const;
    Cycles dead_band_fall() const;
    // When software last changed the forcing of a unit's outputs (CCACT), kNever if never.
    Cycles force_changed_at(unsigned unit) const;
    // The bus clock the timer counts from changed (TIMG0: the ULPCLK divider).
    void bus_clock_changed();
    // The count's next event that someone listens to is due (the event queue's callback).
    void tick();

    struct State;

protected:
    uint32_t read_reg(uint32_t offset) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;
    bool is_register(uint32_t offset) const override;
    // RIS (the fault flag a foreground polls): a load up to the count's next new flag.
    const uint32_t* plain_reg(uint32_t offset) const override;
    Cycles plain_until(uint32_t offset) const override;

private:
    std::unique_ptr<State> s_;
};

// ADC12: event- or software-triggered conversion of memories STARTADD..ENDADD, one after the
// other, each sampled for its sample time and converted; results from the board's analog
// inputs against the memory's reference.
class Adc : public Peripheral {
public:
    Adc(Mcu& mcu, int index, uint32_t base, int irq_line);
    ~Adc() override;
    void on_channel(uint8_t channel) override;
    int index() const { return index_; }
    // Sample clocks a conversion takes after its sampling window, by resolution (12/10/8 bit).
    static constexpr unsigned kConvClocks12 = 14, kConvClocks10 = 12, kConvClocks8 = 10;
    // Supply used as the VDDA reference.
    static constexpr double kVdda = 3.3;
    // Sampling (by SCOMP0/1) and conversion times of a memory, in CPU cycles.
    struct Times {
        std::array<Cycles, 2> sample{};
        Cycles conv = 0;
    };
    // Sequences converted since reset, and triggers that arrived while one was running.
    uint64_t sequences() const;
    uint64_t trigger_overflows() const;
    // `sequences()` as it stood at the last bus read of a result: a read of what a sequence
    // converted after a given one shows as a larger count (what an oracle asks of a measurement).
    uint64_t sequences_at_last_result_read() const;
    // A bus read of MEMRESn, through either map: the result, with the read's side effects.
    uint32_t read_result(unsigned mem);

    struct State;

protected:
    uint32_t read_reg(uint32_t offset) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;
    bool is_register(uint32_t offset) const override;

private:
    void trigger();
    void start_memory(unsigned mem);
    void sample_done();
    void conversion_done();
    void raise(uint32_t flags);
    void update_irq();
    double sample_clock_hz() const;
    Cycles clocks_to_cycles(uint32_t clocks) const;
    // The times as the registers and clocks stand; false when there is no sample clock.
    bool times(Times& out) const;
    bool compute_times(Times& out) const;
    Cycles sample_time(bool second) const;
    Cycles conversion_time() const;

    int index_;
    std::unique_ptr<State> s_;
};

// An ADC's result region: its MEMRES words read as through the ADC's own map. Every other word
// of the region, and any write to it, is a BusError.
class AdcResults : public Peripheral {
public:
    AdcResults(Mcu& mcu, Adc& adc, uint32_t base);

protected:
    uint32_t read_reg(uint32_t offset) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override {}
    bool is_register(uint32_t offset) const override;

private:
    Adc& adc_;
};

// Clock system: reports clock status bits as the configuration brings the clocks up, and
// keeps the frequencies the registers configure. (Simulated time runs at 80 MHz regardless.)
class Sysctl : public Peripheral {
public:
    Sysctl(Mcu& mcu);
    ~Sysctl() override;
    // The low-frequency oscillator is good this long after reset.
    static constexpr Cycles kLfoscStartCycles = 5 * 80; // 5 us
    // The PLL reports good (or fails) this long after it is enabled.
    static constexpr Cycles kPllLockCycles = 20 * 80; // 20 us
    // Bounds within which the model's PLL locks: divided reference and VCO frequency.
    static constexpr double kPllRefMinHz = 4e6, kPllRefMaxHz = 48e6;
    static constexpr double kPllVcoMinHz = 80e6, kPllVcoMaxHz = 400e6;

    struct Clocks {
        double sysosc_hz = 0;
        double pll_vco_hz = 0; // what the PLL would run at with its present settings
        double pll_clk0_hz = 0, pll_clk1_hz = 0, pll_clk2x_hz = 0;
        double hsclk_hz = 0; // 0 while HSCLK is not good
        double mclk_hz = 0;
        double ulpclk_hz = 0;
        double lfclk_hz = 0;
        bool mclk_on_hsclk = false;
        unsigned flash_wait_states = 0;
    };
    Clocks clocks() const;
    uint32_t clkstatus() const;
    double sysosc_hz() const;
    double ulpclk_hz() const { return clocks().ulpclk_hz; }
    // Moves whenever a clock may have changed (any write, the PLL's settling, a reset): what a
    // peripheral derived from the clocks holds while it stands still.
    uint64_t clock_serial() const { return clock_serial_; }
    // CPU cycles per ULPCLK cycle (MCLK / ULPCLK).
    uint32_t ulpclk_divider() const;
    // Factory constant word at `offset` from the factory region's base; BusError where the
    // model holds none.
    static uint32_t factory_word(uint32_t offset);
    double hfclk_hz() const { return 0.0; } // no high-frequency crystal or clock input on the board
    struct State;

protected:
    uint32_t read_reg(uint32_t offset) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;

private:
    void update_irq();
    void pll_settled();
    void check_limits() const;
    std::unique_ptr<State> s_;
    uint64_t clock_serial_ = 1;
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
    bool is_register(uint32_t offset) const override;

private:
    uint32_t clkdiv_ = 0, clksel_ = 0, ctl0_ = 0, ctl2_ = 0;
    Cycles ready_at_ = 0;
};

// SPI: configuration registers only; no transfer is modelled.
class Spi : public Peripheral {
public:
    Spi(Mcu& mcu, std::string name, uint32_t base);
    // Serial clock rate the configuration gives (0 while disabled or without a bus clock).
    double bit_rate_hz() const;
    // The FIFO interrupt levels IFLS selects, by the device's codes: "off", "3/4", "1/2",
    // "1/4", "empty" (transmit) or "full" (receive), "one entry", or "reserved".
    std::string tx_fifo_level() const;
    std::string rx_fifo_level() const;

protected:
    uint32_t read_reg(uint32_t offset) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;
    bool is_register(uint32_t offset) const override;

private:
    uint32_t clkdiv_ = 0, clksel_ = 0, ctl0_ = 0, ctl1_ = 0, clkctl_ = 0, ifls_ = 0;
    IrqGroup cpu_int_;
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
    bool is_register(uint32_t offset) const override;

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
    IrqGroup group0_, group1_;
};

} // namespace morvane::sim
