// The host-visible variables of the real firmware object, read as the host GUI reads them:
// every name present, every field where the host interface puts it, with its width and kind.
#include <gtest/gtest.h>

#include "sim/bench/symbols.h"

using morvane::bench::SymbolTable;
using morvane::bench::Type;

namespace {

// Loads the symbol table of the built firmware object and checks it against tables of expected
// names, sizes, kinds and qualifiers. The tests share one read-only table through fw(), so their
// order does not matter. Block fields are resolved by dotted path and checked for layout as well
// as type, while plain variables are resolved by name and also checked for their fixed-point
// format. A change to a host-visible declaration in the firmware has to be matched in these
// tables.
const SymbolTable& fw()
{
    // A function-local static is loaded on the first call and kept for the rest of the process, so
    // the object is parsed once rather than once per test.
    static const SymbolTable t = SymbolTable::load(MORVANE_FW_SO);
    return t;
}

TEST(FirmwareSymbols, AllNineteenHostVariablesAreThere)
{
    // The loop reports each missing name without stopping at the first. It checks only what the
    // list holds, so the count below catches a name dropped from the list itself.
    for (const auto& name : morvane::bench::host_visible_variables()) EXPECT_NE(fw().find(name), nullptr) << name;
    EXPECT_EQ(morvane::bench::host_visible_variables().size(), 19u);
}

TEST(FirmwareSymbols, BlocksHaveTheirFieldsInOrderWithTheirTypes)
{
    // The size is in bytes and also serves as the required alignment, so it must not be zero.
    struct Field {
        const char* name;
        uint64_t size;
        Type::Kind kind;
    };
    const std::vector<Field> params = {{"motorDirection", 1, Type::Kind::Enum},
                                       {"nsleepSignal", 1, Type::Kind::Enum},
                                       {"stopMotor", 1, Type::Kind::Enum},
                                       {"motorBraketype", 1, Type::Kind::Enum},
                                       {"CSAGain", 1, Type::Kind::Enum},
                                       {"csaRef", 2, Type::Kind::Unsigned},
                                       {"pwmFreq", 2, Type::Kind::Unsigned},
                                       {"deadTime_ns", 2, Type::Kind::Unsigned},
                                       {"accRate", 2, Type::Kind::Unsigned},
                                       {"pulseWidth", 2, Type::Kind::Unsigned},
                                       {"adcVRef", 1, Type::Kind::Enum},
                                       {"adcInternalVRef", 1, Type::Kind::Enum},
                                       {"adcExternalVRef", 2, Type::Kind::Unsigned},
                                       {"rShunt_mohm", 2, Type::Kind::Unsigned}};
    const std::vector<Field> faults = {{"Reset", 1, Type::Kind::Bool},        {"overVoltage", 1, Type::Kind::Bool},
                                       {"underVoltage", 1, Type::Kind::Bool}, {"drvFault", 1, Type::Kind::Bool},
                                       {"overCurrent", 1, Type::Kind::Bool},  {"ledIndiaction", 1, Type::Kind::Bool}};
    const std::vector<Field> readings = {{"busVoltage", 4, Type::Kind::Float},
                                         {"voltagePhaseA", 4, Type::Kind::Float},
                                         {"voltagePhaseB", 4, Type::Kind::Float},
                                         {"voltagePhaseC", 4, Type::Kind::Float},
                                         {"busCurrent", 4, Type::Kind::Float}};
    // The fields are held by pointer because guiVar and firmVar share one list: the two blocks
    // must have the same layout. The volatile flag is expected on each field's type.
    struct Block {
        const char* var;
        const std::vector<Field>* fields;
        bool is_volatile;
    };
    for (const Block& b : {Block{"guiVar", &params, true}, Block{"firmVar", &params, true}, Block{"fault", &faults, true},
                           Block{"reading", &readings, false}}) {
        // End of the previous field, as an offset in the block. A field may start there or later,
        // so padding passes but an overlap or a swapped order does not. In guiVar the five
        // one-byte fields end at 5; csaRef is two bytes wide, so 5 fails the alignment check and 6
        // is the first offset that passes both.
        uint64_t prev_end = 0;
        const uint64_t base = fw().find(b.var)->address;
        for (const auto& f : *b.fields) {
            const std::string path = std::string(b.var) + "." + f.name;
            std::string err;
            auto loc = fw().resolve(path, err);
            // Must be an assertion that leaves the test, since the lines below dereference loc.
            ASSERT_TRUE(loc) << err;
            EXPECT_EQ(loc->type->size, f.size) << path;
            EXPECT_EQ(loc->type->kind, f.kind) << path;
            EXPECT_EQ(loc->type->is_volatile, b.is_volatile) << path;
            // resolve gives an absolute address; taking off the block's own address makes the
            // offset comparable between blocks.
            const uint64_t off = loc->address - base;
            EXPECT_EQ(off % f.size, 0u) << path << " at its natural alignment";
            EXPECT_GE(off, prev_end) << path << " in order";
            prev_end = off + f.size;
        }
    }
    std::string err;
    auto ivref = fw().resolve("guiVar.adcInternalVRef", err);
    ASSERT_TRUE(ivref) << err;
    // The value 128 does not fit a signed byte, where it would read as -128, so this also shows
    // that the enumerator is read as unsigned. The flag gathers matches with |=, so later
    // enumerators cannot clear it.
    bool has_1p4 = false;
    for (const auto& e : ivref->type->enumerators) has_1p4 |= e.name == "HAL_ADC_INT_VREF_1P4V" && e.value == 128;
    EXPECT_TRUE(has_1p4);
}

TEST(FirmwareSymbols, ScalarsHaveTheirWidthsAndFixedPointTypes)
{
    // iq is the number of fraction bits, or -1 for a type that is not fixed point. With 20 bits, a
    // raw 1048576 stands for 1.0.
    struct Scalar {
        const char* name;
        uint64_t size;
        Type::Kind kind;
        int iq;
    };
    const Scalar cases[] = {
        {"motorState", 1, Type::Kind::Enum, -1},
        {"faultCounter", 2, Type::Kind::Unsigned, -1},
        {"accCount", 2, Type::Kind::Unsigned, -1},
        {"accValue", 2, Type::Kind::Unsigned, -1},
        {"guiOverVoltageLimit", 4, Type::Kind::Unsigned, -1},
        {"guiUnderVoltageLimit", 4, Type::Kind::Unsigned, -1},
        {"guiOverCurrentLimit", 4, Type::Kind::Unsigned, -1},
        {"guiADCStatus", 1, Type::Kind::Unsigned, -1},
        {"guiMotorPoles", 4, Type::Kind::Unsigned, -1},
        {"guiMotorSpeed", 4, Type::Kind::Unsigned, -1},
        {"moduleVoltage", 4, Type::Kind::Signed, 20},
        {"voltagePhaseA", 4, Type::Kind::Signed, 20},
        {"voltagePhaseB", 4, Type::Kind::Signed, 20},
        {"voltagePhaseC", 4, Type::Kind::Signed, 20},
        {"moduleCurrent", 4, Type::Kind::Signed, 20},
    };
    for (const auto& c : cases) {
        std::string err;
        // A bare name means the global variable: voltagePhaseA here is a signed fixed-point word,
        // while reading.voltagePhaseA above is a float.
        auto loc = fw().resolve(c.name, err);
        ASSERT_TRUE(loc) << c.name << ": " << err;
        EXPECT_EQ(loc->type->size, c.size) << c.name;
        EXPECT_EQ(loc->type->kind, c.kind) << c.name;
        EXPECT_EQ(loc->type->iq_bits(), c.iq) << c.name;
    }
}

} // namespace
