/*
 * Writes one CSV row per sample while a run is active, splitting the run over numbered files.
 * start() fixes the run's file stem and opens the first file; write() appends a row, first moving
 * to the next file when the row would pass the size limit. stop(), a failed open or a failed write
 * ends the run, and the path and counters stay readable afterwards. One mutex covers the stream,
 * the counters and the status.
 */
#include "tools/gui/datalog.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace morvane::gui {

namespace fs = std::filesystem;

namespace {
void put_number(std::string& line, double v)
{
    char buf[32];
    // Shortest text that reads back as the same double: a float field or an _iq20 loses nothing.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    line.append(buf, r.ptr);
}
} // namespace

DataLog::DataLog(std::string dir, uint64_t rotate_bytes, std::vector<std::string> columns, bool bench)
    : dir_(std::move(dir)), rotate_bytes_(rotate_bytes), columns_(std::move(columns)), bench_(bench)
{
    st_.dir = dir_;
    st_.rotate_bytes = rotate_bytes_;
    header_ = "t_s,utc_s";
    for (const auto& c : columns_) header_ += "," + c;
    if (bench_) header_ += ",board.speed_rpm,board.vbus_v,board.ibus_a,board.supply_v,board.load_nm";
    header_ += "\n";
}

DataLog::~DataLog() { stop(); }

std::string DataLog::check_prefix(const std::string& prefix)
{
    if (prefix.empty() || prefix.size() > 40) return "a log name is 1 to 40 characters";
    // Neither '/' nor '.' gets through, so a prefix cannot name another directory. isalnum is
    // undefined for negative values, hence the cast.
    for (char c : prefix)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return "a log name takes letters, digits, '-' and '_' only (the directory is the server's)";
    return "";
}

std::string DataLog::start(const std::string& prefix)
{
    if (std::string why = check_prefix(prefix); !why.empty()) return why;
    std::lock_guard lk(mu_);
    if (st_.active) return "already logging to " + st_.path;
    // With an error code these calls report instead of throwing; a directory that could not be
    // made shows up as the failed open in open_next().
    std::error_code ec;
    fs::create_directories(dir_, ec);
    const fs::path abs = fs::absolute(dir_, ec);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    stem_ = (abs / (prefix + "-" + stamp)).string();
    file_no_ = 0;
    st_.files.clear();
    st_.rows = 0;
    st_.bytes = 0;
    st_.error.clear();
    if (!open_next()) return st_.error;
    st_.active = true;
    return "";
}

// The number is raised before it is used, so a run starts at -001. The header counts towards both
// the file's and the run's bytes.
bool DataLog::open_next()
{
    close_file();
    char num[16];
    std::snprintf(num, sizeof num, "-%03u.csv", ++file_no_);
    const std::string path = stem_ + num;
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) {
        st_.error = "cannot write " + path;
        st_.active = false;
        return false;
    }
    st_.path = path;
    st_.files.push_back(path);
    out_ << header_;
    file_bytes_ = header_.size();
    st_.bytes += header_.size();
    return true;
}

void DataLog::close_file()
{
    if (out_.is_open()) out_.close();
}

void DataLog::stop()
{
    std::lock_guard lk(mu_);
    close_file();
    st_.active = false;
}

void DataLog::write(double t, const std::vector<double>& values, const std::optional<BenchState>& bench)
{
    std::lock_guard lk(mu_);
    if (!st_.active) return;
    std::string line;
    line.reserve(16 * (values.size() + 8));
    put_number(line, t);
    line += ',';
    put_number(line, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    // The loop runs over the columns, not the values, so a short sample leaves empty cells and
    // each row still matches the header.
    for (size_t i = 0; i < columns_.size(); ++i) {
        line += ',';
        if (i < values.size()) put_number(line, values[i]);
    }
    if (bench_) {
        if (bench) {
            for (double v : {bench->speed_rpm, bench->vbus, bench->ibus, bench->supply_v, bench->load_nm}) {
                line += ',';
                put_number(line, v);
            }
        } else {
            line += ",,,,,";
        }
    }
    line += '\n';
    // With a limit of 1000, a file at 950 bytes and a 60-byte row, 1010 passes the limit and the
    // row opens the next file. The header test lets a file take at least one row, even when the
    // limit is smaller than header plus row; without it such a limit would leave header-only files
    // behind.
    if (rotate_bytes_ > 0 && file_bytes_ + line.size() > rotate_bytes_ && file_bytes_ > header_.size()) {
        if (!open_next()) return;
    }
    out_ << line;
    if (!out_) {
        st_.error = "write failed on " + st_.path + " (disk full?); logging stopped";
        close_file();
        st_.active = false;
        return;
    }
    file_bytes_ += line.size();
    st_.bytes += line.size();
    ++st_.rows;
    // A second's worth at most is lost if the process dies: the stream is flushed every 200 rows.
    if (st_.rows % 200 == 0) out_.flush();
}

DataLogStatus DataLog::status() const
{
    std::lock_guard lk(mu_);
    return st_;
}

} // namespace morvane::gui
