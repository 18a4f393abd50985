#pragma once
// The records of Codex's models_cache.json that the model catalogue reads:
// Cache for the file and CachedModel for one entry of its `models`. Codex
// may add to the format at any time, so an entry that does not read as a
// CachedModel is dropped on its own; only a file that is not well-formed
// JSON, or has no `models` list, fails.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/json/value.hpp>

#include "core/result.hpp"
#include "daemon/records/fields.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::records {

// The optional flags have three states: true, false and none.
struct CachedModel {
  std::string slug;
  std::optional<std::string> display_name;
  std::optional<std::string> visibility;
  std::optional<bool> supported_in_api;
  // Held as they stand in the file until the catalogue looks at them.
  std::optional<std::vector<boost::json::value>> supported_reasoning_levels;
  std::optional<bool> disabled;
  std::optional<bool> enabled;
  std::optional<bool> available;
  std::optional<bool> show_in_picker;

  friend bool operator==(const CachedModel&, const CachedModel&) = default;
  static constexpr std::string_view record_name = "CachedModel";
  static constexpr auto fields() {
    using R = CachedModel;
    return std::tuple{
        field("slug", &R::slug),
        field("display_name", &R::display_name),
        field("visibility", &R::visibility),
        field("supported_in_api", &R::supported_in_api),
        field("supported_reasoning_levels", &R::supported_reasoning_levels),
        field("disabled", &R::disabled),
        field("enabled", &R::enabled),
        field("available", &R::available),
        field("show_in_picker", &R::show_in_picker),
    };
  }
};

// Reads the entries of `models`, keeping those that read, in file order.
struct ReadableModels;

struct Cache {
  std::vector<CachedModel> models;

  friend bool operator==(const Cache&, const Cache&) = default;
  static constexpr std::string_view record_name = "Cache";
  static constexpr auto fields() { return std::tuple{field<ReadableModels>("models", &Cache::models)}; }
};

Result<Cache> parse_model_cache(std::string_view text);

}  // namespace corvanel::records
