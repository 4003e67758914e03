// The variable browser's requests: the image's catalogue of globals, and the extra watch list
// the sampler reads beside the nineteen. Reading only; the same token and origin as a write.
#include <httplib.h>

#include "tools/gui/http_reply.h"

#include <nlohmann/json.hpp>

#include "tools/gui/server.h"

namespace morvane::gui {

using json = nlohmann::json;

namespace {

// Describes one watched field for the page. The enumerators list is always present and is empty
// for a type that has none.
json watch_json(const Field& f)
{
    json en = json::array();
    for (const auto& e : f.type->enumerators) en.push_back({{"name", e.name}, {"value", e.value}});
    // Serves as the fallback too: a kind without a case below is reported as unsigned. Pointers
    // are told apart so that the page can treat them differently from numbers.
    const char* kind = "unsigned";
    switch (f.type->kind) {
    case bench::Type::Kind::Bool: kind = "bool"; break;
    case bench::Type::Kind::Signed: kind = "signed"; break;
    case bench::Type::Kind::Float: kind = "float"; break;
    case bench::Type::Kind::Enum: kind = "enum"; break;
    case bench::Type::Kind::Pointer: kind = "pointer"; break;
    default: break;
    }
    return {{"path", f.path},   {"address", f.address},    {"size", f.size}, {"type", f.type->describe()},
            {"kind", kind},     {"iq", f.type->iq_bits()}, {"unit", f.unit}, {"enumerators", en},
            {"writable", false}};
}

} // namespace

// Registers the three handlers. The lambdas are captured by value because the handlers run long
// after this function has returned; they also hold this, so the GuiServer must outlive the httplib
// server's use of them.
void GuiServer::route_watches(httplib::Server& s)
{
    // Returns true when the request may go on. On false the 403 reply has already been written and
    // the refusal logged, so the handler must simply return.
    auto allowed = [this](const httplib::Request& req, httplib::Response& res) {
        RequestGuard::Request r;
        r.host = req.get_header_value("Host");
        r.origin = req.get_header_value("Origin");
        r.token = req.get_header_value("X-Morvane-Token");
        const std::string why = guard_->check_api(r);
        if (why.empty()) return true;
        log_refused(req.method + " " + req.path + ": " + why);
        reply_json(res, 403, {{"ok", false}, {"message", why}});
        return false;
    };
    // The catalogue is built once, here, and shared by pointer, so requests do not walk the symbol
    // table again. An empty string stands for an image without debug information and turns into a
    // 404 below.
    auto catalogue = std::make_shared<std::string>(opt_.globals ? catalogue_json(*opt_.globals) : std::string());
    // Takes mu_ itself, so it must be called with that lock released; the POST handler below
    // closes its own locked scope before using it.
    auto current = [this] {
        std::lock_guard lk(mu_);
        json list = json::array();
        if (watch_)
            for (const auto& f : watch_->fields()) list.push_back(watch_json(f));
        return json{{"ok", true}, {"gen", watch_gen_}, {"watches", list}, {"max", kMaxWatches}};
    };

    s.Get("/api/symbols", [this, allowed, catalogue](const httplib::Request& req, httplib::Response& res) {
        if (!allowed(req, res)) return;
        if (catalogue->empty()) {
            reply_json(res, 404, {{"ok", false}, {"message", "no debug information to browse (" + opt_.elf + ")"}});
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(*catalogue, "application/json");
    });
    s.Get("/api/watch", [allowed, current](const httplib::Request& req, httplib::Response& res) {
        if (!allowed(req, res)) return;
        reply_json(res, 200, current());
    });
    s.Post("/api/watch", [this, allowed, current](const httplib::Request& req, httplib::Response& res) {
        if (!allowed(req, res)) return;
        if (!opt_.globals) {
            reply_json(res, 404,
                       {{"ok", false}, {"message", "no debug information to find variables in (" + opt_.elf + ")"}});
            return;
        }
        // With exceptions switched off, malformed JSON comes back as a discarded value, which the
        // next line answers with a 400 like any other wrong shape.
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("paths") || !body["paths"].is_array()) {
            reply_json(res, 400,
                       {{"ok", false}, {"message", "a watch list is {\"paths\": [\"var.field\", \"arr[3]\", ...]}"}});
            return;
        }
        std::vector<std::string> paths;
        for (const auto& p : body["paths"]) {
            // A single entry that is not a string refuses the whole list. The quoted entry is cut
            // to 40 characters to keep the reply short.
            if (!p.is_string()) {
                reply_json(res, 400,
                           {{"ok", false}, {"message", "a watch path is a string, not " + p.dump().substr(0, 40)}});
                return;
            }
            paths.push_back(p.get<std::string>());
        }
        // The new plan is prepared aside and only replaces watch_ after it has resolved and, with
        // a target connected, been read once. A refused request therefore leaves the former list
        // in force.
        std::shared_ptr<const WatchPlan> plan;
        try {
            plan = std::make_shared<const WatchPlan>(WatchPlan::build(*opt_.globals, paths));
        } catch (const WatchError& e) {
            log_refused(std::string("watch list: ") + e.what());
            reply_json(res, 400, {{"ok", false}, {"message", std::string("not watched: ") + e.what()}});
            return;
        }
        // One read of the list before it is sampled: an address this target does not read is
        // refused here with its reason, not found by the sampler.
        if (status().connected) {
            try {
                // target_mu_ keeps this trial read from mixing with other users of the target. It
                // is released before mu_ is taken below, so the two are not held together here.
                // Without a connection the list is accepted untested.
                std::lock_guard lk(target_mu_);
                plan->sample(target_);
            } catch (const TargetError& e) {
                log_refused(std::string("watch list: ") + e.what());
                reply_json(
                    res, 400,
                    {{"ok", false}, {"message", std::string("not watched: the target did not read them: ") + e.what()}});
                return;
            }
        }
        size_t n = 0, reads = 0, bytes = 0;
        {
            std::lock_guard lk(mu_);
            n = plan->fields().size();
            reads = plan->blocks().size();
            bytes = plan->bytes();
            // Posting an empty list clears the watch, held as null rather than as a plan without
            // fields. The counter rises on every accepted list, even an identical one, so that a
            // reader can tell that values belong to another list.
            watch_ = plan->fields().empty() ? nullptr : plan;
            ++watch_gen_;
        }
        opt_.log("watching " + std::to_string(n) + " extra variable" + (n == 1 ? "" : "s") + " (" + std::to_string(reads) +
                 " read" + (reads == 1 ? "" : "s") + ", " + std::to_string(bytes) + " bytes per sample)");
        reply_json(res, 200, current());
    });
}

} // namespace morvane::gui
