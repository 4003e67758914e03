/*
 * Flashes an image through OpenOCD commands and reports each stage to a callback. flash_image()
 * refuses a path that would break the Tcl, then halts, writes, verifies and restarts the core, and
 * last compares the vector table on the target with the image's. The first failure, exceptions
 * from the link included, ends the job through the same finish path as success.
 */
#include "tools/gui/flash.h"

#include <cstdio>
#include <exception>

namespace morvane::gui {

using namespace std::chrono_literals;

std::string flash_path_problem(const std::string& elf)
{
    if (elf.empty()) return "the GUI was started without an image";
    // Through the cast, bytes of 0x80 and above do not count as control characters, so UTF-8 paths
    // pass.
    for (char c : elf) {
        if (c == '{' || c == '}' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return "the image's path " + elf +
                   " holds a brace, a backslash or a control character, which OpenOCD's Tcl would read as syntax";
    }
    return "";
}

FlashProgress flash_image(const FlashLink& link, const std::string& elf, const std::optional<ImageSignature>& signature,
                          const std::function<void(const FlashProgress&)>& update)
{
    const auto t0 = std::chrono::steady_clock::now();
    FlashProgress p;
    p.running = true;
    auto note = [&](const std::string& line) {
        p.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%7.2f s  ", p.elapsed_s);
        p.lines.push_back(stamp + line);
        p.message = line;
        update(p);
    };
    // The flags are set before note() runs, so the last update already shows the job as finished.
    auto finish = [&](bool ok, const std::string& line) {
        p.running = false;
        p.finished = true;
        p.ok = ok;
        note(line);
        return p;
    };
    if (const std::string why = flash_path_problem(elf); !why.empty()) return finish(false, why);

    struct Step {
        const char* stage;
        std::string doing;
        std::string tcl;
        std::chrono::milliseconds timeout;
    };
    // Inside braces Tcl substitutes nothing, so a path with spaces, '$' or '[' stays one literal
    // word.
    const std::string word = "{" + elf + "}";
    // The order matters: the core is halted before its flash is erased, and runs again only after
    // the verify.
    const Step steps[] = {
        {"halt", "halting the core", "reset halt", 10s},
        {"program", "erasing and writing " + elf, "flash write_image erase " + word, 120s},
        {"verify", "verifying the flash against the image", "verify_image " + word, 60s},
        {"reset", "resetting and running", "reset run", 10s},
    };
    try {
        for (const Step& s : steps) {
            ++p.step;
            p.stage = s.stage;
            note(s.doing + "…");
            // The command's error is caught inside Tcl, so the reply says which way it went.
            const std::string reply = link.command(
                "if {[catch {" + s.tcl + "} morvane_r]} {set morvane_r \"FAIL: $morvane_r\"} else {set morvane_r OK}",
                s.timeout);
            // A reply with neither prefix also counts as a failure and is shown as it came. When
            // the halt itself fails, p.step is 1 and the note about a halted core is left out.
            if (reply.rfind("OK", 0) != 0) {
                const std::string why = reply.rfind("FAIL: ", 0) == 0 ? reply.substr(6) : reply;
                return finish(false, std::string(s.stage) + " failed: " + why.substr(0, 300) +
                                         (p.step > 1 ? " — the core is left halted; flash again before running it" : ""));
            }
            note(std::string(s.stage) + " done");
        }
        ++p.step;
        p.stage = "check";
        // Without a signature the job ends as not ok, although the flash was written and verified.
        if (!signature) return finish(false, "flashed, but " + elf + " has no vector table to check the target against");
        note("reading the vector table back…");
        std::vector<uint8_t> got(signature->bytes.size());
        link.read(signature->address, got);
        if (got != signature->bytes)
            return finish(false, "flashed and verified, but the vector table read back differs from " + elf +
                                     "'s: writes stay refused");
        return finish(true, "flashed " + elf + ": verified, running, vector table matches");
    } catch (const std::exception& e) {
        return finish(false, std::string(p.stage) + " failed: " + e.what());
    }
}

} // namespace morvane::gui
