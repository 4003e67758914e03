// Recording: the CSV of sampled signals (time in seconds first) and its plot, drawn by gnuplot
// run as a child process on the CSV.
#pragma once

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::bench {

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CsvWriter {
public:
    // Creates (truncates) `path` and writes the header "time_s,COL,...". Throws OutputError.
    CsvWriter(const std::string& path, std::vector<std::string> columns);
    // One row: the time and one cell per column (already formatted).
    void row(double time_s, const std::vector<std::string>& cells);
    // Flushes and closes; throws OutputError when the data did not reach the file.
    void close();
    const std::string& path() const { return path_; }
    const std::vector<std::string>& columns() const { return columns_; }
    size_t rows() const { return rows_; }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string path_;
    std::vector<std::string> columns_;
    std::unique_ptr<std::FILE, Closer> file_;
    size_t rows_ = 0;
};

// How a recorded column is drawn: which panel, under which legend text.
struct PlotColumn {
    std::string name;
    int csv_column = 0; // 1-based in the CSV; time is column 1
};

enum class PlotFormat { Png, Svg };
// From the file name's extension; false when it is neither .png nor .svg.
bool plot_format_for(const std::string& path, PlotFormat& out);

// The gnuplot program that draws `csv` (with the given columns after time) into `out`: stacked
// panels sharing the time axis — speed, duty, current, voltage, on/off states, other values —
// each only when some column belongs to it.
std::string gnuplot_script(const std::string& csv, const std::vector<std::string>& columns, const std::string& out,
                           PlotFormat format, const std::string& title);

// Output paths checked before a run, so that a bad one is bad input and not a run that stops:
// why `path` cannot take the file (empty when it can). output_file_problem opens the file to
// append (creating it when missing, keeping what it holds); output_dir_problem, for a file that
// another program writes (gnuplot's plot), checks that it is no directory and that the
// directory it goes into can take a new file.
std::string output_file_problem(const std::string& path);
std::string output_dir_problem(const std::string& path);

// True when a gnuplot program can be started.
bool gnuplot_available();
// Runs gnuplot on the script; throws OutputError with gnuplot's own message on failure.
void run_gnuplot(const std::string& script, const std::string& work_dir);

} // namespace morvane::bench
