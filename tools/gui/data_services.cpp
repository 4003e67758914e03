/*
 * Serves sample logging, fault history, parameter sets and chip programming over HTTP, using
 * callbacks and the target handed in by the host. Samples and changes arrive through two entry
 * points and go to the log and the fault history; the routes read those back or control them. Each
 * route first asks the host's access check and stops if it says no. Programming runs on a thread
 * of its own, holding the target's mutex throughout, while its progress sits under a second mutex
 * so that it can be asked for meanwhile. That thread has to be joined before the object goes away.
 */
#include "tools/gui/data_services.h"

#include <httplib.h>

#include "tools/gui/http_reply.h"

#include "tools/gui/openocd_target.h"
#include "tools/gui/paramset.h"

namespace morvane::gui {

using json = nlohmann::json;

namespace {

// The names come in fields() order, the same order as the values in a sample, so a log column and
// its number share an index.
std::vector<std::string> paths_of(const VariableMap& vars)
{
    std::vector<std::string> p;
    for (const auto& f : vars.fields()) p.push_back(f.path);
    return p;
}

json log_json(const DataLogStatus& s)
{
    return {{"ok", true},      {"active", s.active}, {"path", s.path}, {"files", s.files},
            {"rows", s.rows},  {"bytes", s.bytes},   {"dir", s.dir},   {"rotate_bytes", s.rotate_bytes},
            {"error", s.error}};
}

// Two different answers travel together: whether flashing is possible at all, with the reason if
// not, and how far the current or last job has come.
json flash_json(const FlashProgress& p, bool available, const std::string& elf, const std::string& why_not)
{
    return {{"ok", true},
            {"available", available},
            {"why_not", why_not},
            {"elf", elf},
            {"running", p.running},
            {"finished", p.finished},
            {"success", p.ok},
            {"step", p.step},
            {"steps", p.steps},
            {"stage", p.stage},
            {"message", p.message},
            {"lines", p.lines},
            {"elapsed_s", p.elapsed_s}};
}

json event_json(const FaultEvent& e)
{
    // The keys carry the units that the struct's short names leave out, such as t_s for seconds
    // and bus_v for volts.
    return {{"seq", e.seq},
            {"t_s", e.t},
            {"utc", e.wall},
            {"event", e.kind},
            {"changes", e.changes},
            {"bus_v", e.bus_v},
            {"current_a", e.current_a},
            {"speed_rpm", e.speed_rpm},
            {"duty_pct", e.duty_pct},
            {"target_pct", e.target_pct},
            {"motor_state", e.motor_state}};
}

} // namespace

// The log's arguments are read from host_ after the parameter has been moved into it. Members are
// initialized in declaration order, so host_ has to stay declared before log_.
DataServices::DataServices(DataHost host)
    : host_(std::move(host)),
      log_(host_.log_dir, host_.log_rotate_bytes, paths_of(*host_.vars), host_.target->bench() != nullptr)
{
}

DataServices::~DataServices() { stop(); }

void DataServices::stop()
{
    log_.stop();
    // A running flash job is waited for, not cancelled, so this can take as long as the
    // programming does. Destroying a thread that is still joinable would end the program.
    if (flash_thread_.joinable()) flash_thread_.join();
}

void DataServices::on_sample(double t, const std::vector<double>& values, const std::optional<BenchState>& bench)
{
    log_.write(t, values, bench);
}

void DataServices::on_changes(const std::vector<Change>& changes, const std::vector<double>& now, double t)
{
    faults_.on_changes(*host_.vars, changes, now, t);
}

void DataServices::start_flash()
{
    // A finished thread stays joinable until it is joined, and assigning over a joinable one ends
    // the program. The route starts a job only when the last one has reported that it is no longer
    // running, so the wait is for its closing steps at most.
    if (flash_thread_.joinable()) flash_thread_.join();
    flash_thread_ = std::thread([this] {
        host_.log("flash: programming " + host_.elf);
        // Announced before the target's mutex is taken, so the page learns of the job even while
        // this thread still waits for the lock.
        host_.set_status(true, false, "flashing " + host_.elf + ": writes are refused until it is done");
        FlashProgress end;
        {
            // The sampler and any write wait while the probe programs the chip.
            std::lock_guard lk(*host_.target_mu);
            // The cast gives null for any other kind of target. The flash route has ruled that out
            // through flash_why_not, and another caller would have to do the same.
            auto* oc = dynamic_cast<OpenOcdTarget*>(host_.target);
            FlashLink link;
            link.command = [oc](const std::string& cmd, std::chrono::milliseconds timeout) {
                // The link may be down when a command is due, so it is made again on demand.
                if (!oc->connected()) oc->connect();
                return oc->command(cmd, timeout);
            };
            link.read = [oc](uint64_t addr, std::span<uint8_t> out) { oc->read(addr, out); };
            end = flash_image(link, host_.elf, host_.signature, [this](const FlashProgress& p) {
                // Progress has its own mutex because target_mu stays locked for the whole job;
                // sharing that one would leave progress requests hanging until the end.
                std::lock_guard lk2(flash_mu_);
                flash_ = p;
            });
            for (const auto& l : end.lines) host_.log("flash: " + l.substr(l.find_first_not_of(' ')));
        }
        // After a failed step the flash may hold anything, whatever its first words read: writes
        // stay refused until a flash succeeds (or the link is made again).
        if (end.ok) host_.recheck_image();
        else
            host_.set_status(true, false,
                             "flashing failed (" + end.message + "): writes are refused until a flash succeeds");
    });
}

void DataServices::add_routes(httplib::Server& s)
{
    // The handlers capture this by value, and capturing a reference that way copies the callable
    // itself, so they do not depend on this local name.
    auto& api_ok = host_.api_ok;

    // ---- logging ------------------------------------------------------------------------------
    s.Get("/api/log", [this, api_ok](const httplib::Request& req, httplib::Response& res) {
        if (!api_ok(req, res)) return;
        reply_json(res, 200, log_json(log_.status()));
    });
    s.Post("/api/log", [this, api_ok](const httplib::Request& req, httplib::Response& res) {
        if (!api_ok(req, res)) return;
        // With exceptions turned off, malformed JSON gives a discarded value. That is no object,
        // so the action stays empty and the request ends in the 400 reply below.
        const json body = json::parse(req.body, nullptr, false);
        const std::string action = body.is_object() && body.contains("action") && body["action"].is_string()
                                       ? body["action"].get<std::string>()
                                       : "";
        if (action == "start") {
            std::string prefix = "morvane";
            if (body.contains("name")) {
                if (!body["name"].is_string()) {
                    reply_json(res, 400, {{"ok", false}, {"message", "name: a text"}});
                    return;
                }
                prefix = body["name"].get<std::string>();
            }
            // An empty string means the log has started; anything else is the reason it could not,
            // passed on to the page.
            if (const std::string why = log_.start(prefix); !why.empty()) {
                reply_json(res, 400, {{"ok", false}, {"message", why}});
                return;
            }
            host_.log("logging every sample to " + log_.status().path);
        } else if (action == "stop") {
            // Read before stopping, so that only a log that was really running is reported.
            // Stopping an idle log still answers 200. The status for the message is taken
            // afterwards, when the counts are final.
            const bool was = log_.status().active;
            log_.stop();
            const DataLogStatus st = log_.status();
            if (was)
                host_.log("logging stopped: " + std::to_string(st.rows) + " samples in " + std::to_string(st.files.size()) +
                          " file(s)");
        } else {
            reply_json(
                res, 400,
                {{"ok", false},
                 {"message", "a log request is {\"action\": \"start\", \"name\": PREFIX} or {\"action\": \"stop\"}"}});
            return;
        }
        reply_json(res, 200, log_json(log_.status()));
    });

    // ---- fault history ------------------------------------------------------------------------
    s.Get("/api/faults", [this, api_ok](const httplib::Request& req, httplib::Response& res) {
        if (!api_ok(req, res)) return;
        // One copy of the events serves both formats, so the reply does not change if a fault is
        // recorded while it is being built.
        const auto ev = faults_.events();
        const std::string format = req.has_param("format") ? req.get_param_value("format") : "json";
        if (format == "csv") {
            res.set_header("Cache-Control", "no-store");
            res.set_header("Content-Disposition", "attachment; filename=\"morvane-faults.csv\"");
            res.set_content(fault_events_csv(ev), "text/csv");
            return;
        }
        if (format != "json") {
            reply_json(res, 400, {{"ok", false}, {"message", "format: json or csv"}});
            return;
        }
        json list = json::array();
        for (const auto& e : ev) list.push_back(event_json(e));
        reply_json(res, 200, {{"ok", true}, {"events", list}, {"dropped", faults_.dropped()}});
    });

    // ---- parameter sets -----------------------------------------------------------------------
    s.Get("/api/params", [this, api_ok](const httplib::Request& req, httplib::Response& res) {
        if (!api_ok(req, res)) return;
        const auto now = host_.latest();
        // An empty vector means that no sample has arrived yet. Saving then would give a set
        // without values, hence the 503.
        if (now.empty()) {
            reply_json(res, 503, {{"ok", false}, {"message", "no sample from the target yet: nothing to save"}});
            return;
        }
        json set = make_parameter_set(*host_.vars, now, host_.elf);
        // The flag is added to the set object itself, so the reply is the parameter set with one
        // extra key, not a wrapper around it.
        set["ok"] = true;
        reply_json(res, 200, set);
    });
    // On failure this has already written the 400 reply, so a caller that gets false must return
    // without touching the response.
    auto parse_set = [](const httplib::Request& req, json& set, httplib::Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("set")) {
            reply_json(res, 400, {{"ok", false}, {"message", "a parameter-set request is {\"set\": {...}}"}});
            return false;
        }
        set = body["set"];
        return true;
    };
    s.Post("/api/params/check", [this, api_ok, parse_set](const httplib::Request& req, httplib::Response& res) {
        if (!api_ok(req, res)) return;
        json set;
        if (!parse_set(req, set, res)) return;
        const SetCheck c = check_parameter_set(*host_.vars, set, host_.latest());
        // A set that cannot be used still gets the full check result as its body; only the status
        // changes to 400.
        reply_json(res, c.error.empty() ? 200 : 400, set_check_json(c));
    });
    s.Post("/api/params/apply", [this, api_ok, parse_set](const httplib::Request& req, httplib::Response& res) {
        if (!api_ok(req, res)) return;
        json set;
        if (!parse_set(req, set, res)) return;
        // Parsed a second time because parse_set hands out only the "set" part. It has already
        // shown that the body is an object, so looking up keys is valid here.
        const json body = json::parse(req.body, nullptr, false);
        // Only the JSON value true counts; the text "true" or the number 1 is refused.
        if (!body.contains("confirm") || body["confirm"] != true) {
            reply_json(
                res, 400,
                {{"ok", false}, {"message", "a set is written only with \"confirm\": true, after its check was shown"}});
            return;
        }
        // Only the fields the person ticked, when a list is given.
        std::optional<std::vector<std::string>> only;
        if (body.contains("paths")) {
            if (!body["paths"].is_array()) {
                reply_json(res, 400, {{"ok", false}, {"message", "paths: a list of field paths"}});
                return;
            }
            only.emplace();
            for (const auto& p : body["paths"])
                if (p.is_string()) only->push_back(p.get<std::string>());
        }
        // The set is judged again against the newest sample instead of relying on an earlier check
        // request, as the target or the set may have changed since.
        const SetCheck c = check_parameter_set(*host_.vars, set, host_.latest());
        if (!c.error.empty()) {
            reply_json(res, 400, set_check_json(c));
            return;
        }
        json results = json::array();
        size_t written = 0, failed = 0;
        // A failed write does not stop the rows after it, so a set can end up partly applied. With
        // three rows ticked and one failing, the reply says written 2, failed 1 and ok false,
        // still with status 200, and the row results tell which one it was.
        for (const SetRow& r : c.rows) {
            json o{{"path", r.path}, {"verdict", r.verdict}, {"why", r.why}};
            if (r.verdict == "write" && (!only || std::find(only->begin(), only->end(), r.path) != only->end())) {
                const auto [status, w] = host_.write(r.path, r.value);
                o["written"] = status == 200;
                // The host's message is preferred, then its warning, then an empty text, so the
                // key is present for each attempted write.
                o["message"] = w.value("message", w.value("warning", std::string()));
                (status == 200 ? written : failed) += 1;
            } else {
                o["written"] = false;
            }
            results.push_back(std::move(o));
        }
        host_.log("parameter set: " + std::to_string(written) + " field(s) written, " + std::to_string(failed) +
                  " failed, " + std::to_string(set_check_json(c)["refused"].get<size_t>()) + " refused");
        reply_json(res, 200, {{"ok", failed == 0}, {"written", written}, {"failed", failed}, {"results", results}});
    });

    // ---- flashing -----------------------------------------------------------------------------
    auto flash_why_not = [this]() -> std::string {
        if (dynamic_cast<OpenOcdTarget*>(host_.target) == nullptr)
            return "flashing needs a board through OpenOCD (--openocd)";
        return flash_path_problem(host_.elf);
    };
    s.Get("/api/flash", [this, api_ok, flash_why_not](const httplib::Request& req, httplib::Response& res) {
        if (!api_ok(req, res)) return;
        // Worked out before the lock is taken, so looking at the image file does not hold up the
        // progress updates of a running job.
        const std::string why = flash_why_not();
        std::lock_guard lk(flash_mu_);
        reply_json(res, 200, flash_json(flash_, why.empty(), host_.elf, why));
    });
    s.Post("/api/flash", [this, api_ok, flash_why_not](const httplib::Request& req, httplib::Response& res) {
        if (!api_ok(req, res)) return;
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("confirm") || body["confirm"] != true) {
            reply_json(res, 400,
                       {{"ok", false},
                        {"message", "flashing is {\"confirm\": true}; the image is the one the GUI was started with"}});
            return;
        }
        if (const std::string why = flash_why_not(); !why.empty()) {
            reply_json(res, 409, {{"ok", false}, {"message", why}});
            return;
        }
        {
            // Testing and setting the running flag happen under one lock, so of two requests
            // arriving together only one starts a job and the other gets 409.
            std::lock_guard lk(flash_mu_);
            if (flash_.running) {
                reply_json(res, 409, {{"ok", false}, {"message", "a flash job is running"}});
                return;
            }
            // Clears the lines and result of the previous job, so the page does not take an old
            // success for the new one.
            flash_ = FlashProgress{};
            flash_.running = true;
            flash_.message = "starting";
        }
        // Called after flash_mu_ has been released: start_flash() may join the previous thread,
        // and that thread takes the same mutex to report progress, so holding it here could
        // deadlock.
        start_flash();
        // 202 because the job has only been started. Its outcome is learned from GET /api/flash.
        reply_json(res, 202, {{"ok", true}, {"message", "flashing " + host_.elf}});
    });
}

} // namespace morvane::gui
