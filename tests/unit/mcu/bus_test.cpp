// Bad accesses are loud: a BusError naming the address, for each kind of fault.
#include "mcu_fixture.h"

#include <cstdio>
#include <string>

namespace morvane::sim::test {
namespace {

// Each row makes one access on the same model, so a row runs after the faults of those before it.
// The direction is part of the case: a row tests either a read or a write, not both.
TEST_F(McuTest, BadAccessesThrowWithAddress)
{
    // With both blocks powered, the GPIOA and ADC0 rows cannot owe their error to a block left
    // off.
    power(GPIOA_BASE);
    power(ADC0_BASE);
    const struct {
        const char* what;
        uint32_t addr;
        unsigned width;
        bool write;
    } cases[] = {
        {"below the peripheral space", 0x10000000u, 4, false},
        {"gap between peripherals", 0x40010000u, 4, true},
        {"past the end of a block", TIMA0_BASE + 0x2000u, 4, false},
        {"unaligned", GPIOA_BASE + 0x1282u, 4, false},
        {"half word", GPIOA_BASE + 0x1280u, 2, true},
        {"byte", GPIOA_BASE + 0x1280u, 1, false},
        {"byte-wide output alias not modelled", GPIOA_BASE + 0x1200u, 4, true},
        {"hole inside the ADC block", ADC0_BASE + 0x1120u, 4, false},
        {"ADC word 0x110C, not in the register description", ADC0_BASE + 0x110Cu, 4, true},
        {"ADC word 0x111C, not in the register description", ADC0_BASE + 0x111Cu, 4, false},
        {"IOMUX past PINCM60", IOMUX_BASE + 0xF4u, 4, true},
        {"core register outside the NVIC", 0xE000E010u, 4, false},
        {"NVIC word not modelled", 0xE000E300u, 4, false},
    };
    for (const auto& c : cases) {
        // Ten characters and the terminator fit; zero padding and capitals matter, since the
        // search below is case-sensitive.
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", c.addr);
        try {
            if (c.write) {
                mcu.write(c.addr, 0, c.width);
            } else {
                mcu.read(c.addr, c.width);
            }
            // Reached only if the access returned; the failure is non-fatal, so later rows still
            // run.
            ADD_FAILURE() << c.what << ": no bus error";
        } catch (const BusError& e) {
            // The address must come back exactly as given: the unaligned row expects offset
            // 0x1282, not its word at 0x1280.
            EXPECT_EQ(e.address(), c.addr) << c.what;
            EXPECT_NE(std::string(e.what()).find(hex), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

} // namespace
} // namespace morvane::sim::test
