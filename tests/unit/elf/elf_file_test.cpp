// The ELF/DWARF reader: one clear line for every file it cannot read, its descriptors closed
// on every path, and what it reads of the image and of the host firmware object the same as
// the system's readelf and nm read, and as the engines need it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/elf/dwarf_types.h"
#include "sim/elf/elf_file.h"
#include "sim/emu/engine.h"
#include "sim/mcu/mcu.h"

namespace {

using morvane::elf::DebugInfo;
using morvane::elf::DwarfError;
using morvane::elf::DwarfVariable;
using morvane::elf::ElfError;
using morvane::elf::ElfFile;
namespace fs = std::filesystem;

const std::string kImage = MORVANE_IMAGE_ELF;

std::vector<char> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string run(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buf[4096];
    for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
    return out;
}

size_t open_descriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

class ElfReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(kImage)) << "no image at " << kImage
                                        << ": build it with `cmake --preset image && cmake --build --preset image`";
        dir_ = fs::temp_directory_path() / ("morvane_elf_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file of the given bytes in the test's directory.
    std::string write(const std::string& name, const std::vector<char>& bytes) const
    {
        const std::string p = (dir_ / name).string();
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // The image with its first `n` bytes kept, or with byte `at` set to `v`.
    std::string cut_image(const std::string& name, size_t n) const
    {
        auto b = file_bytes(kImage);
        b.resize(n);
        return write(name, b);
    }
    std::string patched_image(const std::string& name, size_t at, char v) const
    {
        auto b = file_bytes(kImage);
        b.at(at) = v;
        return write(name, b);
    }

    fs::path dir_;
};

// Every file the reader cannot read gives one line naming the file and what is wrong with it.
TEST_F(ElfReader, BadFilesAreOneLineNamingTheFile)
{
    const std::string missing = (dir_ / "missing.elf").string();
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {missing, "cannot open " + missing + ": No such file or directory"},
        {dir_.string(), dir_.string() + " is not an ELF file"}, // a directory
        {write("empty.elf", {}), dir_.string() + "/empty.elf is not an ELF file"},
        {write("text.elf", {'h', 'e', 'l', 'l', 'o', '\n'}), dir_.string() + "/text.elf is not an ELF file"},
        {cut_image("header_cut.elf", 20), dir_.string() + "/header_cut.elf is not an ELF file"},
        // The whole file header, but the program and section headers it promises are missing.
        {cut_image("tables_cut.elf", 52), dir_.string() + "/tables_cut.elf is truncated"},
        {cut_image("half.elf", file_bytes(kImage).size() / 2), dir_.string() + "/half.elf is truncated"},
        {patched_image("bad_magic.elf", 1, 'X'), dir_.string() + "/bad_magic.elf is not an ELF file"},
    };
    for (const auto& c : cases) {
        try {
            ElfFile f(c.path);
            ADD_FAILURE() << c.path << " was read";
        } catch (const ElfError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// The emulator demands a 32-bit ARM executable with a vector table: each refusal is one line
// in its own words, whatever the reader underneath says.
TEST_F(ElfReader, TheEmulatorRefusesWhatItCannotRunInItsOwnWords)
{
    std::vector<std::pair<std::string, std::string>> cases = {
        {(dir_ / "missing.elf").string(), "cannot open " + (dir_ / "missing.elf").string() + ": No such file"},
        {cut_image("half.elf", file_bytes(kImage).size() / 2), (dir_ / "half.elf").string() + " is truncated"},
        // EI_CLASS says 64-bit: the header no longer reads as ARM's 32-bit one.
        {patched_image("class64.elf", 4, 2), ""},
        // e_machine (offset 18) set to x86-64.
        {patched_image("x86.elf", 18, 62), (dir_ / "x86.elf").string() + " is not an ARM image (ELF machine 62)"},
        // e_type (offset 16) set to a relocatable object.
        {patched_image("object.elf", 16, 1), (dir_ / "object.elf").string() + " is not a linked executable image"},
    };
#ifdef MORVANE_FW_SO
    cases.emplace_back(MORVANE_FW_SO, std::string(MORVANE_FW_SO) + " is not an ARM image (ELF machine 62)");
#endif
    for (const auto& [path, message] : cases) {
        morvane::sim::Mcu mcu;
        try {
            morvane::emu::EmuEngine engine(mcu, path);
            ADD_FAILURE() << path << " was loaded";
        } catch (const morvane::emu::ImageError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            EXPECT_TRUE(what.rfind(path, 0) == 0 || what.rfind("cannot open " + path, 0) == 0) << what;
            if (!message.empty()) {
                EXPECT_EQ(what.rfind(message, 0), 0u) << what;
            }
        }
    }
}

// Every descriptor the reader opens is closed: after reading, and after each kind of refusal.
TEST_F(ElfReader, ClosesTheFileOnEveryPath)
{
    const std::vector<std::string> paths = {kImage, cut_image("half.elf", 4000), write("text.elf", {'x'}),
                                            cut_image("header_cut.elf", 60)};
    const size_t before = open_descriptors();
    for (int round = 0; round < 20; ++round) {
        for (const auto& p : paths) {
            try {
                const ElfFile f(p);
                for (const auto& s : f.segments()) (void)f.bytes(s);
            } catch (const ElfError&) {
            }
            try {
                DebugInfo d(p);
            } catch (const DwarfError&) {
            }
        }
    }
    EXPECT_EQ(open_descriptors(), before);
}

// readelf's section and program header tables and nm's defined symbols, as the tool prints them.
struct ToolView {
    struct Section {
        std::string name;
        uint64_t addr, size;
        std::string flags;
    };
    struct Segment {
        std::string type;
        uint64_t offset, vaddr, paddr, filesz, memsz;
    };
    std::vector<Section> sections;
    std::vector<Segment> segments;
    std::multimap<std::string, std::pair<uint64_t, uint64_t>> symbols; // name -> value, size
};

ToolView tool_view(const std::string& path)
{
    ToolView v;
    std::istringstream sh(run(std::string(MORVANE_READELF) + " -SW " + path));
    const std::regex section(
        R"(^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+[0-9a-f]+\s?(.{3}))");
    for (std::string line; std::getline(sh, line);) {
        std::smatch m;
        if (std::regex_search(line, m, section) && m[1] != "0") {
            v.sections.push_back({m[2], std::stoull(m[3], nullptr, 16), std::stoull(m[4], nullptr, 16), m[5]});
        }
    }
    std::istringstream ph(run(std::string(MORVANE_READELF) + " -lW " + path));
    const std::regex segment(
        R"(^\s+([A-Z_]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+))");
    for (std::string line; std::getline(ph, line);) {
        std::smatch m;
        if (std::regex_search(line, m, segment)) {
            v.segments.push_back({m[1], std::stoull(m[2], nullptr, 16), std::stoull(m[3], nullptr, 16),
                                  std::stoull(m[4], nullptr, 16), std::stoull(m[5], nullptr, 16),
                                  std::stoull(m[6], nullptr, 16)});
        }
    }
    std::istringstream sy(run(std::string(MORVANE_NM) + " -P --defined-only " + path));
    for (std::string line; std::getline(sy, line);) {
        std::istringstream f(line);
        std::string name, type, value, size;
        if (f >> name >> type >> value) {
            f >> size;
            v.symbols.emplace(
                name, std::make_pair(std::stoull(value, nullptr, 16), size.empty() ? 0 : std::stoull(size, nullptr, 16)));
        }
    }
    return v;
}

void expect_agrees_with_the_tools(const std::string& path, unsigned elf_class)
{
    SCOPED_TRACE(path);
    const ElfFile f(path);
    EXPECT_EQ(f.elf_class(), elf_class);
    const ToolView t = tool_view(path);
    ASSERT_FALSE(t.sections.empty()) << "readelf printed no sections";
    ASSERT_EQ(f.sections().size(), t.sections.size());
    for (size_t i = 0; i < t.sections.size(); ++i) {
        const auto& s = f.sections()[i];
        EXPECT_EQ(s.name, t.sections[i].name);
        EXPECT_EQ(s.addr, t.sections[i].addr) << s.name;
        EXPECT_EQ(s.size, t.sections[i].size) << s.name;
        EXPECT_EQ((s.flags & SHF_ALLOC) != 0, t.sections[i].flags.find('A') != std::string::npos) << s.name;
        EXPECT_EQ((s.flags & SHF_WRITE) != 0, t.sections[i].flags.find('W') != std::string::npos) << s.name;
        // Loaded contents are copied whole; the others are left in the file.
        const bool loaded = (s.flags & SHF_ALLOC) != 0 && s.type != SHT_NOBITS;
        EXPECT_EQ(s.bytes.size(), loaded ? s.size : 0u) << s.name;
    }
    ASSERT_EQ(f.segments().size(), t.segments.size());
    for (size_t i = 0; i < t.segments.size(); ++i) {
        const auto& g = f.segments()[i];
        const auto& w = t.segments[i];
        EXPECT_EQ(g.type == PT_LOAD, w.type == "LOAD") << i;
        EXPECT_EQ(g.offset, w.offset) << i;
        EXPECT_EQ(g.vaddr, w.vaddr) << i;
        EXPECT_EQ(g.paddr, w.paddr) << i;
        EXPECT_EQ(g.filesz, w.filesz) << i;
        EXPECT_EQ(g.memsz, w.memsz) << i;
    }
    // Every symbol nm lists is there with its value and size, and nothing defined besides.
    ASSERT_FALSE(t.symbols.empty()) << "nm printed no symbols";
    std::set<std::pair<std::string, uint64_t>> ours;
    for (const auto& s : f.symbols()) ours.emplace(s.name, s.value);
    for (const auto& [name, vs] : t.symbols) {
        EXPECT_EQ(ours.count({name, vs.first}), 1u) << name << " at " << std::hex << vs.first;
        const auto& syms = f.symbols();
        if (vs.second != 0) {
            EXPECT_TRUE(std::any_of(
                syms.begin(), syms.end(),
                [&, n = name](const auto& s) { return s.name == n && s.value == vs.first && s.size == vs.second; }))
                << name << " size " << vs.second;
        }
    }
}

TEST_F(ElfReader, ReadsTheImageAsReadelfAndNmDo) { expect_agrees_with_the_tools(kImage, ELFCLASS32); }

#ifdef MORVANE_FW_SO
TEST_F(ElfReader, ReadsTheHostFirmwareObjectAsReadelfAndNmDo) { expect_agrees_with_the_tools(MORVANE_FW_SO, ELFCLASS64); }

// The native engine cuts a pass's state from the sections the firmware's code writes: each lies
// in a writable loaded segment (the part the engine snapshots at loading), and the pass counter
// is a data object inside them.
TEST_F(ElfReader, TheHostObjectsWrittenSectionsLieInItsWritableSegments)
{
    const ElfFile f(MORVANE_FW_SO);
    ASSERT_EQ(f.machine(), unsigned{EM_X86_64});
    size_t written = 0;
    for (const auto& s : f.sections()) {
        if ((s.flags & SHF_ALLOC) == 0 || (s.flags & SHF_WRITE) == 0 || s.size == 0) continue;
        ++written;
        const bool inside = std::any_of(f.segments().begin(), f.segments().end(), [&](const auto& g) {
            return g.type == PT_LOAD && (g.flags & PF_W) != 0 && s.addr >= g.vaddr && s.addr + s.size <= g.vaddr + g.memsz;
        });
        EXPECT_TRUE(inside) << s.name;
    }
    EXPECT_GE(written, 2u) << "data and bss";
    const auto passes = f.symbol("morvane_foreground_passes");
    ASSERT_TRUE(passes);
    EXPECT_EQ(passes->type, unsigned{STT_OBJECT});
    EXPECT_EQ(passes->size, 8u);
    const auto* in = f.section(passes->section);
    ASSERT_NE(in, nullptr);
    EXPECT_NE(in->flags & SHF_WRITE, 0u);
    EXPECT_TRUE(passes->value >= in->addr && passes->value + passes->size <= in->addr + in->size);
}
#endif

// The vector table as the core fetches it: the initial stack pointer at the top of SRAM, and
// every entry the address of a Thumb function of the image.
TEST_F(ElfReader, TheImagesVectorTableNamesItsHandlers)
{
    const ElfFile f(kImage);
    const auto* table = f.section(".isr_vector");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->size, 48u * 4u);
    EXPECT_EQ(f.word_at(0), f.symbol("__stack_top")->value);
    EXPECT_EQ(f.word_at(4), f.symbol("Reset_Handler")->value);
    std::set<uint64_t> functions;
    for (const auto& s : f.symbols()) {
        if (s.type == STT_FUNC) functions.insert(s.value);
    }
    for (uint32_t i = 1; i < 48; ++i) {
        const auto w = f.word_at(4 * i);
        ASSERT_TRUE(w) << i;
        if (*w == 0) continue; // a reserved entry
        EXPECT_EQ(*w & 1u, 1u) << "entry " << i << " is not Thumb";
        EXPECT_EQ(functions.count(*w), 1u) << "entry " << i << " at " << std::hex << *w;
    }
    EXPECT_EQ(f.half_at(4 * 48 + 0x10000), std::nullopt); // outside every loaded section
}

// What the emulator puts into flash from the program headers is what the sections hold: the
// code at its address and the start values of .data at their load address.
TEST_F(ElfReader, TheEmulatorsFlashHoldsTheSectionsAtTheirLoadAddresses)
{
    const ElfFile f(kImage);
    morvane::sim::Mcu mcu;
    morvane::emu::EmuEngine engine(mcu, kImage);
    const auto expect_flash = [&](const std::string& name, uint64_t load_address) {
        const auto* s = f.section(name);
        ASSERT_NE(s, nullptr) << name;
        ASSERT_FALSE(s->bytes.empty()) << name;
        std::vector<uint8_t> flash(s->bytes.size());
        ASSERT_TRUE(engine.read_memory(static_cast<uint32_t>(load_address), flash)) << name;
        EXPECT_EQ(flash, s->bytes) << name;
    };
    expect_flash(".isr_vector", 0);
    expect_flash(".text", f.section(".text")->addr);
    const auto* data = f.section(".data");
    ASSERT_NE(data, nullptr);
    const auto seg = std::find_if(f.segments().begin(), f.segments().end(),
                                  [&](const auto& g) { return g.type == PT_LOAD && g.vaddr == data->addr; });
    ASSERT_NE(seg, f.segments().end());
    EXPECT_NE(seg->paddr, seg->vaddr) << ".data is copied from flash at reset";
    expect_flash(".data", seg->paddr);
    const auto bytes = f.bytes(*seg);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), data->bytes);
}

// The debug information and the symbol table tell the same address for each global variable.
TEST_F(ElfReader, DebugInformationAndSymbolTableAgreeOnTheImagesVariables)
{
    const ElfFile f(kImage);
    DebugInfo d(kImage);
    size_t checked = 0;
    d.unit_variables([&](const DwarfVariable& v) {
        if (!v.external) return;
        const auto s = f.symbol(v.name);
        ASSERT_TRUE(s) << v.name;
        EXPECT_EQ(v.address, s->value) << v.name;
        EXPECT_EQ(d.type_of(v)->size, s->size) << v.name;
        ++checked;
    });
    EXPECT_GE(checked, 10u);
    EXPECT_THROW(DebugInfo(cut_image("header_cut.elf", 20)), DwarfError);
}

} // namespace
