// The board on the MCU model with the fast paths on and off, run side by side through the same
// closed loop: every event at the same cycle and the board in the same state after it, to the
// bit. What the route cache may skip (a look at the outputs while the output epoch stands) is
// exercised by PWM edges, compare moves, GPIO writes (nSLEEP, the LED) and a pin taken over.
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "timer_rig.h"

namespace morvane::sim::test {
namespace {

class Rig : public TimerRig {
public:
    explicit Rig(bool fast) { mcu.set_fast_paths(fast); }
};

class FastPathsOnBoard : public ::testing::Test {
protected:
    Rig fast{true};
    Rig plain{false};

    void both(const std::function<void(Rig&)>& act)
    {
        act(fast);
        act(plain);
    }

    // Runs both event by event up to `end`, answering Hall changes as the interrupt would, and
    // requires the same event times and the same board after each event.
    void lockstep(Cycles end, bool forward)
    {
        for (;;) {
            const Cycles at = fast.mcu.next_event_time();
            ASSERT_EQ(at, plain.mcu.next_event_time());
            if (at > end) {
                break;
            }
            both([&](Rig& r) {
                r.mcu.advance_to(at);
                if (r.board.hall() != r.applied) {
                    r.commutate(r.board.hall(), forward);
                }
            });
            same_board(at);
        }
        both([&](Rig& r) {
            r.mcu.advance_to(end);
            r.board.update();
        });
        same_board(end);
    }

    void same_board(Cycles at)
    {
        SCOPED_TRACE(at);
        for (Phase ph : {Phase::A, Phase::B, Phase::C}) {
            ASSERT_EQ(std::bit_cast<uint64_t>(fast.board.phase_current(ph)),
                      std::bit_cast<uint64_t>(plain.board.phase_current(ph)));
            ASSERT_EQ(fast.board.bridge(ph), plain.board.bridge(ph));
        }
        ASSERT_EQ(std::bit_cast<uint64_t>(fast.board.speed_rpm()), std::bit_cast<uint64_t>(plain.board.speed_rpm()));
        ASSERT_EQ(fast.board.hall(), plain.board.hall());
        ASSERT_EQ(fast.board.nfault(), plain.board.nfault());
        ASSERT_EQ(fast.board.shoot_through(), plain.board.shoot_through());
        ASSERT_EQ(fast.mcu.pwm_pair(1).high, plain.mcu.pwm_pair(1).high);
    }
};

TEST_F(FastPathsOnBoard, ClosedLoopIsTheSameEventByEvent)
{
    const uint32_t gpioa_set = REG(GPIOA_BASE, GPIO_Regs, DOUTSET31_0);
    const uint32_t gpioa_clr = REG(GPIOA_BASE, GPIO_Regs, DOUTCLR31_0);
    const struct Stage {
        const char* what;
        std::function<void(Rig&)> act;
        double run_ms;
        bool forward;
    } stages[] = {
        {"start at 40 %",
         [](Rig& r) {
             r.board.set_rotor(0.0, 30.0);
             r.configure(26);
             r.set_duty(0.4);
             r.commutate(r.board.hall(), true);
         },
         20, true},
        {"compare moved up", [](Rig& r) { r.set_duty(0.7); }, 10, true},
        {"LED on (a GPIO write between edges)", [&](Rig& r) { r.wr(gpioa_set, 1u << 11); }, 2, true},
        {"nSLEEP low", [&](Rig& r) { r.wr(gpioa_clr, 1u << 26); }, 3, true},
        {"nSLEEP high, compare moved down",
         [&](Rig& r) {
             r.wr(gpioa_set, 1u << 26);
             r.set_duty(0.2);
         },
         5, true},
        {"phase A's low side a GPIO driven high",
         [](Rig& r) {
             r.wr(REG(GPIOB_BASE, GPIO_Regs, DOUTSET31_0), 1u << 1);
             r.pincm(13, IOMUX_PINCM_PC | IOMUX_PF_GPIO);
         },
         2, true},
        {"pin back on the timer, reverse",
         [](Rig& r) {
             r.pincm(13, IOMUX_PINCM_PC | 5);
             r.commutate(r.board.hall(), false);
         },
         10, false},
    };
    for (const Stage& s : stages) {
        SCOPED_TRACE(s.what);
        both(s.act);
        lockstep(fast.mcu.now() + ms(s.run_ms), s.forward);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_GT(fast.board.wakeups(), 1000u); // the loop ran through many looks
}

} // namespace
} // namespace morvane::sim::test
