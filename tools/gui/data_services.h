// The GUI's data services beside the live page: continuous logging to files, the session's fault
// history, parameter sets and flashing the board. The server owns one, feeds it every sample
// from its sampler thread and lets it add its routes; everything it does to the target goes
// through the server's own write path and target lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/gui/datalog.h"
#include "tools/gui/fault_history.h"
#include "tools/gui/flash.h"
#include "tools/gui/target.h"
#include "tools/gui/variables.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace morvane::gui {

struct DataHost {
    const VariableMap* vars = nullptr;
    Target* target = nullptr;
    std::mutex* target_mu = nullptr;
    std::string elf;
    std::optional<ImageSignature> signature;
    std::string log_dir;
    uint64_t log_rotate_bytes = 0;
    // The request checks of the page's API (token, Origin, Host); false when refused (answered).
    std::function<bool(const httplib::Request&, httplib::Response&)> api_ok;
    // The page's write path (type rules, range checks, link and image checks): status and reply.
    std::function<std::pair<int, nlohmann::json>(const std::string& path, const nlohmann::json& value)> write;
    // The latest sample's values (fields() order); empty before the first.
    std::function<std::vector<double>()> latest;
    std::function<void(bool connected, bool writes, const std::string& msg)> set_status;
    std::function<void()> recheck_image; // compare the target's vector table again and say so
    std::function<void(const std::string&)> log;
};

class DataServices {
public:
    explicit DataServices(DataHost host);
    ~DataServices();
    DataServices(const DataServices&) = delete;
    DataServices& operator=(const DataServices&) = delete;

    void add_routes(httplib::Server& s);
    // From the sampler thread, for every sample.
    void on_sample(double t, const std::vector<double>& values, const std::optional<BenchState>& bench);
    // From the sampler thread, with the watched changes between two samples.
    void on_changes(const std::vector<Change>& changes, const std::vector<double>& now, double t);
    void stop(); // stops logging and waits for a flash job

    FaultHistory& faults() { return faults_; }
    DataLog& datalog() { return log_; }

private:
    void start_flash();

    DataHost host_;
    DataLog log_;
    FaultHistory faults_;
    std::mutex flash_mu_;
    FlashProgress flash_;
    std::thread flash_thread_;
};

} // namespace morvane::gui
