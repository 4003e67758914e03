// Structure of the firmware image morvane.elf: vector table, host-visible variables, memory
// layout and a static bound of the stack.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include "elf_image.h"
#include "image_stack.h"
#include "stack_bound.h"

using morvane::image::CallGraph;
using morvane::image::ElfImage;
using morvane::image::Symbol;

namespace {

constexpr uint32_t kSramBase = 0x20200000u;
constexpr uint32_t kSramEnd = 0x20208000u;
constexpr uint32_t kStackBytes = 512u;
constexpr uint32_t kExceptionFrame = 32u; // r0-r3, r12, lr, pc, xPSR stacked by the core

class Image : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            elf_ = std::make_unique<ElfImage>(MORVANE_IMAGE_ELF);
        } catch (const std::exception& e) {
            error_ = e.what();
        }
    }
    static void TearDownTestSuite() { elf_.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(elf_) << "the firmware image is needed for this test (build it with "
                             "`./morvane build` or point MORVANE_IMAGE_ELF at it): "
                          << error_;
    }
    static const ElfImage& elf() { return *elf_; }
    static Symbol sym(const std::string& name)
    {
        auto s = elf_->symbol(name);
        if (!s) {
            ADD_FAILURE() << "symbol " << name << " missing from the image";
            return {};
        }
        return *s;
    }

    static std::unique_ptr<ElfImage> elf_;
    static std::string error_;
};
std::unique_ptr<ElfImage> Image::elf_;
std::string Image::error_;

// ---- vector table -------------------------------------------------------------------------

// What each of the 48 words must hold. Empty = reserved (0).
const char* const kVectors[48] = {
    "__stack_top",
    "Reset_Handler",
    "NMI_Handler",
    "HardFault_Handler",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "SVC_Handler",
    "",
    "",
    "PendSV_Handler",
    "SysTick_Handler",
    "GROUP0_IRQHandler",
    "GROUP1_IRQHandler",
    "TIMG8_IRQHandler",
    "UART3_IRQHandler", // IRQ 0-3
    "ADC0_IRQHandler",
    "ADC1_IRQHandler",
    "CANFD0_IRQHandler",
    "DAC0_IRQHandler", // IRQ 4-7
    "",
    "SPI0_IRQHandler",
    "SPI1_IRQHandler",
    "",
    "", // IRQ 8-12
    "UART1_IRQHandler",
    "UART2_IRQHandler",
    "UART0_IRQHandler", // IRQ 13-15
    "TIMG0_IRQHandler",
    "TIMG6_IRQHandler",
    "TIMA0_IRQHandler",
    "TIMA1_IRQHandler", // IRQ 16-19
    "TIMG7_IRQHandler",
    "TIMG12_IRQHandler",
    "",
    "", // IRQ 20-23
    "I2C0_IRQHandler",
    "I2C1_IRQHandler",
    "",
    "",
    "AES_IRQHandler",
    "", // IRQ 24-29
    "RTC_IRQHandler",
    "DMA_IRQHandler", // IRQ 30-31
};

// The firmware's own handlers; every other name must fall back to Default_Handler.
const std::set<std::string> kFirmwareHandlers = {"GROUP1_IRQHandler", "ADC0_IRQHandler", "ADC1_IRQHandler",
                                                 "TIMG0_IRQHandler", "TIMA0_IRQHandler"};

TEST_F(Image, VectorTableIsAtAddressZeroWithFortyEightWords)
{
    auto table = sym("morvane_vectors");
    EXPECT_EQ(table.value, 0u);
    EXPECT_EQ(table.size, 48u * 4u);
    const auto* sec = elf().section(".isr_vector");
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->addr, 0u);
    EXPECT_EQ(sec->size, 48u * 4u);
}

TEST_F(Image, EveryVectorWordHoldsItsHandler)
{
    const uint32_t default_handler = sym("Default_Handler").value;
    EXPECT_EQ(default_handler & 1u, 1u) << "Default_Handler must be Thumb code";
    EXPECT_EQ(elf().word_at(0), kSramEnd) << "initial stack pointer";

    for (unsigned i = 0; i < 48; ++i) {
        SCOPED_TRACE("vector word " + std::to_string(i) + " " + kVectors[i]);
        auto word = elf().word_at(4u * i);
        ASSERT_TRUE(word.has_value());
        const std::string name = kVectors[i];
        if (name.empty()) {
            EXPECT_EQ(*word, 0u) << "reserved entries are zero";
            continue;
        }
        const Symbol s = sym(name);
        EXPECT_EQ(*word, s.value);
        if (i == 0) {
            continue;
        }
        EXPECT_EQ(*word & 1u, 1u) << "handler addresses carry the Thumb bit";
        if (kFirmwareHandlers.count(name) != 0) {
            EXPECT_NE(*word, default_handler) << "the firmware defines this handler";
            EXPECT_EQ(s.binding, static_cast<unsigned>(STB_GLOBAL));
        } else if (name != "Reset_Handler") {
            EXPECT_EQ(*word, default_handler) << "an unexpected exception ends in Default_Handler";
            EXPECT_EQ(s.binding, static_cast<unsigned>(STB_WEAK));
        }
    }
}

// ---- host-visible variables ---------------------------------------------------------------

struct HostVariable {
    const char* name;
    uint32_t size;
    uint32_t align;
    uint32_t start; // value before main runs
};

// GUI_Params: five one-byte enums, six 16-bit fields, two one-byte enums, two 16-bit fields,
// each at its natural alignment: 22 bytes. GUI_faults: six bools. GUI_readings: five floats.
const HostVariable kHostVariables[] = {
    {"guiVar", 22, 2, 0},
    {"firmVar", 22, 2, 0},
    {"fault", 6, 1, 0},
    {"reading", 20, 4, 0},
    {"motorState", 1, 1, 1}, // stopped from reset: nothing drives before the start-up pause
    {"faultCounter", 2, 2, 0},
    {"accCount", 2, 2, 0},
    {"accValue", 2, 2, 0},
    {"guiOverVoltageLimit", 4, 4, 24},
    {"guiUnderVoltageLimit", 4, 4, 6},
    {"guiOverCurrentLimit", 4, 4, 30},
    {"guiADCStatus", 1, 1, 0},
    {"guiMotorPoles", 4, 4, 8},
    {"guiMotorSpeed", 4, 4, 0},
    {"moduleVoltage", 4, 4, 0},
    {"voltagePhaseA", 4, 4, 0},
    {"voltagePhaseB", 4, 4, 0},
    {"voltagePhaseC", 4, 4, 0},
    {"moduleCurrent", 4, 4, 0},
};

TEST_F(Image, HostVariablesKeepTheirNamesSizesAndStartValues)
{
    for (const auto& v : kHostVariables) {
        SCOPED_TRACE(v.name);
        auto s = elf().symbol(v.name);
        ASSERT_TRUE(s.has_value()) << "dropped from the image or its name is decorated";
        EXPECT_EQ(s->type, static_cast<unsigned>(STT_OBJECT));
        EXPECT_EQ(s->binding, static_cast<unsigned>(STB_GLOBAL));
        EXPECT_EQ(s->size, v.size);
        EXPECT_GE(s->value, kSramBase);
        EXPECT_LE(s->value + s->size, kSramEnd - kStackBytes);
        EXPECT_EQ(s->value % v.align, 0u) << "natural alignment: single-access reads and writes";

        if (v.start != 0) {
            // Initialised data: the bytes Reset_Handler copies from flash.
            ASSERT_EQ(s->section, ".data");
            auto bytes = elf().bytes_at(s->value, v.size);
            ASSERT_EQ(bytes.size(), v.size);
            uint32_t value = 0;
            std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), 4));
            EXPECT_EQ(value, v.start);
        } else {
            EXPECT_EQ(s->section, ".bss") << "a zero start value comes from the zeroed RAM";
        }
    }
}

// ---- memory layout ------------------------------------------------------------------------

TEST_F(Image, StaticRamLeavesTheTopFiveHundredTwelveBytesToTheStack)
{
    EXPECT_EQ(sym("__stack_top").value, kSramEnd);
    EXPECT_EQ(sym("__stack_limit").value, kSramEnd - kStackBytes);
    const auto* data = elf().section(".data");
    const auto* bss = elf().section(".bss");
    ASSERT_NE(data, nullptr);
    ASSERT_NE(bss, nullptr);
    EXPECT_EQ(data->addr, kSramBase);
    EXPECT_LE(bss->addr + bss->size, kSramEnd - kStackBytes);
    EXPECT_EQ(sym("__bss_start__").value, bss->addr);
    EXPECT_EQ(sym("__bss_end__").value, bss->addr + bss->size);
    // The flash copy of .data is programmed right where Reset_Handler reads it.
    const uint32_t load = sym("__data_load__").value;
    EXPECT_LE(load + data->size, 128u * 1024u);
    bool placed = false;
    for (const auto& seg : elf().segments()) {
        if (seg.type == PT_LOAD && seg.vaddr == data->addr && seg.filesz >= data->size) {
            placed = seg.paddr == load;
        }
    }
    EXPECT_TRUE(placed) << "no loadable segment puts .data's start values at __data_load__";
}

TEST_F(Image, NoHeapIsLinked)
{
    for (const char* name : {"malloc", "_malloc_r", "_sbrk", "operator new"}) {
        EXPECT_FALSE(elf().symbol(name).has_value()) << name;
    }
}

// ---- stack --------------------------------------------------------------------------------

CallGraph image_call_graph(const ElfImage& elf)
{
    std::vector<std::string> problems;
    CallGraph g = morvane::image::image_call_graph(elf, MORVANE_IMAGE_ELF, problems);
    for (const auto& p : problems) {
        ADD_FAILURE() << p;
    }
    return g;
}

TEST_F(Image, WorstCaseStackFitsInFiveHundredTwelveBytes)
{
    std::vector<std::string> handlers(kFirmwareHandlers.begin(), kFirmwareHandlers.end());
    handlers.push_back("Default_Handler");
    const auto b = morvane::image::image_stack_bound(elf(), MORVANE_IMAGE_ELF, handlers);
    for (const auto& e : b.problems) {
        ADD_FAILURE() << e;
    }
    RecordProperty("foreground_bytes", static_cast<int>(b.foreground));
    RecordProperty("handler_bytes", static_cast<int>(b.handler));
    RecordProperty("stack_bound_bytes", static_cast<int>(b.total));
    std::cout << "stack bound: foreground " << b.foreground << " (" << b.foreground_path << "), handler " << b.handler
              << " (" << b.handler_path << "), exception frame " << b.frame << " = " << b.total << " of " << kStackBytes
              << " bytes\n";
    EXPECT_EQ(b.frame, kExceptionFrame);
    EXPECT_LE(b.total, kStackBytes);
}

// No interrupt path divides by a run-time value through a routine: the image's 32-bit division
// (the run-time library's, or the firmware's own shift-and-subtract one in its place) and the
// 64-bit ones are foreground only. The library's own routine is not linked at all.
TEST_F(Image, NoInterruptPathReachesADivisionRoutine)
{
    const std::set<std::string> division = {
        "__aeabi_uidiv", "__udivsi3",       "__aeabi_uidivmod",          "__aeabi_idiv",
        "__divsi3",      "__aeabi_idivmod", "__aeabi_uldivmod",          "__aeabi_ldivmod",
        "__udivdi3",     "__divdi3",        "_ZN10morvane_iq6udiv64Eym", "_ZN10morvane_iq6udiv32Emm"};
    CallGraph g = image_call_graph(elf());
    for (const auto& handler : kFirmwareHandlers) {
        std::vector<std::vector<std::string>> open = {{handler}};
        std::set<std::string> seen;
        while (!open.empty()) {
            const std::vector<std::string> path = open.back();
            open.pop_back();
            const std::string& name = path.back();
            if (!seen.insert(name).second) {
                continue;
            }
            EXPECT_EQ(division.count(name), 0u) << morvane::image::chain(path);
            const auto f = g.frame_of(name);
            ASSERT_TRUE(f.has_value()) << name;
            EXPECT_FALSE(f->indirect_call) << name << " calls through a pointer";
            for (const auto& callee : f->callees) {
                auto next = path;
                next.push_back(callee);
                open.push_back(std::move(next));
            }
        }
    }
    EXPECT_FALSE(elf().symbol("__udivsi3").has_value()) << "the run-time library's division is linked";
}

// The Hall and tick handlers end by jumping into the function that finishes the interrupt
// (morvane_tail_call): that function returns from the exception itself, so it must find the
// stack as the exception entry left it. A handler that pushed anything first would return
// through its own saved registers.
TEST_F(Image, HandlersThatJumpOnHaveNoFrame)
{
    for (const char* handler : {"GROUP1_IRQHandler", "TIMA0_IRQHandler"}) {
        auto f = morvane::image::thumb_frame(elf(), handler);
        ASSERT_TRUE(f.has_value()) << handler;
        EXPECT_FALSE(f->callees.empty()) << handler << " jumps on to no function";
        EXPECT_EQ(f->bytes, 0u) << handler << " pushes before it jumps on";
    }
}

// The code measurement stands in for the compiler's figures where it has none, so it must
// never come out below them where both exist.
TEST_F(Image, CodeMeasurementNeverUnderestimatesTheCompiler)
{
    CallGraph g = image_call_graph(elf());
    size_t compared = 0;
    for (const auto& name : g.defined()) {
        auto from_code = morvane::image::thumb_frame(elf(), name);
        if (!from_code) {
            continue; // inlined everywhere or dropped by the linker
        }
        auto from_compiler = g.frame_of(name);
        EXPECT_GE(from_code->bytes, from_compiler->bytes) << name;
        ++compared;
    }
    EXPECT_GT(compared, 3u);
}

} // namespace
