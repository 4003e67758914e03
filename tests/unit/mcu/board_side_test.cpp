// The model's count of changes a board could see: the board skips re-reading its inputs while
// it stands still, so every such change must move it and an analog sample must not.
#include <gtest/gtest.h>

#include "device/mspm0g3507.h"
#include "sim/mcu/mcu.h"

namespace morvane::sim {
namespace {

struct CountingBoard : BoardHooks {
    void sync(Cycles) override { ++syncs; }
    int syncs = 0;
};

TEST(OutputEpoch, MovesOnEveryVisibleChangeAndNotOnAnAnalogSample)
{
    Mcu mcu;
    CountingBoard board;
    mcu.attach_board(&board);

    struct Case {
        const char* what;
        bool moves;
        void (*act)(Mcu&);
    };
    const Case cases[] = {
        {"board sync before an output change", true, [](Mcu& m) { m.sync_board(); }},
        {"analog sample", false, [](Mcu& m) { m.sync_board_for_sample(); }},
        {"input pin change", true,
         [](Mcu& m) {
             m.drive_input(PinRef{Port::A, 27}, !m.input_level(PinRef{Port::A, 27}));
         }},
        {"power of a block", true, [](Mcu& m) { m.write(GPIOB_BASE + 0x800, PWREN_KEY | PWREN_ENABLE, 4); }},
        {"GPIO output latch", true, [](Mcu& m) { m.write(GPIOB_BASE + offsetof(GPIO_Regs, DOUTSET31_0), 1u << 20, 4); }},
        {"reset", true, [](Mcu& m) { m.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = mcu.output_epoch();
        c.act(mcu);
        if (c.moves) {
            EXPECT_NE(mcu.output_epoch(), before);
        } else {
            EXPECT_EQ(mcu.output_epoch(), before);
        }
    }
    EXPECT_GT(board.syncs, 0); // the sample did sync the board, it just changed nothing
}

} // namespace
} // namespace morvane::sim
