// What the server decides before it touches the target: whether a request comes from its own
// page, whether a value may be written to a field, and what a person should be warned about in
// the settings as they stand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/gui/variables.h"

namespace morvane::gui {

// Requests from the page: the Host must name this server on loopback (no DNS rebinding), an
// Origin, when the browser sends one, must be this server's, and every API request carries the
// per-start token that only the page was given.
class RequestGuard {
public:
    RequestGuard(std::string token, uint16_t port) : token_(std::move(token)), port_(port) {}
    static std::string random_token(); // 128 bits from the system's random source, hex

    struct Request {
        std::string host;   // Host header
        std::string origin; // Origin header, empty when absent
        std::string token;  // X-Morvane-Token header or ?token=
    };
    // Empty when the page may be served (Host alone counts).
    std::string check_page(const Request& r) const;
    // Empty when the API request is allowed, else why it is refused.
    std::string check_api(const Request& r) const;
    const std::string& token() const { return token_; }
    uint16_t port() const { return port_; }

private:
    std::string token_;
    uint16_t port_;
};

struct WriteCheck {
    bool ok = false;
    std::string error;   // why refused
    std::string warning; // allowed but worth a mark (a value outside an enum's names, ...)
    const Field* field = nullptr;
    double value = 0;
    uint64_t raw = 0; // little-endian bits of field->size bytes
};
// `text` is a number, true/false, or an enumerator name of the field's type.
WriteCheck check_write(const VariableMap& vars, const std::string& path, const std::string& text);

struct Warning {
    std::string path; // the setting it is about
    std::string text;
};
// From one sample of every field (values in VariableMap::fields() order).
std::vector<Warning> setting_warnings(const VariableMap& vars, const std::vector<double>& values);

// The largest bus current the sense chain can show, in A, for a gain code, shunt (mOhm),
// amplifier reference (mV) and ADC full scale (V); infinite when the shunt or gain is zero.
double measurable_current(double gain_code, double shunt_mohm, double csa_ref_mv, double adc_full_scale_v);

} // namespace morvane::gui
