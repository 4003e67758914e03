// The symbol reader against an object whose layout the compiler also tells us (offsetof,
// sizeof, dlsym): any disagreement is a fault in how the debug information is walked.
#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <gtest/gtest.h>

#include "fixture_vars.h"
#include "sim/bench/symbols.h"

using morvane::bench::SymbolError;
using morvane::bench::SymbolTable;
using morvane::bench::Type;

namespace {

// Holds two views of the same shared object for the whole suite: the symbol table read from the
// file, and the object loaded into this process. Addresses in the table are relative to the file,
// so tests add bias_ before comparing them with what dlsym returns.
class SymbolsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        table_ = new SymbolTable(SymbolTable::load(MORVANE_FIXTURE_SO));
        handle_ = dlopen(MORVANE_FIXTURE_SO, RTLD_NOW);
        ASSERT_NE(handle_, nullptr) << dlerror();
        link_map* lm = nullptr;
        // The link map belongs to the loader and must not be freed. Its l_addr is the difference
        // between the addresses in the file and those in memory.
        ASSERT_EQ(dlinfo(handle_, RTLD_DI_LINKMAP, &lm), 0);
        bias_ = lm->l_addr;
    }
    static void TearDownTestSuite()
    {
        // The suite owns the table through a raw pointer and holds one reference to the library,
        // so both are released here, once, after the last test.
        delete table_;
        dlclose(handle_);
    }
    // Looks the name up as it stands in the dynamic symbol table, so it suits plain names such as
    // fxGui. A missing name gives 0, which then fails the comparison with the table's address.
    static uintptr_t runtime(const std::string& name) { return reinterpret_cast<uintptr_t>(dlsym(handle_, name.c_str())); }
    static uint64_t at(const std::string& path)
    {
        std::string err;
        auto loc = table_->resolve(path, err);
        EXPECT_TRUE(loc.has_value()) << path << ": " << err;
        return loc ? loc->address : 0;
    }

    static SymbolTable* table_;
    static void* handle_;
    static uintptr_t bias_;
};
SymbolTable* SymbolsTest::table_ = nullptr;
void* SymbolsTest::handle_ = nullptr;
uintptr_t SymbolsTest::bias_ = 0;

TEST_F(SymbolsTest, VariableAddressesPlusLoadBiasAreWhereTheLoaderPutThem)
{
    for (const char* name : {"fxGui", "fxFault", "fxReading", "fxCurrent", "fxSpeed", "fxSigned", "fxNested", "fxArray"}) {
        const auto* v = table_->find(name);
        // Stops the test before the null pointer would be dereferenced on the next line.
        ASSERT_NE(v, nullptr) << name;
        EXPECT_EQ(v->address + bias_, runtime(name)) << name;
    }
}

// The expected address is the variable's run-time address plus the offset that the compiler gives
// through offsetof, so the walk through the debug information is checked against an independent
// source.
TEST_F(SymbolsTest, FieldPathsResolveToTheCompilersOffsetsAndSizes)
{
    struct Case {
        const char* path;
        const char* var;
        size_t offset;
        uint64_t size;
        Type::Kind kind;
    };
    // For the nested path two offsets are added, that of inner within FX_Nested and that of limit
    // within FX_Params. Plain variables use offset 0.
    const Case cases[] = {
        {"fxGui.motorDirection", "fxGui", offsetof(FX_Params, motorDirection), 1, Type::Kind::Enum},
        {"fxGui.pulseWidth", "fxGui", offsetof(FX_Params, pulseWidth), 2, Type::Kind::Unsigned},
        {"fxGui.vref", "fxGui", offsetof(FX_Params, vref), 1, Type::Kind::Enum},
        {"fxGui.limit", "fxGui", offsetof(FX_Params, limit), 4, Type::Kind::Unsigned},
        {"fxGui.offset", "fxGui", offsetof(FX_Params, offset), 2, Type::Kind::Signed},
        {"fxFault.overCurrent", "fxFault", offsetof(FX_Faults, overCurrent), 1, Type::Kind::Bool},
        {"fxReading.busCurrent", "fxReading", offsetof(FX_Readings, busCurrent), 4, Type::Kind::Float},
        {"fxNested.inner.limit", "fxNested", offsetof(FX_Nested, inner) + offsetof(FX_Params, limit), 4,
         Type::Kind::Unsigned},
        {"fxCurrent", "fxCurrent", 0, 4, Type::Kind::Signed},
        {"fxSigned", "fxSigned", 0, 2, Type::Kind::Enum},
    };
    for (const auto& c : cases) {
        std::string err;
        auto loc = table_->resolve(c.path, err);
        ASSERT_TRUE(loc) << c.path << ": " << err;
        EXPECT_EQ(loc->address + bias_, runtime(c.var) + c.offset) << c.path;
        EXPECT_EQ(loc->type->size, c.size) << c.path;
        EXPECT_EQ(loc->type->kind, c.kind) << c.path;
    }
}

TEST_F(SymbolsTest, TypesKeepQualifiersTypedefsAndEnumerators)
{
    std::string err;
    auto dir = table_->resolve("fxGui.motorDirection", err);
    ASSERT_TRUE(dir);
    // The qualifier must survive on the type that resolve returns, together with the typedef name
    // checked next.
    EXPECT_TRUE(dir->type->is_volatile);
    EXPECT_EQ(dir->type->display_name(), "FX_DIR");
    ASSERT_EQ(dir->type->enumerators.size(), 2u);
    EXPECT_EQ(dir->type->enumerators[1].name, "FX_DIR_REVERSE");
    EXPECT_EQ(dir->type->enumerators[1].value, 1);
    EXPECT_FALSE(dir->type->enum_signed);

    auto vref = table_->resolve("fxGui.vref", err);
    ASSERT_TRUE(vref);
    // The enum is one byte wide, and 128 is 0x80, which sign extension would turn into -128.
    EXPECT_EQ(vref->type->enumerators.back().value, 128); // must not read as -128
    EXPECT_FALSE(vref->type->enum_signed);

    auto sgn = table_->resolve("fxSigned", err);
    ASSERT_TRUE(sgn);
    // The counterpart to vref: an enum with a negative enumerator has to be marked signed, or -3
    // could not be read back from its bits.
    EXPECT_TRUE(sgn->type->enum_signed);
    EXPECT_EQ(sgn->type->enumerators.front().value, -3);

    auto iq = table_->resolve("fxCurrent", err);
    ASSERT_TRUE(iq);
    // The number of fraction bits in the fixed-point type. A type that is not fixed-point reports
    // -1, as fxSpeed does below.
    EXPECT_EQ(iq->type->iq_bits(), 20);
    EXPECT_FALSE(iq->type->is_volatile);
    auto speed = table_->resolve("fxSpeed", err);
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->type->iq_bits(), -1);
    EXPECT_EQ(speed->type->describe(), "uint32");
}

TEST_F(SymbolsTest, BadPathsSayWhatIsWrong)
{
    struct Case {
        const char* path;
        const char* message_part;
    };
    // Field names are case-sensitive, so pulsewidth is refused and the message lists the real
    // names. A whole structure or array is refused as well, because a path has to end at a single
    // value.
    const Case cases[] = {
        {"noSuchVar", "unknown variable 'noSuchVar'"},
        {"fxGui.pulsewidth", "'fxGui' has no field 'pulsewidth' (fields: motorDirection, gain, pulseWidth"},
        {"fxSpeed.x", "'fxSpeed' is uint32 and has no field 'x'"},
        {"fxGui", "name one of its fields"},
        {"fxArray", "is uint16[4]"},
        {"hidden", "unknown variable"}, // namespaced: not a host symbol
        {"fxNested.inner.nope", "'fxNested.inner' has no field 'nope'"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_FALSE(table_->resolve(c.path, err)) << c.path;
        // Searches anywhere in the message, so a row may quote only the part that matters.
        EXPECT_NE(err.find(c.message_part), std::string::npos) << c.path << " gave: " << err;
    }
}

TEST_F(SymbolsTest, EveryVariableForBrowsingNamespacedOnesAndArraysWithTheirElements)
{
    // The host's table leaves the namespaced variable out; the browser's has it, by its
    // qualified name and at the address the program itself uses.
    EXPECT_EQ(table_->find("fx_private::hidden"), nullptr);
    // load_all keeps namespaced variables under their qualified names, while the table from load
    // leaves them out.
    const SymbolTable all = SymbolTable::load_all(MORVANE_FIXTURE_SO);
    const morvane::bench::Variable* hidden = all.find("fx_private::hidden");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->type->describe(), "uint32");
    // Checks that the full table contains the whole host table with identical addresses, so a name
    // found in one can be used with the other.
    for (const auto& [name, v] : table_->variables()) {
        ASSERT_NE(all.find(name), nullptr) << name;
        EXPECT_EQ(all.find(name)->address, v.address) << name;
    }
    const morvane::bench::Variable* arr = all.find("fxArray");
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->type->dims, std::vector<uint64_t>{4});
    ASSERT_TRUE(arr->type->element);
    EXPECT_EQ(arr->type->element->kind, morvane::bench::Type::Kind::Unsigned);
    // The size covers the whole array: 4 elements of 2 bytes each make 8. The element type is
    // reached separately through element.
    EXPECT_EQ(arr->type->size, 8u);
}

// A missing file, an object without debug information and a file that is not ELF all end in the
// same exception type, so a caller needs only one handler.
TEST(SymbolsLoad, UnreadableOrDebuglessFilesAreErrors)
{
    EXPECT_THROW(SymbolTable::load("/nonexistent/firmware.so"), SymbolError);
    EXPECT_THROW(SymbolTable::load(MORVANE_NODEBUG_SO), SymbolError);
    EXPECT_THROW(SymbolTable::load(MORVANE_FIXTURE_SRC), SymbolError); // not an ELF file
}

} // namespace
