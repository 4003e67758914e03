// One JSON reply for every route of the GUI's server: never cached, and a text that is not UTF-8
// (a firmware string, a file name) replaced rather than thrown on.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace morvane::gui {

inline void reply_json(httplib::Response& res, int status, const nlohmann::json& j)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

} // namespace morvane::gui
