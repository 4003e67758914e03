/*
 * Writes sampled signals to a CSV file and draws that file as a PNG or SVG by generating a gnuplot
 * script and running gnuplot on it. CsvWriter puts out the header when built and then one line per
 * row; close() must succeed before the plot is drawn, because gnuplot reads the same file from
 * disk. The script builder sorts columns into panels purely by their names, so a new signal name
 * may need a new test there. The path checks report a problem as text, with an empty string for
 * none, while the writing functions throw OutputError.
 */
#include "sim/bench/record.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Handed to posix_spawnp so that gnuplot inherits the bench's environment.
extern char** environ;

namespace morvane::bench {

CsvWriter::CsvWriter(const std::string& path, std::vector<std::string> columns)
    : path_(path), columns_(std::move(columns)), file_(std::fopen(path.c_str(), "w"))
{
    if (!file_) throw OutputError("cannot write " + path + ": " + std::strerror(errno));
    std::fputs("time_s", file_.get());
    for (const auto& c : columns_) {
        std::fputc(',', file_.get());
        std::fputs(c.c_str(), file_.get());
    }
    std::fputc('\n', file_.get());
}

// Cells go out as they are, without quoting, so a cell must hold no comma or newline and there
// must be one for each header column.
void CsvWriter::row(double time_s, const std::vector<std::string>& cells)
{
    // Six decimals give microseconds: 0.01 is written as 0.010000.
    std::fprintf(file_.get(), "%.6f", time_s);
    for (const auto& c : cells) {
        std::fputc(',', file_.get());
        std::fputs(c.c_str(), file_.get());
    }
    std::fputc('\n', file_.get());
    ++rows_;
}

void CsvWriter::close()
{
    // A second call does nothing. After the first, file_ is null and row() must not be called.
    if (!file_) return;
    // ferror catches a write that failed in an earlier row; fflush pushes out what is still
    // buffered.
    const bool ok = std::ferror(file_.get()) == 0 && std::fflush(file_.get()) == 0;
    // Released before fclose so that the deleter cannot close the stream a second time, even when
    // the next line throws.
    std::FILE* f = file_.release();
    if (std::fclose(f) != 0 || !ok) throw OutputError("writing " + path_ + " failed: " + std::strerror(errno));
}

bool plot_format_for(const std::string& path, PlotFormat& out)
{
    // Compares the tail without regard to ASCII case, and wants at least one character before it:
    // "a.PNG" matches ".png", while ".png" alone does not.
    auto ends = [&](const char* ext) {
        const size_t n = std::strlen(ext);
        if (path.size() <= n) return false;
        for (size_t i = 0; i < n; ++i) {
            char c = path[path.size() - n + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != ext[i]) return false;
        }
        return true;
    };
    if (ends(".png")) out = PlotFormat::Png;
    else if (ends(".svg")) out = PlotFormat::Svg;
    else return false;
    return true;
}

namespace {

enum class Panel { Speed, Duty, Current, Voltage, State, Other };

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The first test that matches wins, so the order is part of the result. "bridge.a.duty" has to
// meet the duty test before the "bridge." prefix would make it a state.
Panel panel_of(const std::string& n)
{
    if (has(n, "pulseWidth") || has(n, ".duty")) return Panel::Duty;
    // rfind with position 0 is a prefix test. These names come before the quantity tests so that
    // "fault.overCurrent" is drawn as a flag and not as a current.
    if (n == "led" || n.rfind("fault.", 0) == 0 || n.rfind("pin.", 0) == 0 || n == "motorState" ||
        n == "board.shoot_through" || n.rfind("bridge.", 0) == 0)
        return Panel::State;
    if (has(n, "speed") || has(n, "Speed")) return Panel::Speed;
    // Limits in amperes and volts are drawn with the reading they bound.
    if (n == "board.ibus" || has(n, "Current") || has(n, "current")) return Panel::Current;
    if (n == "board.vbus" || has(n, "Voltage") || has(n, "voltage")) return Panel::Voltage;
    return Panel::Other;
}

std::string legend(const std::string& n)
{
    static const std::pair<const char*, const char*> known[] = {
        {"board.speed_rpm", "true speed, board (board.speed_rpm)"},
        {"guiMotorSpeed", "firmware reading, unsigned (guiMotorSpeed)"},
        {"firmVar.pulseWidth", "duty in force (firmVar.pulseWidth)"},
        {"guiVar.pulseWidth", "target (guiVar.pulseWidth)"},
        {"moduleCurrent", "20-sample average (moduleCurrent)"},
        {"reading.busCurrent", "20-sample average (reading.busCurrent)"},
        {"board.ibus", "true bus current, board (board.ibus)"},
        {"board.vbus", "true bus voltage, board (board.vbus)"},
        {"moduleVoltage", "firmware reading (moduleVoltage)"},
        {"guiOverCurrentLimit", "over-current limit (guiOverCurrentLimit)"},
        {"led", "fault LED (PA11)"},
        {"fault.ledIndiaction", "tripped (fault.ledIndiaction)"},
        {"motorState", "stopped (motorState)"},
        {"board.shoot_through", "shoot-through count (board.shoot_through)"},
    };
    // A name without an entry serves as its own legend.
    for (const auto& [k, v] : known)
        if (n == k) return v;
    return n;
}

// Makes a gnuplot double-quoted string. Backslashes and quotes are escaped, so a path or title
// containing them cannot end the string early or form an escape sequence.
std::string quote(const std::string& s)
{
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

} // namespace

std::string gnuplot_script(const std::string& csv, const std::vector<std::string>& columns, const std::string& out,
                           PlotFormat format, const std::string& title)
{
    struct PanelDef {
        Panel p;
        const char* ylabel;
    };
    // The order here is the order of the panels from top to bottom. The array is static, so the
    // pointers kept in `panels` stay valid.
    static const PanelDef defs[] = {{Panel::Speed, "speed [rpm]"},   {Panel::Duty, "duty [%]"},
                                    {Panel::Current, "current [A]"}, {Panel::Voltage, "voltage [V]"},
                                    {Panel::State, "state"},         {Panel::Other, "value"}};
    // Each used panel with the indices of its columns, counted from 0 in `columns`, not in the
    // CSV.
    std::vector<std::pair<const PanelDef*, std::vector<int>>> panels;
    for (const auto& d : defs) {
        std::vector<int> cols;
        for (size_t i = 0; i < columns.size(); ++i) {
            // Bridge states are words in the CSV; gnuplot draws numbers only.
            const bool word_column = columns[i].rfind("bridge.", 0) == 0 && columns[i].find(".duty") == std::string::npos;
            if (!word_column && panel_of(columns[i]) == d.p) cols.push_back(static_cast<int>(i));
        }
        if (!cols.empty()) panels.emplace_back(&d, std::move(cols));
    }
    const int n = static_cast<int>(panels.size());
    // Three panels give 120 + 780 = 900 pixels; no panel is sized like one, 380.
    const int height = 120 + 260 * (n > 0 ? n : 1);
    std::ostringstream s;
    // noenhanced keeps the underscore in a name such as board.speed_rpm from being drawn as a
    // subscript.
    if (format == PlotFormat::Png) s << "set terminal pngcairo size 1400," << height << " font \"sans,11\" noenhanced\n";
    else s << "set terminal svg size 1400," << height << " dynamic font \"sans,11\" noenhanced\n";
    s << "set output " << quote(out) << "\n"
      << "set datafile separator \",\"\n"
      << "set grid\n"
      << "set key outside right top Left reverse width 2\n"
      << "set style data lines\n";
    // One left margin for all panels, wide enough for the state lanes' names, keeps the time
    // axes aligned.
    size_t lane_label = 10;
    for (const auto& [def, cols] : panels) {
        if (def->p != Panel::State) continue;
        for (int c : cols) lane_label = std::max(lane_label, legend(columns[static_cast<size_t>(c)]).size());
    }
    // Margins count in characters. If "fault LED (PA11)", 16 long, is the longest lane name, the
    // left margin is 19.
    s << "set lmargin " << lane_label + 3 << "\nset rmargin 46\n";
    if (n == 0) {
        // Still a valid program: it draws the constant 0 under a title that says why, so an output
        // file is produced.
        s << "set title " << quote(title + " (no plottable columns)") << "\nset xlabel \"time [s]\"\nplot 0 notitle\n";
        return s.str();
    }
    s << "set multiplot layout " << n << ",1 title " << quote(title) << " font \",13\"\n";
    const std::string data = quote(csv);
    for (int pi = 0; pi < n; ++pi) {
        const auto& [def, cols] = panels[static_cast<size_t>(pi)];
        s << "set ylabel " << quote(def->ylabel) << "\n";
        s << (pi == n - 1 ? "set xlabel \"time [s]\"\n" : "unset xlabel\n");
        // Lanes stand 1.5 apart and a signal rises by 1, which leaves a gap of 0.5. Two lanes have
        // their ticks at 0 and 1.5 in a range from -0.5 to 3.
        if (def->p == Panel::State) {
            // One lane per on/off signal so that the flags do not hide one another.
            s << "set ylabel \"\"\nset yrange [-0.5:" << static_cast<double>(cols.size()) * 1.5 << "]\nset ytics (";
            for (size_t k = 0; k < cols.size(); ++k) {
                s << (k ? ", " : "") << quote(legend(columns[static_cast<size_t>(cols[k])])) << " "
                  << static_cast<double>(k) * 1.5;
            }
            s << ")\nset key off\nset offsets 0, 0, 0, 0\n";
        } else {
            // Settings last from one plot of a multiplot to the next, so the lanes' range, ticks
            // and hidden key must be undone for a panel that follows them.
            s << "set autoscale y\nset ytics autofreq\nset key on\nset offsets 0, 0, graph 0.06, graph 0.06\n";
        }
        s << "plot ";
        for (size_t k = 0; k < cols.size(); ++k) {
            // gnuplot counts columns from 1 and the first is the time, so index 0 is column 2.
            const int c = cols[k] + 2;
            const std::string name = columns[static_cast<size_t>(cols[k])];
            if (k) s << ", \\\n     ";
            if (def->p == Panel::State) {
                // "skip 1" passes over the header line. Values other than 0 are drawn as 1, so a
                // shoot-through count of 7 stays within its lane.
                s << data << " skip 1 using 1:(($" << c << " != 0 ? 1 : 0) + " << static_cast<double>(k) * 1.5
                  << ") with steps lw 2 title " << quote(legend(name));
            } else {
                // The board's true values get the thinner line, which tells them from the
                // firmware's readings in the same panel.
                const bool truth = name == "board.ibus" || name == "board.speed_rpm";
                s << data << " skip 1 using 1:" << c << " lw " << (truth ? "1" : "2") << " title " << quote(legend(name));
            }
        }
        s << "\n";
    }
    s << "unset multiplot\n";
    return s.str();
}

std::string output_file_problem(const std::string& path)
{
    std::error_code ec;
    if (path.empty()) return "no file name";
    if (std::filesystem::is_directory(path, ec)) return "it is a directory";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return std::string("cannot write it: ") + std::strerror(errno);
    ::close(fd);
    return {};
}

std::string output_dir_problem(const std::string& path)
{
    std::error_code ec;
    if (path.empty()) return "no file name";
    if (std::filesystem::is_directory(path, ec)) return "it is a directory";
    // A file that exists needs only to be writable itself; its directory is not looked at.
    if (std::filesystem::exists(path, ec)) {
        if (::access(path.c_str(), W_OK) != 0) return std::string("cannot write it: ") + std::strerror(errno);
        return {};
    }
    // A bare name such as "plot.png" has no parent part and means the current directory.
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    if (!std::filesystem::is_directory(dir, ec)) return "no directory " + dir + " to write it in";
    // Making a file takes both write and search permission on the directory.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return "cannot write in " + dir + ": " + std::strerror(errno);
    return {};
}

// Searches PATH for an executable file of that name without starting it. An empty entry stands for
// the current directory: "/a::/b" looks in /a, then ., then /b.
bool gnuplot_available()
{
    const char* path = std::getenv("PATH");
    std::string p = path != nullptr ? path : "/usr/bin:/bin";
    std::istringstream ss(p);
    for (std::string dir; std::getline(ss, dir, ':');) {
        if (dir.empty()) dir = ".";
        if (::access((dir + "/gnuplot").c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Leaves plot.gp and plot.log in work_dir, which must exist; removing them is the caller's task.
// It returns only once the child has ended.
void run_gnuplot(const std::string& script, const std::string& work_dir)
{
    const std::string script_path = work_dir + "/plot.gp";
    const std::string log_path = work_dir + "/plot.log";
    {
        std::ofstream f(script_path);
        f << script;
        if (!f) throw OutputError("cannot write " + script_path);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Order matters: descriptor 1 is opened on the log first, then 2 is made a copy of it, so both
    // output streams land in one file.
    posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::string prog = "gnuplot";
    std::vector<char*> argv = {prog.data(), const_cast<char*>(script_path.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "gnuplot", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns the error number itself, hence rc and not errno.
    if (rc != 0) throw OutputError(std::string("cannot run gnuplot: ") + std::strerror(rc));
    int status = 0;
    // A signal may interrupt the wait; it is taken up again so that the child is reaped and status
    // is filled in.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream log(log_path);
    std::stringstream msg;
    msg << log.rdbuf();
    // A child killed by a signal counts as failed too, not only one with a nonzero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // Trailing newlines and spaces are cut so that the message fits at the end of one line; an
        // empty log leaves just "gnuplot failed".
        std::string m = msg.str();
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        throw OutputError("gnuplot failed" + (m.empty() ? std::string() : ": " + m));
    }
}

} // namespace morvane::bench
