// Any variable of the image, for the page's variable browser and its charts: the catalogue of
// every global from the debug information, paths into it (`var.field[3].x`), and the extra
// watch list the sampler reads beside the nineteen host-visible variables. Read-only: nothing
// here makes a variable writable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/bench/symbols.h"
#include "tools/gui/target.h"
#include "tools/gui/variables.h"

namespace morvane::gui {

constexpr size_t kMaxWatches = 64;    // extra variables sampled beside the nineteen
constexpr size_t kMaxWatchPath = 160; // characters of one path

class WatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `name`, `name.field`, `name[3]`, `name.arr[2][1].x`: a scalar at a fixed address, or why not.
std::optional<bench::Location> resolve_path(const bench::SymbolTable& symbols, const std::string& path, std::string& error);

// The catalogue as JSON text: {"variables": [{name, address, type}], "types": {id: {...}}},
// types shared by id so that a large array of structures costs one description.
std::string catalogue_json(const bench::SymbolTable& symbols);

// The extra watch list resolved into fields and a sampling plan of few aligned reads.
class WatchPlan {
public:
    // Throws WatchError naming the first path that does not resolve, or a list too long.
    static WatchPlan build(const bench::SymbolTable& symbols, const std::vector<std::string>& paths);

    const std::vector<Field>& fields() const { return fields_; }
    const std::vector<Block>& blocks() const { return blocks_; }
    size_t bytes() const { return bytes_; }
    std::vector<double> decode(std::span<const uint8_t> raw) const;
    // Reads every block from the target and decodes; TargetError passes through.
    std::vector<double> sample(Target& target) const;

private:
    std::vector<Field> fields_;
    std::vector<Block> blocks_;
    std::vector<size_t> raw_offset_;
    size_t bytes_ = 0;
};

} // namespace morvane::gui
