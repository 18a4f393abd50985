/*
 * Builds the list of models to offer for Codex from two files under paths.codex, and interprets
 * the titles and rows of Codex's own model menu. list_codex_models reads config.toml into a
 * CodexConfig, lets the selected profile override the top-level model and provider, and reads
 * models_cache.json only for the openai or an unset provider with no catalog file configured. The
 * current model goes first, then the cached models that pass offered, then the names seen on the
 * menu. check_codex_pair runs the same listing again to look for one pair. Nothing is kept between
 * calls, and text that does not parse fails the whole listing.
 */
#include "daemon/agents/codex/models.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <toml++/toml.h>

#include "core/utf8.hpp"

namespace corvanel::daemon {

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

constexpr std::string_view kBadSettings = "invalid Codex model settings";
constexpr std::string_view kBadCache = "invalid Codex model cache";
constexpr std::array<std::string_view, 7> kCacheEfforts = {"low", "medium", "high", "xhigh", "max", "ultra", "persistent"};

// An unset field falls back to the top-level one in list_codex_models, each on its own: a profile
// that sets only the model keeps the top-level provider.
struct Profile {
  std::optional<std::string> model;
  std::optional<std::string> model_provider;
};

// Unset means the key is not in the file. Of model_catalog_json only the presence counts, not the
// path it holds: once set, the models cache is not read.
struct CodexConfig {
  std::optional<std::string> model;
  std::optional<std::string> model_provider;
  std::optional<std::string> model_catalog_json;
  std::optional<std::string> forced_login_method;
  std::optional<std::string> profile;
  std::map<std::string, Profile> profiles;
};

// A text member, absent when missing; a member of another kind fails.
bool read_text(const toml::table& table, std::string_view key, std::optional<std::string>& into) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return true;
  auto text = node->value<std::string>();
  if (!node->is_string() || !text) return false;
  into = std::move(*text);
  return true;
}

// A failure can leave `profile` half filled; read_config then returns an error and drops the whole
// config, so the half is not used.
bool read_codex_profile(const toml::node& node, Profile& profile) {
  const toml::table* table = node.as_table();
  return table != nullptr && read_text(*table, "model", profile.model) &&
         read_text(*table, "model_provider", profile.model_provider);
}

Result<CodexConfig> read_config(const fs::path& path) {
  auto text = read_model_settings_file(path, kCodexConfigLimit);
  if (!text) return std::move(text).error();
  CodexConfig config;
  // No text is not an error: with every member unset, the provider counts as openai and the models
  // cache is still read.
  if (!*text) return config;
  std::string_view body = **text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  toml::table table;
  // toml++ reports bad syntax by throwing; it is turned into a Result here so that callers have
  // one way to see a failure.
  try {
    table = toml::parse(body);
  } catch (const toml::parse_error&) {
    return fail(std::string(kBadSettings));
  }
  bool ok = read_text(table, "model", config.model) && read_text(table, "model_provider", config.model_provider) &&
            read_text(table, "model_catalog_json", config.model_catalog_json) &&
            read_text(table, "forced_login_method", config.forced_login_method) &&
            read_text(table, "profile", config.profile);
  // Every profile is checked, not just the selected one: a number as the model of an unused
  // profile still fails the config. After a failure the loop runs on without reading more, and its
  // entries are dropped with the config.
  if (const toml::node* profiles = table.get("profiles"); ok && profiles != nullptr) {
    const toml::table* all = profiles->as_table();
    ok = all != nullptr;
    if (all != nullptr) {
      for (const auto& [name, node] : *all) {
        Profile profile;
        ok = ok && read_codex_profile(node, profile);
        config.profiles[std::string(name.str())] = std::move(profile);
      }
    }
  }
  if (!ok) return fail(std::string(kBadSettings));
  return config;
}

// Three states, because a missing flag must not count as a no: offered hides a model whose
// `enabled` is no and keeps one that does not mention it.
enum class YesNo { absent, yes, no };

// A yes/no member; another kind makes the item unreadable.
bool read_flag(const json::object& item, std::string_view key, YesNo& into) {
  const json::value* value = item.if_contains(key);
  if (value == nullptr) return true;
  if (!value->is_bool()) return false;
  into = value->as_bool() ? YesNo::yes : YesNo::no;
  return true;
}

bool read_optional_text(const json::object& item, std::string_view key, std::optional<std::string>& into) {
  const json::value* value = item.if_contains(key);
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  into = std::string(value->as_string());
  return true;
}

// One model of the cache. Unset efforts mean the item has no supported_reasoning_levels at all; an
// empty list means it has one that names no usable word.
struct CachedModel {
  std::string slug;
  std::optional<std::string> display_name;
  std::optional<std::string> visibility;
  YesNo supported_in_api = YesNo::absent;
  std::optional<std::vector<std::string>> efforts;  // the words the list names, Codex's order
  YesNo disabled = YesNo::absent, enabled = YesNo::absent, available = YesNo::absent, show_in_picker = YesNo::absent;
};

// The words of supported_reasoning_levels; an item of another kind names none.
bool read_levels(const json::value& levels, std::vector<std::string>& efforts) {
  if (!levels.is_array()) return false;
  std::vector<std::string> named;
  for (const json::value& level : levels.as_array()) {
    if (level.is_string()) {
      named.emplace_back(level.as_string());
      continue;
    }
    if (!level.is_object()) continue;
    const json::object& object = level.as_object();
    std::optional<std::string> effort;
    YesNo disabled = YesNo::absent, enabled = YesNo::absent, available = YesNo::absent;
    // Stricter than for items of other kinds: an object without an effort, or with a flag that is
    // not a bool, makes the whole model unreadable, while a bare number in the list is only passed
    // over.
    if (!read_optional_text(object, "effort", effort) || !read_flag(object, "disabled", disabled) ||
        !read_flag(object, "enabled", enabled) || !read_flag(object, "available", available) || !effort)
      return false;
    if (disabled == YesNo::yes || enabled == YesNo::no || available == YesNo::no) continue;
    named.push_back(std::move(*effort));
  }
  // Walking kCacheEfforts instead of `named` sorts the words, drops duplicates and leaves out
  // unknown ones: high, low, high, turbo gives low, high.
  std::vector<std::string> ordered;
  for (std::string_view word : kCacheEfforts)
    if (std::find(named.begin(), named.end(), word) != named.end()) ordered.emplace_back(word);
  efforts = std::move(ordered);
  return true;
}

// Nothing for an item without a text slug or with a known member of the wrong kind; read_cache
// then leaves out that item alone.
std::optional<CachedModel> read_cached_model(const json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::object& item = value.as_object();
  CachedModel model;
  const json::value* slug = item.if_contains("slug");
  if (slug == nullptr || !slug->is_string()) return std::nullopt;
  model.slug = std::string(slug->as_string());
  if (!read_optional_text(item, "display_name", model.display_name) ||
      !read_optional_text(item, "visibility", model.visibility) ||
      !read_flag(item, "supported_in_api", model.supported_in_api) || !read_flag(item, "disabled", model.disabled) ||
      !read_flag(item, "enabled", model.enabled) || !read_flag(item, "available", model.available) ||
      !read_flag(item, "show_in_picker", model.show_in_picker))
    return std::nullopt;
  if (const json::value* levels = item.if_contains("supported_reasoning_levels"); levels != nullptr) {
    std::vector<std::string> efforts;
    if (!read_levels(*levels, efforts)) return std::nullopt;
    model.efforts = std::move(efforts);
  }
  return model;
}

// Fails when the file cannot be read, is not valid JSON or has no `models` array; a single bad
// item does not cost the others their place.
Result<std::vector<CachedModel>> read_cache(const fs::path& path) {
  auto text = read_model_settings_file(path, kCodexCacheLimit);
  if (!text) return std::move(text).error();
  std::vector<CachedModel> models;
  if (!*text) return models;
  boost::system::error_code bad;
  json::value cache = json::parse(**text, bad);
  if (bad || !cache.is_object()) return fail(std::string(kBadCache));
  const json::value* list = cache.as_object().if_contains("models");
  if (list == nullptr || !list->is_array()) return fail(std::string(kBadCache));
  for (const json::value& item : list->as_array())
    if (auto model = read_cached_model(item)) models.push_back(std::move(*model));
  return models;
}

// The visibility must be exactly "list", so a model without one is hidden. The flags work the
// other way round and hide a model only when they say so outright. supported_in_api matters only
// when the config forces the api login.
bool offered(const CachedModel& model, const CodexConfig& config) {
  if (model.visibility != "list") return false;
  if (model.disabled == YesNo::yes || model.enabled == YesNo::no || model.available == YesNo::no ||
      model.show_in_picker == YesNo::no)
    return false;
  return !(config.forced_login_method == "api" && model.supported_in_api == YesNo::no);
}

}  // namespace

Result<ModelCatalog> list_codex_models(const AgentDataPaths& paths, const std::vector<std::string>& seen) {
  auto config = read_config(paths.codex / "config.toml");
  if (!config) return std::move(config).error();
  const Profile* profile = nullptr;
  // A selected profile that has no entry is not an error: `profile` stays null and the top-level
  // values apply.
  if (config->profile) {
    auto found = config->profiles.find(*config->profile);
    if (found != config->profiles.end()) profile = &found->second;
  }
  std::optional<std::string> current = profile && profile->model ? profile->model : config->model;
  std::optional<std::string> provider =
      profile && profile->model_provider ? profile->model_provider : config->model_provider;
  std::vector<CachedModel> cached;
  // With another provider, or a catalog file of the user's own, the cache is left unread; the list
  // then holds only the current model and the `seen` names.
  if ((!provider || *provider == "openai") && !config->model_catalog_json) {
    auto read = read_cache(paths.codex / "models_cache.json");
    if (!read) return std::move(read).error();
    cached = std::move(*read);
  }
  ModelCatalog catalog;
  if (current) {
    auto is_current = [&](const CachedModel& m) { return m.slug == *current; };
    // A cached current model moves to the front and the others keep their order: a, b, c with b
    // current becomes b, a, c. It must still pass offered below. One the cache lacks is listed at
    // once under its own id, without efforts.
    if (std::any_of(cached.begin(), cached.end(), is_current))
      std::stable_partition(cached.begin(), cached.end(), is_current);
    else
      push_model_choice(catalog, *current, *current, std::nullopt);
  }
  for (CachedModel& model : cached) {
    // Counts the entries accepted so far, not the cached items, so hidden models do not use up the
    // limit.
    if (catalog.size() >= kModelCatalogLimit) break;
    if (!offered(model, *config)) continue;
    push_model_choice(catalog, model.slug, model.display_name.value_or(""), std::move(model.efforts));
  }
  // Each takes its effort on a menu of its own, which lists nothing here.
  for (const std::string& name : seen) push_model_choice(catalog, codex_model_id(name), name, std::nullopt);
  return catalog;
}

std::vector<std::string> codex_menu_models(const Question& question) {
  std::vector<std::string> names;
  for (const Choice& choice : question.choices) {
    // The name is the first line of the label, and without a line break the whole label. "GPT-6.1
    // Terra (current)" followed by a description gives "GPT-6.1 Terra"; the 10 below is the length
    // of " (current)".
    std::string_view name = utf8::trim(std::string_view(choice.label).substr(0, choice.label.find('\n')));
    if (name.ends_with(" (current)")) name = utf8::trim(name.substr(0, name.size() - 10));
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  return names;
}

std::string codex_model_id(std::string_view name) {
  std::string id;
  // Each inner space becomes its own hyphen, so two in a row give two. Bytes other than A to Z and
  // the space pass unchanged, which leaves multi-byte characters whole.
  for (char c : utf8::trim(name)) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ') c = '-';
    id += c;
  }
  return id;
}

Result<void> check_codex_pair(const AgentDataPaths& paths, std::string_view model, std::string_view effort) {
  // Called without `seen`: those names carry no efforts and could not match anyway.
  auto catalog = list_codex_models(paths);
  if (!catalog) return std::move(catalog).error();
  for (const ModelChoice& entry : *catalog) {
    // An entry without efforts confirms nothing, so a current model that the cache lacks does not
    // pass, whatever the effort.
    if (entry.id != model || !entry.efforts) continue;
    if (std::find(entry.efforts->begin(), entry.efforts->end(), effort) != entry.efforts->end()) return {};
  }
  return fail("Codex has not listed this model and reasoning effort together");
}

// The views returned point to string literals, not to the local `lower`, so they stay valid after
// the return. Only the start of the line is compared and the model is tried first: "Select Model
// and Effort" is "model".
std::optional<std::string_view> codex_menu_kind(std::string_view line) {
  std::string lower(utf8::trim(line));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view text = lower;
  if (text.starts_with("select model") || text.starts_with("choose model")) return "model";
  if (text.starts_with("select reasoning") || text.starts_with("choose reasoning") || text.starts_with("select effort"))
    return "effort";
  return std::nullopt;
}

}  // namespace corvanel::daemon
