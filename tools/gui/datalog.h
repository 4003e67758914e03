// Continuous logging of every sample to CSV files on the server's disk, fed by the sampler thread
// (so it holds every sample whatever the page's buffer or tab does). A file is closed and the
// next one, numbered, opened when it reaches the size limit; each file has its own header, so
// each opens alone. The page names at most a plain prefix; the directory is the server's.
#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/gui/bench_target.h"

namespace morvane::gui {

struct DataLogStatus {
    bool active = false;
    std::string path;               // the file being written (absolute), or the last one
    std::vector<std::string> files; // every file of this run, in order
    uint64_t rows = 0;              // samples written in this run
    uint64_t bytes = 0;             // in this run, all files
    std::string dir;
    uint64_t rotate_bytes = 0;
    std::string error; // why the last run stopped or could not start
};

class DataLog {
public:
    // `columns`: the fields' paths, in the samples' order. `bench`: add the board's columns.
    DataLog(std::string dir, uint64_t rotate_bytes, std::vector<std::string> columns, bool bench);
    ~DataLog();
    DataLog(const DataLog&) = delete;
    DataLog& operator=(const DataLog&) = delete;

    // A prefix is 1 to 40 letters, digits, '-' or '_'; anything else is refused (returns why).
    static std::string check_prefix(const std::string& prefix);
    // Returns "" or why it could not start (bad prefix, directory not writable).
    std::string start(const std::string& prefix);
    void stop();
    // From the sampler thread; does nothing unless started.
    void write(double t, const std::vector<double>& values, const std::optional<BenchState>& bench);
    DataLogStatus status() const;

private:
    bool open_next(); // under mu_
    void close_file();

    std::string dir_;
    uint64_t rotate_bytes_;
    std::vector<std::string> columns_;
    bool bench_;
    mutable std::mutex mu_;
    std::ofstream out_;
    DataLogStatus st_;
    std::string stem_; // dir/prefix-YYYYmmdd-HHMMSS
    unsigned file_no_ = 0;
    uint64_t file_bytes_ = 0;
    std::string header_;
};

} // namespace morvane::gui
