// The tools' command lines, on CLI11: --help is generated from the options; a bad option is one
// line "PROG: problem" and a pointer to --help, exit status 2, as for every other bad input.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "sim/bench/shown.h"

namespace morvane::tools {

// CLI11's help with each option's description wrapped to fit a 100-column terminal.
class WrappingFormatter : public CLI::Formatter {
public:
    std::string make_option_desc(const CLI::Option* opt) const override
    {
        const std::string text = CLI::Formatter::make_option_desc(opt);
        const size_t width = 100 - get_column_width();
        std::string out, line;
        std::istringstream words(text);
        for (std::string w; words >> w;) {
            if (!line.empty() && line.size() + 1 + w.size() > width) {
                out += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + w;
        }
        return out + line;
    }
};

// The same conventions in every tool: a repeated option's last value counts, values are
// checked by the tool itself (its own messages), and words that are no option are reported
// by name rather than by CLI11's list.
inline void prepare_options(CLI::App& app)
{
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.allow_extras();
    auto formatter = std::make_shared<WrappingFormatter>();
    formatter->column_width(26);
    app.formatter(formatter);
}

// Bad input, found by the tool itself: one line "PROG: problem" (cut and escaped), exit status 2.
[[noreturn]] inline void exit_bad_input(const std::string& prog, const std::string& problem)
{
    std::cerr << prog << ": " << bench::shown_text(problem) << "\n";
    std::exit(2);
}

// Parses the command line or ends the program: 0 after --help, 2 after a bad option.
inline void parse_options(CLI::App& app, int argc, char** argv, const std::string& prog)
{
    auto fail = [&](const std::string& problem) {
        std::cerr << prog << ": " << bench::shown_message(problem) << "\n"
                  << "(" << prog << " --help lists the options)\n";
        std::exit(2);
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        std::exit(0);
    } catch (const CLI::ArgumentMismatch& e) {
        // CLI11 says "--scenario: 1 required TEXT missing" for an option given without its value.
        const std::string what = e.what();
        const auto colon = what.find(':');
        if (colon != std::string::npos && what.rfind("-", 0) == 0 && what.find("missing") != std::string::npos) {
            fail("missing argument: " + what.substr(0, colon) + " needs a value");
        }
        fail(what);
    } catch (const CLI::ParseError& e) {
        fail(e.what());
    }
    if (!app.remaining().empty()) fail("unknown option '" + app.remaining().front() + "'");
}

} // namespace morvane::tools
