#pragma once
// The parts of a Claude Code settings file that the model catalogue reads
// (the user's settings.json and the managed settings file): Claude for the
// file, Env for its `env`, Level for a `modelSettings` value, Picker for
// `modelPicker` and Row for one of its options. Every other key is skipped;
// the daemon never writes these files.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/result.hpp"
#include "daemon/records/fields.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::records {

// The seventeen variables of `env` that the catalogue looks at; an absent
// one reads as the empty text.
struct Env {
  std::string anthropic_model;
  std::string anthropic_default_model;
  std::string anthropic_default_opus_model;
  std::string anthropic_default_fable_model;
  std::string anthropic_default_sonnet_model;
  std::string anthropic_default_haiku_model;
  std::string anthropic_default_opus_model_name;
  std::string anthropic_default_fable_model_name;
  std::string anthropic_default_sonnet_model_name;
  std::string anthropic_default_haiku_model_name;
  std::string anthropic_custom_model_option;
  std::string anthropic_custom_model_option_name;
  std::string anthropic_base_url;
  std::string claude_code_use_bedrock;
  std::string claude_code_use_mantle;
  std::string claude_code_use_vertex;
  std::string claude_code_use_foundry;

  friend bool operator==(const Env&, const Env&) = default;
  static constexpr std::string_view record_name = "Env";
  static constexpr auto fields() {
    using R = Env;
    auto f = [](std::string_view key, auto member) { return field(key, member).or_default(); };
    return std::tuple{
        f("ANTHROPIC_MODEL", &R::anthropic_model),
        f("ANTHROPIC_DEFAULT_MODEL", &R::anthropic_default_model),
        f("ANTHROPIC_DEFAULT_OPUS_MODEL", &R::anthropic_default_opus_model),
        f("ANTHROPIC_DEFAULT_FABLE_MODEL", &R::anthropic_default_fable_model),
        f("ANTHROPIC_DEFAULT_SONNET_MODEL", &R::anthropic_default_sonnet_model),
        f("ANTHROPIC_DEFAULT_HAIKU_MODEL", &R::anthropic_default_haiku_model),
        f("ANTHROPIC_DEFAULT_OPUS_MODEL_NAME", &R::anthropic_default_opus_model_name),
        f("ANTHROPIC_DEFAULT_FABLE_MODEL_NAME", &R::anthropic_default_fable_model_name),
        f("ANTHROPIC_DEFAULT_SONNET_MODEL_NAME", &R::anthropic_default_sonnet_model_name),
        f("ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME", &R::anthropic_default_haiku_model_name),
        f("ANTHROPIC_CUSTOM_MODEL_OPTION", &R::anthropic_custom_model_option),
        f("ANTHROPIC_CUSTOM_MODEL_OPTION_NAME", &R::anthropic_custom_model_option_name),
        f("ANTHROPIC_BASE_URL", &R::anthropic_base_url),
        f("CLAUDE_CODE_USE_BEDROCK", &R::claude_code_use_bedrock),
        f("CLAUDE_CODE_USE_MANTLE", &R::claude_code_use_mantle),
        f("CLAUDE_CODE_USE_VERTEX", &R::claude_code_use_vertex),
        f("CLAUDE_CODE_USE_FOUNDRY", &R::claude_code_use_foundry),
    };
  }
};

// A model's own effort cap.
struct Level {
  std::optional<std::string> max_effort_level;

  friend bool operator==(const Level&, const Level&) = default;
  static constexpr std::string_view record_name = "Level";
  static constexpr auto fields() { return std::tuple{field("maxEffortLevel", &Level::max_effort_level)}; }
};

struct Row {
  std::string model;
  std::optional<std::string> label;
  std::optional<std::string> behaves_as;

  friend bool operator==(const Row&, const Row&) = default;
  static constexpr std::string_view record_name = "Row";
  static constexpr auto fields() {
    return std::tuple{field("model", &Row::model), field("label", &Row::label),
                      field("behavesAs", &Row::behaves_as)};
  }
};

struct Picker {
  std::vector<Row> options;
  // Offer nothing but these options.
  bool replace_built_in_options = false;

  friend bool operator==(const Picker&, const Picker&) = default;
  static constexpr std::string_view record_name = "Picker";
  static constexpr auto fields() {
    return std::tuple{field("options", &Picker::options),
                      field("replaceBuiltInOptions", &Picker::replace_built_in_options).or_default()};
  }
};

// One settings file; the default record stands for a file that does not exist.
struct Claude {
  std::optional<std::string> model;
  std::optional<Picker> model_picker;
  // An allow-list when present, even empty.
  std::optional<std::vector<std::string>> available_models;
  std::vector<std::string> denied_models;
  std::optional<std::string> available_models_match;
  std::optional<std::string> max_effort_level;
  std::map<std::string, Level> model_settings;
  std::map<std::string, std::string> model_overrides;
  Env env;

  friend bool operator==(const Claude&, const Claude&) = default;
  static constexpr std::string_view record_name = "Claude";
  static constexpr auto fields() {
    using R = Claude;
    auto f = [](std::string_view key, auto member) { return field(key, member).or_default(); };
    return std::tuple{
        f("model", &R::model),
        f("modelPicker", &R::model_picker),
        f("availableModels", &R::available_models),
        f("deniedModels", &R::denied_models),
        f("availableModelsMatch", &R::available_models_match),
        f("maxEffortLevel", &R::max_effort_level),
        f("modelSettings", &R::model_settings),
        f("modelOverrides", &R::model_overrides),
        f("env", &R::env),
    };
  }
};

Result<Claude> parse_claude_settings(std::string_view text);

}  // namespace corvanel::records
