#include "image_stack.h"

#include <cxxabi.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "elf_image.h"

namespace morvane::image {

// The compiler's output for exactly the objects the image was linked from (the link map
// names them), so that files left behind by earlier builds cannot leak into the bound.
CallGraph image_call_graph(const ElfImage& elf, const std::filesystem::path& elf_path, std::vector<std::string>& problems)
{
    CallGraph g;
    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    const std::filesystem::path map = std::filesystem::path(elf_path).replace_extension(".map");
    std::ifstream in(map);
    if (!in.good()) {
        problems.push_back("no link map " + map.string());
    }
    const std::filesystem::path dir = map.parent_path();
    auto ends_with = [](const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    // With link-time optimisation the compiled objects carry no code: the link's own units
    // (".ltransN.ltrans.o") hold it, with their stack-usage and call-graph files beside them.
    std::vector<std::string> objects;
    bool link_time_code = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("LOAD ", 0) == 0 && (ends_with(line, ".obj") || ends_with(line, ".ltrans.o"))) {
            objects.push_back(line.substr(5));
            link_time_code = link_time_code || ends_with(line, ".ltrans.o");
        }
    }
    size_t units = 0;
    for (const std::string& object : objects) {
        const std::filesystem::path obj = object;
        // The linker ran in the build tree's top directory, one level above the image's.
        std::filesystem::path ci;
        for (const auto& base : {dir.parent_path(), dir}) {
            std::filesystem::path candidate = obj.is_absolute() ? obj : base / obj;
            candidate.replace_extension(".ci");
            if (std::filesystem::exists(candidate)) {
                ci = candidate;
                break;
            }
        }
        if (ci.empty()) {
            if (!link_time_code) {
                problems.push_back("no call-graph file for " + obj.string());
            }
            continue; // an optimiser input whose code the link's units hold
        }
        auto su = ci;
        su.replace_extension(".su");
        if (!std::filesystem::exists(su)) {
            problems.push_back("no stack-usage file for " + obj.string());
        }
        g.add_unit(std::filesystem::exists(su) ? slurp(su) : std::string(), slurp(ci));
        ++units;
    }
    if (units == 0) {
        problems.push_back("the link map " + map.string() + " names no objects");
    }
    // Local functions are titled "file:name" in the call graph; the image knows them by name.
    auto in_image = [](const std::string& name) { return name.substr(name.rfind(':') + 1); };
    g.set_fallback([&elf, in_image](const std::string& name) { return thumb_frame(elf, in_image(name)); });
    g.set_code_callees([&elf, in_image](const std::string& name) -> std::optional<std::vector<std::string>> {
        auto f = thumb_frame(elf, in_image(name));
        if (!f) {
            return std::nullopt;
        }
        return f->callees;
    });
    return g;
}

std::string demangled(const std::string& symbol)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : symbol;
}

std::string chain(const std::vector<std::string>& path)
{
    std::string s;
    for (const auto& p : path) {
        s += (s.empty() ? "" : " -> ") + demangled(p);
    }
    return s;
}

StackBoundReport image_stack_bound(const ElfImage& elf, const std::filesystem::path& elf_path,
                                   const std::vector<std::string>& handlers)
{
    StackBoundReport out;
    CallGraph g = image_call_graph(elf, elf_path, out.problems);
    auto reset = g.frame_of("Reset_Handler");
    if (!reset) {
        out.problems.push_back("no frame for Reset_Handler");
        return out;
    }
    auto fg = g.worst_case("main");
    for (const auto& e : fg.errors) {
        out.problems.push_back("foreground: " + e);
    }
    out.foreground = reset->bytes + fg.bytes;
    out.foreground_path = chain(fg.path);
    for (const auto& h : handlers) {
        auto b = g.worst_case(h);
        for (const auto& e : b.errors) {
            out.problems.push_back(h + ": " + e);
        }
        if (b.bytes >= out.handler) {
            out.handler = b.bytes;
            out.handler_path = chain(b.path);
        }
    }
    out.total = out.foreground + out.handler + out.frame;
    return out;
}

} // namespace morvane::image
