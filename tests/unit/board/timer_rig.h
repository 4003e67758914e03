// A board on the MCU model with TIMA0, IOMUX and GPIO configured through the bus as the
// firmware's configuration does; the commutation pattern is written into the timer's output
// forcing at every Hall change, as the Hall interrupt would. Shared by tests and benchmarks.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "device/mspm0g3507.h"
#include "sim/board/board.h"

namespace morvane::sim::test {

#define REG(base, Block, field) ((base) + static_cast<uint32_t>(offsetof(Block, field)))
#define TA(field) REG(TIMA0_BASE, GPTIMER_Regs, field)

constexpr uint32_t kCc(unsigned u) { return TA(CC) + 4u * u; }
constexpr uint32_t kCcact(unsigned u) { return TA(CCACT) + 4u * u; }
constexpr uint32_t kOctl(unsigned u) { return TA(OCTL) + 4u * u; }

// Up at CC: high, down at CC: low; a fault drives both outputs low.
constexpr uint32_t kPwmActions =
    (GPTIMER_ACT_HIGH << GPTIMER_CCACT_CUACT_SHIFT) | (GPTIMER_ACT_LOW << GPTIMER_CCACT_CDACT_SHIFT) |
    (GPTIMER_FACT_LOW << GPTIMER_CCACT_FENACT_SHIFT) | (GPTIMER_FACT_LOW << GPTIMER_CCACT_FEXACT_SHIFT);
constexpr uint32_t kGround = kPwmActions | GPTIMER_CCACT_SWFRCACT_LOW | GPTIMER_CCACT_SWFRCACT_CMPL_HIGH;
constexpr uint32_t kOpen = kPwmActions | GPTIMER_CCACT_SWFRCACT_LOW | GPTIMER_CCACT_SWFRCACT_CMPL_LOW;
constexpr uint32_t kLoad = 2000;           // 20 kHz centre-aligned
constexpr unsigned kUnitOf[3] = {2, 3, 1}; // phase A, B, C

constexpr Cycles ms(double v) { return static_cast<Cycles>(v * 80000.0); }

class TimerRig {
public:
    explicit TimerRig(BoardParams p = {}) : board(mcu, BoardKind::motor, p) {}

    void wr(uint32_t addr, uint32_t v) { mcu.write(addr, v, 4); }
    uint32_t rd(uint32_t addr) { return mcu.read(addr, 4); }
    void pincm(unsigned n, uint32_t v) { wr(IOMUX_BASE + 4u * n, v); }

    // Pins, sleep line and PWM timer as the firmware leaves them after its configuration, with
    // all phases off and the driver awake.
    void configure(uint32_t dead_cycles)
    {
        for (uint32_t base : {GPIOA_BASE, GPIOB_BASE, TIMA0_BASE}) {
            wr(base + 0x800, PWREN_KEY | PWREN_ENABLE);
        }
        constexpr uint32_t pc = IOMUX_PINCM_PC;
        pincm(48, pc | 7);                     // PB20 unit 1
        pincm(30, pc | 5);                     // PB13 unit 1 complement
        pincm(17, pc | 5);                     // PB4 unit 2
        pincm(13, pc | 5);                     // PB1 unit 2 complement
        pincm(3, pc | 4);                      // PA28 unit 3
        pincm(6, pc | 4);                      // PA31 unit 3 complement
        pincm(60, pc | 5 | IOMUX_PINCM_INENA); // PA27 fault input 2
        pincm(59, pc | IOMUX_PF_GPIO);         // PA26 nSLEEP
        pincm(22, pc | IOMUX_PF_GPIO);         // PA11 LED
        for (unsigned n : {29u, 43u, 23u}) {
            pincm(n, pc | IOMUX_PF_GPIO | IOMUX_PINCM_INENA); // Halls
        }
        wr(REG(GPIOB_BASE, GPIO_Regs, DOESET31_0), (1u << 20) | (1u << 13) | (1u << 4) | (1u << 1));
        wr(REG(GPIOA_BASE, GPIO_Regs, DOESET31_0), (1u << 28) | (1u << 31) | (1u << 26) | (1u << 11));

        wr(TA(CLKSEL), GPTIMER_CLKSEL_BUSCLK);
        wr(TA(LOAD), kLoad);
        for (unsigned u = 0; u < 4; ++u) {
            wr(kCcact(u), kOpen);
        }
        wr(TA(CTRCTL), GPTIMER_CTRCTL_EN | GPTIMER_CTRCTL_REPEAT_1 | GPTIMER_CTRCTL_CM_UP_DOWN | GPTIMER_CTRCTL_CVAE_LDVAL |
                           GPTIMER_CTRCTL_FB_SUSPEND | GPTIMER_CTRCTL_FRB_CVAE);
        for (unsigned u = 1; u < 4; ++u) {
            wr(kCc(u), kLoad);
            wr(kOctl(u), GPTIMER_OCTL_CCPO_DEADBAND);
        }
        wr(TA(DBCTL), (dead_cycles << GPTIMER_DBCTL_FALLDELAY_SHIFT) | dead_cycles);
        wr(TA(CCPD), 0xE);
        wr(TA(FSCTL), GPTIMER_FSCTL_FEX2EN);
        wr(TA(FCTL), GPTIMER_FCTL_FIEN | GPTIMER_FCTL_FI | (1u << GPTIMER_FCTL_FL_SHIFT));
        wr(TA(CCLKCTL), GPTIMER_CCLKCTL_CLKEN);
        wr(REG(GPIOA_BASE, GPIO_Regs, DOUTSET31_0), 1u << 26); // wake the driver
        step_to(mcu.now() + ms(2));
    }

    // Duty in the timer's terms: high while the count is above CC.
    void set_duty(double duty)
    {
        const auto cc = static_cast<uint32_t>(kLoad * (1.0 - duty));
        for (unsigned u = 1; u < 4; ++u) {
            wr(kCc(u), cc);
        }
    }

    void commutate(unsigned hall, bool forward)
    {
        static constexpr int kPos[8] = {-1, 2, 0, 2, 1, 1, 0, -1};
        static constexpr int kGnd[8] = {-1, 0, 1, 1, 2, 0, 2, -1};
        int pos = kPos[hall & 7], gnd = kGnd[hall & 7];
        if (pos < 0) {
            return;
        }
        if (!forward) {
            std::swap(pos, gnd);
        }
        for (int x = 0; x < 3; ++x) {
            wr(kCcact(kUnitOf[x]), x == pos ? kPwmActions : (x == gnd ? kGround : kOpen));
        }
        applied = hall;
    }

    // Runs the queue event by event; a Hall change is answered right after the event that
    // drove it, as a Hall interrupt would be.
    void step_to(Cycles end, std::optional<bool> forward = std::nullopt)
    {
        while (mcu.next_event_time() <= end) {
            mcu.advance_to(mcu.next_event_time());
            if (forward && board.hall() != applied) {
                commutate(board.hall(), *forward);
            }
        }
        mcu.advance_to(end);
        board.update();
    }

    uint32_t hall_pins()
    {
        const uint32_t din = rd(REG(GPIOB_BASE, GPIO_Regs, DIN31_0));
        return ((din >> 12) & 1u) | (((din >> 17) & 1u) << 1) | (((din >> 6) & 1u) << 2);
    }

    Mcu mcu;
    Board board;
    unsigned applied = 0;
};

} // namespace morvane::sim::test
