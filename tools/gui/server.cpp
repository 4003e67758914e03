#include "tools/gui/server.h"

#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <cstdlib>

#include <httplib.h>

#include "tools/gui/http_reply.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/bench/value.h"
#include "tools/gui/paramset.h"

namespace morvane::gui {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Holds for a POST outside /api/params/; the larger limit below is for paths under it.
constexpr size_t kMaxBodyBytes = 4096;
constexpr size_t kMaxSetBytes = 32768; // a parameter set with its types (3.5 KB today)
constexpr size_t kWorkers = 256;
constexpr int kBacklog = 512;

// An empty result means the file could not be opened; an empty file gives an empty text. Binary
// mode keeps the bytes as they are on disk.
std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

json field_json(const Field& f)
{
    json j{{"path", f.path},         {"var", f.var},
           {"name", f.name},         {"writable", f.writable},
           {"unit", f.unit},         {"kind", kind_name(f.type->kind)},
           {"size", f.size},         {"type", f.type->describe()},
           {"iq", f.type->iq_bits()}};
    // The type's own range, as the page's controls offer it.
    if (const auto r = type_range(f)) {
        // Without a range the two keys are left out here, whereas field_type_json writes them as
        // null.
        j["min"] = r->min;
        j["max"] = r->max;
    }
    json en = json::array();
    for (const auto& e : f.type->enumerators) en.push_back({{"name", e.name}, {"value", e.value}});
    j["enumerators"] = en;
    return j;
}

json bench_json(const BenchState& b)
{
    return {{"sim_s", b.sim_s},
            {"load_nm", b.load_nm},
            {"supply_v", b.supply_v},
            {"driver_fault", b.driver_fault},
            {"hall_stuck_low", b.hall_stuck_low},
            {"hall_stuck_high", b.hall_stuck_high},
            {"speed_rpm", b.speed_rpm},
            {"vbus", b.vbus},
            {"ibus", b.ibus},
            {"led", b.led},
            {"nfault", b.nfault},
            {"shoot_through", b.shoot_through},
            {"realtime", b.realtime_ratio},
            {"hall_wiring", b.hall_wiring}};
}

// Called by the stream with mu_ held, on the copy of the report that sample_loop stores, not on
// the monitor itself.
json hall_json(const HallReport& r)
{
    json w = json::array();
    for (const auto& x : r.warnings) w.push_back({{"kind", hall_warning_name(x.kind)}, {"text", x.text}});
    return {{"have", r.have},
            {"state", r.state},
            {"levels", r.levels},
            {"forward", r.forward},
            {"sequence", r.sequence},
            {"position", r.position},
            {"order_judged", r.order_judged},
            {"order_note", r.order_note},
            {"judge_max_rpm", r.judge_max_rpm},
            {"warnings", w}};
}

} // namespace

// The text of a written value, held to the field's own type: a flag takes true, false, 0 or 1; a
// number a JSON number or its decimal text (an enum also a name); never a JSON true for a
// number, a hexadecimal text or a fraction for a whole number. Returns why not, or "".
std::string value_text(const Field* f, const json& v, std::string& text)
{
    // An unknown path has no type to hold the value to, so the text passes unchecked and the
    // caller relies on check_write to refuse it.
    if (f == nullptr || f->type == nullptr) {
        text = v.is_string() ? v.get<std::string>() : v.dump();
        return ""; // check_write names what is wrong with the path
    }
    const bench::Type& t = *f->type;
    // Flags are settled before the number rules, which would let 2 through. A JSON 1.0 is refused
    // as well, as it is not an integer.
    if (t.kind == bench::Type::Kind::Bool) {
        if (v.is_boolean()) text = v.get<bool>() ? "true" : "false";
        else if (v.is_number_integer() && (v.get<int64_t>() == 0 || v.get<int64_t>() == 1)) text = v.dump();
        else if (v.is_string() && (v == "true" || v == "false" || v == "0" || v == "1")) text = v.get<std::string>();
        else return "a flag takes true, false, 0 or 1";
        return "";
    }
    const bool whole = t.kind != bench::Type::Kind::Float;
    if (v.is_number()) {
        // 3.0 is accepted for a whole number and 3.5 is not. Larger checks, such as the field's
        // range, are left to check_write.
        if (whole && !v.is_number_integer()) {
            const double d = v.get<double>();
            if (d != std::floor(d)) return "a whole number, not " + v.dump();
        }
        text = v.dump();
        return "";
    }
    if (!v.is_string())
        return "a number" + std::string(t.kind == bench::Type::Kind::Enum ? " or a name" : "") + ", not " + v.dump();
    text = v.get<std::string>();
    if (t.kind == bench::Type::Kind::Enum) {
        // Names come before the number test, so an enumerator's name passes as it stands, and any
        // other text must be a decimal number.
        for (const auto& e : t.enumerators) {
            if (e.name == text) return "";
        }
    }
    // Decimal text only: an optional sign, digits, and for a float a fraction and an exponent.
    size_t i = text.empty() ? 0 : (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // `digits` counts those before and after the point together, so ".5" and "5." both pass for a
    // float while "." and "-" do not.
    size_t digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++digits;
    if (!whole && i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++digits;
    }
    if (!whole && digits > 0 && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // `j` skips the exponent's sign, and `i` moves on only if a digit follows. "1.5e3" is
        // consumed to its end and passes; "1e" leaves `i` at the "e" and is refused below.
        size_t j = i + 1 < text.size() && (text[i + 1] == '-' || text[i + 1] == '+') ? i + 2 : i + 1;
        const size_t start = j;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        if (j > start) i = j;
    }
    // The whole text has to be consumed. "0x10" stops at the "x" after one digit, and "12 " at the
    // blank, so both are refused.
    if (digits == 0 || i != text.size()) {
        return std::string(whole ? "a whole number in decimal" : "a decimal number") +
               (t.kind == bench::Type::Kind::Enum ? " or a name" : "") + ", not '" + text.substr(0, 40) + "'";
    }
    return "";
}

namespace {

RequestGuard::Request request_of(const httplib::Request& req)
{
    RequestGuard::Request r;
    r.host = req.get_header_value("Host");
    r.origin = req.get_header_value("Origin");
    r.token = req.get_header_value("X-Morvane-Token");
    // The header wins over the query parameter. The parameter serves clients that cannot set
    // headers, as is the case for a browser's EventSource.
    if (r.token.empty() && req.has_param("token")) r.token = req.get_param_value("token");
    return r;
}

} // namespace

// hall_ is built from opt_.hall, so opt_ has to be declared before hall_ in the class: members are
// initialised in the order of their declaration, not of this list.
GuiServer::GuiServer(Target& target, VariableMap vars, ServerOptions opt)
    : target_(target),
      vars_(std::move(vars)),
      opt_(std::move(opt)),
      http_(std::make_unique<httplib::Server>()),
      hall_(opt_.hall)
{
    if (!opt_.log) opt_.log = [](const std::string&) {};
}

// The threads use this object's members, so they have to be joined before the members are
// destroyed.
GuiServer::~GuiServer() { stop(); }

// The port is known once start() has made the guard; until then the address shows port 0.
std::string GuiServer::url() const { return "http://127.0.0.1:" + std::to_string(guard_ ? guard_->port() : 0) + "/"; }

// Returns a copy, so the caller can use it without holding mu_. It may be out of date by the time
// it is used.
GuiServer::Status GuiServer::status() const
{
    std::lock_guard lk(mu_);
    return status_;
}

// Takes mu_ itself, so callers come without it; several hold target_mu_, which fits the lock
// order. `errors` counts the calls that report no connection, including repeated failed retries,
// not the number of times the link went down.
void GuiServer::set_status(bool connected, bool writes, const std::string& msg)
{
    bool changed = false;
    {
        std::lock_guard lk(mu_);
        // A retry that fails with the same text each second is logged once. A change of `writes`
        // alone is not logged, so it needs a message of its own, as on_connected gives it.
        changed = msg != status_.message || connected != status_.connected;
        status_.connected = connected;
        status_.writes_allowed = writes;
        status_.message = msg;
        if (!connected) ++status_.errors;
    }
    // Logged after the lock is released, so a slow log does not hold up the streams and the
    // sampling thread.
    if (changed) opt_.log(msg);
}

// The order matters: the socket options come before the bind, the guard needs the bound port, and
// the routes and data services must exist before the threads start. Returns the port in use, which
// differs from the requested one when that was 0. Throws if the port cannot be bound, before any
// thread runs.
uint16_t GuiServer::start()
{
    auto& s = *http_;
    // A connection holds a worker from its accept until its request is read or its read times
    // out: every open page holds one for its stream, its browser keeps idle ones alive, and any
    // web page can open half-open ones. Enough workers that 200 of those never queue the page's
    // write behind them, and reads that give up on a silent peer within a few seconds.
    s.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    s.set_keep_alive_timeout(2);
    s.set_read_timeout(3, 0);
    s.set_write_timeout(3, 0);
    // The process that drives the motor must not be exhausted by a request: a body (a write is a
    // few dozen bytes of JSON) larger than this is refused from its length, before it is read
    // (4 KB, and 32 KB for a parameter set: the pre-routing handler below holds each path to its own).
    s.set_payload_max_length(kMaxSetBytes);
    // The library listens with a backlog of 5: connections beyond it wait in the kernel unaccepted,
    // and a write arriving behind 200 silent ones waits with them. The listening socket is told a
    // backlog of its own once bound (a second listen() on Linux sets it).
    auto listening = std::make_shared<int>(-1);
    s.set_socket_options([listening](socket_t sock) {
        // Setting a callback replaces the library's own options, so they are applied here by hand.
        // The shared pointer keeps the descriptor's place alive for as long as the server holds
        // the callback.
        httplib::default_socket_options(sock);
        *listening = static_cast<int>(sock);
    });
    // Loopback only: the page drives a motor.
    int port = opt_.port;
    if (port == 0) {
        // With port 0 the system picks a free one, and `port` takes that number for the guard, the
        // address and the return value.
        port = s.bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    } else if (!s.bind_to_port("127.0.0.1", port)) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + " (in use? try --port 0)");
    }
    if (*listening >= 0) ::listen(*listening, kBacklog);
    // The token is new at each start, so a page loaded from an earlier run has to be reloaded
    // before its requests are accepted.
    guard_ = std::make_unique<RequestGuard>(RequestGuard::random_token(), static_cast<uint16_t>(port));

    // On refusal the 403 is already filled in when this returns false, so the handler must return
    // at once and leave the response alone. The API handlers use api_ok in the same way.
    auto page_ok = [this](const httplib::Request& req, httplib::Response& res) {
        const std::string why = guard_->check_page(request_of(req));
        if (why.empty()) return true;
        log_refused(req.method + " " + req.path + ": " + why);
        reply_json(res, 403, {{"ok", false}, {"message", why}});
        return false;
    };
    auto api_ok = [this](const httplib::Request& req, httplib::Response& res) {
        const std::string why = guard_->check_api(request_of(req));
        if (why.empty()) return true;
        log_refused(req.method + " " + req.path + ": " + why);
        reply_json(res, 403, {{"ok", false}, {"message", why}});
        return false;
    };
    // A POST without this page's token and origin is refused from its headers, before its body
    // is read: any web page in the browser can send one to 127.0.0.1.
    // A body announced larger than any request needs is answered at once as well: left to the
    // length limit alone it would be read and thrown away to its end first.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Other methods have no body worth stopping early; their handlers make the check
        // themselves.
        if (req.method != "POST") return httplib::Server::HandlerResponse::Unhandled;
        std::string why = guard_->check_api(request_of(req));
        int status = 403;
        const std::string length = req.get_header_value("Content-Length");
        // rfind with position 0 tests just the start of the path. A body of 5000 bytes is refused
        // with 413 for /api/write but passes for a path under /api/params/.
        const size_t limit = req.path.rfind("/api/params/", 0) == 0 ? kMaxSetBytes : kMaxBodyBytes;
        if (why.empty() && !length.empty() && std::strtoull(length.c_str(), nullptr, 10) > limit) {
            why = "a request body is at most " + std::to_string(limit) + " bytes";
            status = 413;
        }
        if (why.empty()) return httplib::Server::HandlerResponse::Unhandled;
        log_refused(req.method + " " + req.path + ": " + why);
        // Handled tells the library that the response is complete, so the route's own handler is
        // not run.
        reply_json(res, status, {{"ok", false}, {"message", why}});
        res.set_header("Connection", "close"); // the unread body is not taken for another request
        return httplib::Server::HandlerResponse::Handled;
    });
    // Makes a handler for one file. The inner lambda copies the path and page_ok, since it
    // outlives this call; `type` stays a bare pointer and so has to be a string literal.
    auto serve_file = [this, page_ok](const std::string& path, const char* type) {
        return [this, page_ok, path, type](const httplib::Request& req, httplib::Response& res) {
            if (!page_ok(req, res)) return;
            // The file is read again for each request and not cached by the browser, so an edited
            // script shows after a reload without restarting the server.
            auto body = read_file(path);
            if (!body) {
                reply_json(res, 404, {{"ok", false}, {"message", "missing " + path}});
                return;
            }
            res.set_header("Cache-Control", "no-store");
            res.set_content(*body, type);
        };
    };

    s.Get("/", [this, page_ok](const httplib::Request& req, httplib::Response& res) {
        if (!page_ok(req, res)) return;
        auto page = read_file(opt_.web_root + "/index.html");
        if (!page) {
            reply_json(res, 500, {{"ok", false}, {"message", "the page is missing from " + opt_.web_root}});
            return;
        }
        const std::string mark = "{{TOKEN}}";
        // The page gets its token here, which its API requests then have to carry. Just the first
        // mark is replaced, so index.html should hold it once.
        if (auto p = page->find(mark); p != std::string::npos) page->replace(p, mark.size(), guard_->token());
        // A stored copy would carry the token of an earlier run, and its requests would be
        // refused.
        res.set_header("Cache-Control", "no-store");
        // No framing by other pages, scripts only from here.
        res.set_header("X-Frame-Options", "DENY");
        res.set_header(
            "Content-Security-Policy",
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; frame-ancestors 'none'");
        res.set_content(*page, "text/html; charset=utf-8");
    });
    s.Get("/app.js", serve_file(opt_.web_root + "/app.js", "application/javascript"));
    s.Get("/data.js", serve_file(opt_.web_root + "/data.js", "application/javascript"));
    s.Get("/hall.js", serve_file(opt_.web_root + "/hall.js", "application/javascript"));
    s.Get("/style.css", serve_file(opt_.web_root + "/style.css", "text/css"));
    s.Get("/charts.js", serve_file(opt_.web_root + "/charts.js", "application/javascript"));
    // The chart library comes from js_root, apart from the page's own files, but under an address
    // of this server, as the page's content policy demands of scripts.
    s.Get("/lib/dygraph.min.js", serve_file(opt_.js_root + "/dygraphs/dygraph.min.js", "application/javascript"));
    s.Get("/lib/dygraph.min.css", serve_file(opt_.js_root + "/dygraphs/dygraph.min.css", "text/css"));

    s.Get("/api/meta", [this, api_ok](const httplib::Request& req, httplib::Response& res) {
        if (!api_ok(req, res)) return;
        json fields = json::array();
        // The order of the fields is part of the interface: a stream row holds the time and then
        // the values in this same order, so field 0 is at index 1 of the row.
        for (const auto& f : vars_.fields()) fields.push_back(field_json(f));
        json vars = json::array();
        for (const auto& v : bench::host_visible_variables()) vars.push_back(v);
        reply_json(res, 200,
                   {{"ok", true},
                    {"target", target_.describe()},
                    {"bench", target_.bench() != nullptr},
                    {"elf", opt_.elf},
                    {"sample_hz", opt_.sample_hz},
                    {"variables", vars},
                    {"fields", fields}});
    });

    s.Get("/api/stream", [this, api_ok](const httplib::Request& req, httplib::Response& res) {
        if (!api_ok(req, res)) return;
        // The provider below is called repeatedly after this handler has returned, so its position
        // lives in shared memory and not on the stack. Starting at seq_ means that a new page gets
        // the samples taken from now on, not the stored ones.
        auto cursor = std::make_shared<uint64_t>(0);
        {
            std::lock_guard lk(mu_);
            *cursor = seq_;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider("text/event-stream", [this, cursor](size_t, httplib::DataSink& sink) {
            // One frame every 40 ms (25 frames/s) with every sample taken since the last.
            {
                std::unique_lock lk(mu_);
                // New samples do not end this wait, they are collected at its timeout; a stop
                // does. At 100 samples per second a frame holds about four.
                cv_.wait_for(lk, std::chrono::milliseconds(40), [this] { return !running_; });
            }
            // Returning false ends the stream and gives its worker back, which stop() depends on.
            if (!running_) return false;
            json frame;
            json samples = json::array();
            json extra = json::array(); // the extra watch list's values, one row per sample: [gen, values...]
            uint64_t watch_gen = 0;
            json bench = nullptr;
            json hall = nullptr;
            Status st;
            // What the frame needs is copied or converted under the lock. The warnings and the
            // final text are made after it is released, so they do not delay the sampling thread.
            std::vector<double> last;
            {
                std::lock_guard lk(mu_);
                st = status_;
                watch_gen = watch_gen_;
                // The number of the oldest stored sample. With seq_ at 500 and 100 samples kept it
                // is 401; a cursor at 350 is moved to 400, so the loop starts at 401 and samples
                // 351 to 400 are skipped. Without that step q - first would wrap below zero and
                // index outside the history.
                const uint64_t first = seq_ + 1 - history_.size();
                if (*cursor + 1 < first) *cursor = first - 1; // fell behind: skip to what is kept
                for (uint64_t q = *cursor + 1; q <= seq_; ++q) {
                    const Sample& smp = history_[q - first];
                    json row = json::array();
                    row.push_back(smp.t);
                    for (double v : smp.values) row.push_back(v);
                    samples.push_back(std::move(row));
                    // Each row begins with the generation of the list it was read with, so the
                    // page can tell values of an older list from those of the current one.
                    json ex = json::array({smp.watch_gen});
                    for (double v : smp.extra) ex.push_back(v);
                    extra.push_back(std::move(ex));
                }
                *cursor = seq_;
                if (hall_report_.have) hall = hall_json(hall_report_);
                // Bench state and warnings come from the newest stored sample, even if the frame
                // has no new samples, so a stalled target still shows its last known state.
                if (!history_.empty()) {
                    last = history_.back().values;
                    if (history_.back().bench) bench = bench_json(*history_.back().bench);
                }
            }
            json warns = json::array();
            for (const auto& w : setting_warnings(vars_, last)) warns.push_back({{"path", w.path}, {"text", w.text}});
            frame = {{"samples", samples},
                     {"extra", extra},
                     {"watch_gen", watch_gen},
                     {"bench", bench},
                     {"warnings", warns},
                     {"hall", hall},
                     {"status",
                      {{"connected", st.connected},
                       {"writes_allowed", st.writes_allowed},
                       {"message", st.message},
                       {"samples", st.samples}}}};
            // An event ends at the blank line, and the JSON stays on one line because dump()
            // escapes line breaks inside texts. Bytes that are not valid UTF-8, which could come
            // in through an error message, are replaced; by default dump() would throw on them.
            const std::string out = "data: " + frame.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
            // A failed write means the client has gone; the false result ends the stream.
            return sink.write(out.data(), out.size());
        });
    });

    s.Post("/api/write", [this, api_ok](const httplib::Request& req, httplib::Response& res) {
        if (!api_ok(req, res)) return;
        // With exceptions turned off, text that is not JSON gives a discarded value, which the
        // next test turns into a 400.
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("path") || !body["path"].is_string() ||
            !body.contains("value")) {
            reply_json(res, 400, {{"ok", false}, {"message", "a write needs {\"path\": ..., \"value\": ...}"}});
            return;
        }
        // The type tests above are needed first, because converting a JSON value that is not a
        // string to the path would throw.
        const auto [status, answer] = write_value(body["path"], body["value"]);
        reply_json(res, status, answer);
    });

    route_watches(s);

    s.Post("/api/bench", [this, api_ok](const httplib::Request& req, httplib::Response& res) {
        if (!api_ok(req, res)) return;
        // A target without a simulated bench returns null here, so this test has to come before
        // any use of `b`.
        BenchControls* b = target_.bench();
        if (b == nullptr) {
            reply_json(res, 404, {{"ok", false}, {"message", "bench stimuli exist only on the virtual bench"}});
            return;
        }
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("what") || !body["what"].is_string()) {
            reply_json(res, 400, {{"ok", false}, {"message", "a bench request needs {\"what\": ...}"}});
            return;
        }
        const std::string what = body["what"];
        // Accepts a JSON number within the closed range: a load of 2 passes, 2.1 or the text "2"
        // does not. `out` is meaningful only when the result is true.
        auto number = [&](const char* key, double lo, double hi, double& out) {
            if (!body.contains(key) || !body[key].is_number()) return false;
            out = body[key].get<double>();
            return std::isfinite(out) && out >= lo && out <= hi;
        };
        std::string msg;
        // The branches report a bad argument by throwing, so the reply is written in one place
        // below and a refused request does not reach the log line for applied changes.
        try {
            double x = 0, y = 0;
            if (what == "load") {
                if (!number("value", 0, 2, x)) throw std::invalid_argument("load: 0 to 2 Nm");
                b->set_load(x);
                msg = "bench: shaft load " + bench::format_number(x) + " Nm";
            } else if (what == "supply") {
                if (!number("value", 0, 60, x)) throw std::invalid_argument("supply: 0 to 60 V");
                b->set_supply(x);
                msg = "bench: supply " + bench::format_number(x) + " V";
            } else if (what == "driver_fault") {
                if (!body.contains("value") || !body["value"].is_boolean())
                    throw std::invalid_argument("driver_fault: true or false");
                b->set_driver_fault(body["value"].get<bool>());
                msg = std::string("bench: gate-driver fault ") + (body["value"].get<bool>() ? "injected" : "cleared");
            } else if (what == "hall_stuck") {
                // The masks are three bits wide, so 5 (binary 101) selects bits 0 and 2. The floor
                // tests refuse 2.5, which the cast would silently cut to 2.
                if (!number("low", 0, 7, x) || !number("high", 0, 7, y) || x != std::floor(x) || y != std::floor(y))
                    throw std::invalid_argument("hall_stuck: low and high masks 0 to 7");
                b->set_hall_stuck(static_cast<unsigned>(x), static_cast<unsigned>(y));
                msg = "bench: Hall sensors stuck low mask " + bench::format_number(x) + ", high mask " +
                      bench::format_number(y);
            } else if (what == "hall_wiring") {
                // The sensor on each of the lines A, B, C: [1, 0, 2] exchanges A and B.
                std::array<unsigned, 3> w{};
                const json& v = body.contains("value") ? body["value"] : json();
                if (!v.is_array() || v.size() != 3)
                    throw std::invalid_argument("hall_wiring: the sensor on lines A, B, C, e.g. [1, 0, 2]");
                for (size_t k = 0; k < 3; ++k) {
                    // The upper bound also keeps the index into "ABC" below within the text. [1,
                    // 0, 2] is reported as sensors B, A, C.
                    if (!v[k].is_number_unsigned() || v[k].get<unsigned>() > 2)
                        throw std::invalid_argument("hall_wiring: sensors are 0, 1, 2");
                    w[k] = v[k].get<unsigned>();
                }
                b->set_hall_wiring(w);
                msg = std::string("bench: Hall lines A, B, C carry sensors ") + "ABC"[w[0]] + ", " + "ABC"[w[1]] + ", " +
                      "ABC"[w[2]];
            } else {
                throw std::invalid_argument("unknown bench request '" + what +
                                            "' (load, supply, driver_fault, hall_stuck, hall_wiring)");
            }
        } catch (const TargetError& e) {
            // A failure of the bench itself answers 503, a request it cannot accept 400, so the
            // page can tell the two apart.
            reply_json(res, 503, {{"ok", false}, {"message", e.what()}});
            return;
        } catch (const std::exception& e) {
            reply_json(res, 400, {{"ok", false}, {"message", e.what()}});
            return;
        }
        opt_.log(msg);
        reply_json(res, 200, {{"ok", true}, {"message", msg}});
    });

    // Hands the data services what they share with this class. They get the mutex along with the
    // target, so that their own accesses take turns with sampling and writes.
    DataHost host;
    host.vars = &vars_;
    host.target = &target_;
    host.target_mu = &target_mu_;
    host.elf = opt_.elf;
    host.signature = opt_.signature;
    host.log_dir = opt_.log_dir;
    host.log_rotate_bytes = opt_.log_rotate_bytes;
    host.api_ok = api_ok;
    // Goes through write_value, so a value from a parameter set meets the same checks, status test
    // and log as one from the page. write_value takes target_mu_ itself, so the caller must not
    // hold it.
    host.write = [this](const std::string& path, const json& value) { return write_value(path, value); };
    // Empty until the first sample has been taken; check_parameter_set then treats the present
    // values as unknown.
    host.latest = [this] {
        std::lock_guard lk(mu_);
        return history_.empty() ? std::vector<double>{} : history_.back().values;
    };
    host.set_status = [this](bool c, bool w, const std::string& m) { set_status(c, w, m); };
    // Repeats the image comparison without reconnecting, for when the target's program may have
    // changed. A failed read is reported as a status and does not reach the caller.
    host.recheck_image = [this] {
        try {
            std::lock_guard lk(target_mu_);
            on_connected();
        } catch (const std::exception& e) {
            set_status(false, false, std::string("lost ") + target_.describe() + ": " + e.what() + " (reconnecting)");
        }
    };
    host.log = opt_.log;
    // Has to be in place before the sampling thread starts, since sample_loop tests and uses data_
    // without a lock.
    data_ = std::make_unique<DataServices>(std::move(host));
    data_->add_routes(s);

    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // The library also calls this for errors the handlers answered themselves, so a body that
        // is already there is kept.
        if (res.body.empty()) res.set_content("{\"ok\":false,\"message\":\"not found\"}", "application/json");
    });

    // Set before the threads start: sample_loop leaves at once when it finds this false, and so
    // would a stream.
    running_ = true;
    http_thread_ = std::thread([this] { http_->listen_after_bind(); });
    sample_thread_ = std::thread([this] { sample_loop(); });
    return static_cast<uint16_t>(port);
}

// Returns the HTTP status and the JSON answer. The value passes value_text, then check_write, then
// the link status, and the target is touched last: 400 means a bad value, 503 no connection or a
// failed write, 409 an image that does not match. Used by /api/write and by the data services
// alike.
std::pair<int, json> GuiServer::write_value(const std::string& path, const json& value)
{
    std::string text;
    if (const std::string why = value_text(vars_.find(path), value, text); !why.empty()) {
        log_refused("write " + path + ": " + why);
        return {400, {{"ok", false}, {"message", path + ": " + why}}};
    }
    const WriteCheck c = check_write(vars_, path, text);
    if (!c.ok) {
        // The text is cut to 40 characters because it comes from the request and would otherwise
        // fill the log.
        log_refused("write " + path + " = " + text.substr(0, 40) + ": " + c.error);
        return {400, {{"ok", false}, {"message", c.error}}};
    }
    // A copy taken before the target is locked. If the link drops after this test, the write
    // itself throws and is answered below.
    const Status st = status();
    if (!st.connected) return {503, {{"ok", false}, {"message", "not written: " + st.message}}};
    if (!st.writes_allowed) return {409, {{"ok", false}, {"message", "not written: " + st.message}}};
    uint8_t bytes[8];
    // Lowest byte first, as the target stores it: a raw 0x1234 in a 2 byte field becomes 34 12.
    // The buffer limits fields to 8 bytes.
    for (size_t b = 0; b < c.field->size; ++b) bytes[b] = static_cast<uint8_t>(c.raw >> (8 * b));
    try {
        std::lock_guard lk(target_mu_);
        target_.write(c.field->address, std::span<const uint8_t>(bytes, c.field->size));
    } catch (const TargetError& e) {
        // The lock on target_mu_ ended with the try block, so the status is set without holding up
        // the target.
        set_status(false, false, std::string("lost the target: ") + e.what() + "; reconnecting");
        return {503, {{"ok", false}, {"message", std::string("not written: ") + e.what()}}};
    }
    opt_.log("write " + path + " = " + bench::format_value(*c.field->type, c.value) +
             (c.warning.empty() ? "" : "  (" + c.warning + ")"));
    return {200, {{"ok", true}, {"warning", c.warning}, {"value", c.value}}};
}

// The exchange lets one call do the work; later calls, and the destructor after an explicit stop,
// return at once. Clearing running_ comes first, as the sampling loop and the streams end on it;
// the joins come last. Must not be called from either of the two threads, which cannot join
// themselves.
void GuiServer::stop()
{
    if (!running_.exchange(false)) return;
    // Writes out a count that is still waiting for its second to pass, which would otherwise be
    // lost.
    flush_refused(true);
    if (data_) data_->stop();
    cv_.notify_all();
    http_->stop();
    if (http_thread_.joinable()) http_thread_.join();
    if (sample_thread_.joinable()) sample_thread_.join();
}

// The callers hold target_mu_, since this reads the target. A failed read is thrown on to them:
// sample_loop then retries and recheck_image reports the loss. Without a signature there is
// nothing to compare, and writes are allowed.
void GuiServer::on_connected()
{
    // An image on the target other than the one whose addresses we hold would turn every write
    // into a write to a wrong address: compare its vector table before allowing any.
    if (!opt_.signature) {
        set_status(true, true, "connected to " + target_.describe());
        return;
    }
    // read() fills exactly the span it is given, so the buffer is sized from the expected bytes.
    std::vector<uint8_t> got(opt_.signature->bytes.size());
    target_.read(opt_.signature->address, got);
    if (got != opt_.signature->bytes) {
        // Still connected, so sampling goes on, but with writes off: write_value answers 409 with
        // this message.
        set_status(
            true, false,
            "connected to " + target_.describe() + ", but it does not run " + opt_.elf +
                " (its vector table differs): values may be wrong and writes are refused; flash that image or give --elf");
        return;
    }
    set_status(true, true, "connected to " + target_.describe() + " (image matches " + opt_.elf + ")");
}

// Keeps a flood of refused requests from flooding the log. The first after a quiet second is
// written in full and the rest are counted: of 300 within half a second, one is logged and 299 go
// into the next flush. While a count is pending new refusals join it, even after the second is
// over.
void GuiServer::log_refused(const std::string& line)
{
    std::lock_guard lk(log_mu_);
    const auto now = Clock::now();
    if (refused_unlogged_ == 0 && now - refused_since_ >= std::chrono::seconds(1)) {
        refused_since_ = now;
        opt_.log("refused " + line);
        return;
    }
    ++refused_unlogged_;
}

// Called by sample_loop after each stored or about to be stored sample, and by stop() with
// `force`, which skips the wait for the second to pass.
void GuiServer::flush_refused(bool force)
{
    std::lock_guard lk(log_mu_);
    const auto now = Clock::now();
    if (refused_unlogged_ == 0 || (!force && now - refused_since_ < std::chrono::seconds(1))) return;
    opt_.log("refused " + std::to_string(refused_unlogged_) + " more requests in the last " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - refused_since_).count()) + " ms");
    refused_unlogged_ = 0;
    // The next second starts here, so refusals that follow right after the summary are counted
    // again and not written one by one.
    refused_since_ = now;
}

// Reports the watched fields that differ between two successive samples. The data services hear of
// the change first, then one log line is written with the bus readings of the same sample beside
// it.
void GuiServer::log_changes(const std::vector<double>& before, const std::vector<double>& now, double t)
{
    const auto f = watched_changes(vars_, before, now);
    if (f.empty()) return;
    if (data_) data_->on_changes(f, now, t);
    auto value = [&](const char* path) -> double {
        const auto& fs = vars_.fields();
        for (size_t i = 0; i < fs.size() && i < now.size(); ++i)
            if (fs[i].path == path) return now[i];
        // An image without the field gives 0, so the log line keeps its form.
        return 0.0;
    };
    std::string changes;
    for (const Change& c : f)
        changes += (changes.empty() ? "" : ", ") + c.path + " " + bench::format_number(c.before) + " -> " +
                   bench::format_number(c.after);
    char readings[96];
    std::snprintf(readings, sizeof readings, " (bus %.2f V, %.2f A)", value("reading.busVoltage"),
                  value("reading.busCurrent"));
    opt_.log(changes + readings);
}

// Runs in its own thread and alternates between two states. Unlinked, it tries to connect once a
// second; linked, it reads one sample per period, passes it to the change log, the data services
// and the Hall monitor, and then stores it for the streams. An exception while reading drops the
// sample and returns to the unlinked state.
void GuiServer::sample_loop()
{
    const auto t0 = Clock::now();
    // At 100 Hz this is 10 ms.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / opt_.sample_hz));
    auto next = Clock::now();
    auto next_retry = Clock::now();
    bool linked = false;
    // One buffer for the blocks laid end to end in blocks() order, the layout decode() is given.
    // It is reused for each sample.
    std::vector<uint8_t> raw(vars_.bytes());
    std::vector<double> last_values;
    // What the Hall monitor needs besides the lines, by their fields' places in a sample.
    auto place = [this](const char* path) -> std::optional<size_t> {
        const auto& f = vars_.fields();
        for (size_t i = 0; i < f.size(); ++i)
            if (f[i].path == path) return i;
        return std::nullopt;
    };
    // Looked up once, as the fields do not change while the thread runs. An image that lacks one
    // leaves it empty, and `val` below then yields 0.
    const auto at_state = place("motorState"), at_dir = place("firmVar.motorDirection"),
               at_duty = place("firmVar.pulseWidth"), at_speed = place("guiMotorSpeed"), at_poles = place("guiMotorPoles");
    unsigned hall_failures = 0;
    const size_t keep = static_cast<size_t>(opt_.sample_hz * 5); // 5 s for streams that stall
    // A fatal message ends the sampling before it starts. The web server keeps running, so the
    // page can still show the reason.
    if (!opt_.fatal.empty()) {
        set_status(false, false, opt_.fatal);
        return;
    }
    while (running_) {
        if (!linked) {
            if (Clock::now() < next_retry) {
                // Short naps instead of one long sleep, so a stop during the wait for a retry is
                // noticed within about 20 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            try {
                // Held across both calls, so that no other holder of the lock can use the new
                // connection before the image has been compared.
                std::lock_guard lk(target_mu_);
                target_.connect();
                on_connected();
                linked = true;
                // The schedule restarts now; the periods missed while unlinked are not made up.
                next = Clock::now();
            } catch (const std::exception& e) {
                set_status(false, false,
                           std::string("cannot reach ") + target_.describe() + ": " + e.what() + " (retrying every second)");
                next_retry = Clock::now() + std::chrono::seconds(1);
            }
            continue;
        }
        // Made anew for each round, so a sample that fails half way leaves nothing behind for the
        // next.
        Sample smp;
        std::optional<uint32_t> hall_din;
        double hall_t = 0; // when the lines were read
        try {
            // Held for the whole sample: a write waits until the variables, the extras and the
            // Hall lines have been read, and does not fall between two of its blocks.
            std::lock_guard lk(target_mu_);
            size_t off = 0;
            for (const Block& b : vars_.blocks()) {
                target_.read(b.address, std::span<uint8_t>(raw.data() + off, b.size));
                off += b.size;
            }
            std::shared_ptr<const WatchPlan> watch;
            {
                // mu_ is taken inside target_mu_. Code that needs both has to keep this order, or
                // the two threads could wait for each other for ever.
                std::lock_guard wlk(mu_);
                // The plan and its generation are taken together, so the values are labelled with
                // the list they came from. The shared pointer keeps the plan alive if a request
                // replaces it during the read.
                watch = watch_;
                smp.watch_gen = watch_gen_;
            }
            // An extra that the target will not read must not take the nineteen down with it:
            // the list is dropped (the page is told by the generation) and the link re-made.
            try {
                if (watch) smp.extra = watch->sample(target_);
            } catch (const TargetError& e) {
                {
                    std::lock_guard wlk(mu_);
                    // A request may have set a new list while the old one was being read; that one
                    // is not to blame and stays.
                    if (watch_ == watch) {
                        watch_ = nullptr;
                        ++watch_gen_;
                    }
                }
                opt_.log(std::string("extra watch list dropped: the target did not read it: ") + e.what());
                // With the link gone the outer handler has to reconnect. If it still stands, the
                // sample goes on without extras.
                if (!target_.connected()) throw;
                smp.extra.clear();
            }
            // The Hall lines, read with the variables from the GPIO input register: on the bench the
            // board's pins through the model, on a board a plain memory read. A target that refuses
            // the register twice in a row, right after the variables read well, is not asked again
            // (a GDB server's refusal costs the link each time; a lost link fails once).
            if (hall_failures < 2) {
                try {
                    uint8_t din[4];
                    target_.read(kHallDinAddress, din);
                    hall_t = std::chrono::duration<double>(Clock::now() - t0).count();
                    // Assembled lowest byte first: 34 12 00 00 gives 0x1234.
                    hall_din = static_cast<uint32_t>(din[0]) | static_cast<uint32_t>(din[1]) << 8 |
                               static_cast<uint32_t>(din[2]) << 16 | static_cast<uint32_t>(din[3]) << 24;
                    hall_failures = 0;
                } catch (const std::exception& e) {
                    // The equality makes the message appear once. The count is not reset by a
                    // reconnection, so after two failures in a row the register is left alone for
                    // as long as this thread runs.
                    if (++hall_failures == 2)
                        opt_.log(std::string("Hall monitor off: the target does not read the GPIO input register (") +
                                 e.what() + ")");
                    if (!target_.connected()) throw;
                }
            }
            if (BenchControls* bc = target_.bench()) smp.bench = bc->state();
        } catch (const std::exception& e) {
            linked = false;
            set_status(false, false, std::string("lost ") + target_.describe() + ": " + e.what() + " (reconnecting)");
            // A lost link is retried after half a second, sooner than the full second that follows
            // a failed connect.
            next_retry = Clock::now() + std::chrono::milliseconds(500);
            continue;
        }
        smp.t = std::chrono::duration<double>(Clock::now() - t0).count();
        smp.values = vars_.decode(raw);
        // The first sample has nothing to be compared with. last_values survives a lost link, so a
        // change made during the gap is logged with the first sample after it.
        if (!last_values.empty()) log_changes(last_values, smp.values, smp.t);
        if (data_) data_->on_sample(smp.t, smp.values, smp.bench);
        last_values = smp.values;
        HallSample hs;
        // The steps between two samples are bounded by the time between their reads: the
        // bench's own time where there is one (it may run in bursts behind the wall clock),
        // else the moment of the read.
        hs.t = smp.bench ? smp.bench->sim_s : hall_t;
        // Left unset when the lines were not read, so the monitor can tell a missing reading from
        // a state.
        if (hall_din) hs.state = hall_state_of_din(*hall_din);
        auto val = [&](const std::optional<size_t>& i) { return i && *i < smp.values.size() ? smp.values[*i] : 0.0; };
        // at_state is tested as well because `val` gives 0 for a missing field, and 0 is the
        // running state: an image without motorState would otherwise count as running all the
        // time.
        hs.running = at_state && val(at_state) == 0; // MOTOR_STATE_RUN
        hs.direction = static_cast<unsigned>(val(at_dir));
        hs.duty = val(at_duty);
        hs.speed_rpm = val(at_speed);
        hs.poles = val(at_poles);
        // The monitor is fed here without a lock; the streams use the copy of its report that is
        // stored under mu_ below.
        hall_.feed(hs);
        for (const auto& line : hall_.take_changes()) opt_.log(line);
        flush_refused(false);
        {
            std::lock_guard lk(mu_);
            hall_report_ = hall_.report();
            // The sample is moved away, so it must not be used after this line. The history and
            // seq_ change under one lock because the streams work out a sample's place from both.
            history_.push_back(std::move(smp));
            if (history_.size() > keep) history_.pop_front();
            ++seq_;
            ++status_.samples;
        }
        // The next time is counted from the schedule, not from the end of the work: at 100 Hz a
        // sample that took 3 ms is followed by a sleep of 7 ms, and small delays do not add up.
        next += period;
        const auto now = Clock::now();
        // A loop 60 ms behind catches up with samples in quick succession, as sleep_until returns
        // at once for a past time; one 150 ms behind starts a new schedule.
        if (next < now - std::chrono::milliseconds(100)) next = now; // a slow target: no burst to catch up
        std::this_thread::sleep_until(next);
    }
}

} // namespace morvane::gui
