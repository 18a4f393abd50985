#include "daemon/agents/model_choices.hpp"

#include <algorithm>
#include <iterator>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "daemon/agents/bounded_read.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;

bool is_id_byte(char c) { return ascii::is_alnum(c) || std::string_view("-./:[]_").find(c) != std::string_view::npos; }

bool is_model_id(std::string_view id) {
  return !id.empty() && id.size() <= 160 && ascii::is_alnum(id.front()) && std::all_of(id.begin(), id.end(), is_id_byte);
}
}  // namespace

bool is_safe_model_text(std::string_view text) {
  if (text.empty() || text.size() > 160) return false;
  for (std::size_t at = 0; at < text.size();) {
    utf8::CodePoint point = utf8::next(text, at);
    if (utf8::is_control(point.value)) return false;
    at += point.length;
  }
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii::to_lower);
  if (lower.starts_with("/") || lower.starts_with("arn:")) return false;
  // Paths, credentials, and the published prefixes of vendor API keys, code
  // hosting access tokens (classic and fine-grained) and chat bot tokens.
  static constexpr std::string_view kUnsafe[] = {
      ":/",         "~/",       " /",       "/users/",   "/home/",        "/private/", "/etc/",
      "/tmp/",      "../",      "\\",       "@",         "authorization", "bearer ",   "password",
      "api_key",    "apikey=",  "token=",   "account:",  "account=",      "username:", "sk-",
      "ghp_",       "github_pat_", "xoxb-"};
  return std::none_of(std::begin(kUnsafe), std::end(kUnsafe),
                      [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

void push_model_choice(ModelCatalog& catalog, std::string_view id, std::string_view label,
                       std::optional<std::vector<std::string>> efforts) {
  if (catalog.size() >= kModelCatalogLimit || !is_model_id(id) || !is_safe_model_text(id)) return;
  if (std::any_of(catalog.begin(), catalog.end(), [&](const ModelChoice& entry) { return entry.id == id; })) return;
  std::string_view name = utf8::trim(label);
  if (!is_safe_model_text(name)) name = id;
  catalog.push_back(ModelChoice{.id = std::string(id), .name = std::string(name), .efforts = std::move(efforts)});
}

Result<std::optional<std::string>> read_model_settings_file(const std::filesystem::path& path, std::size_t limit) {
  OpenedFile opened = open_regular_file(path, false);
  if (opened.failure == OpenFailure::missing) return std::optional<std::string>();
  Error unreadable(std::string{kModelSettingsUnreadable});
  if (opened.failure != OpenFailure::none || static_cast<std::uint64_t>(opened.size) > limit) return unreadable;
  // One byte past the limit tells a file that grew since it was looked at.
  auto text = read_up_to(opened.fd.get(), limit + 1);
  if (!text || text->size() > limit || !utf8::is_valid(*text)) return unreadable;
  return std::optional<std::string>(std::move(*text));
}

const std::vector<std::string>& default_efforts(std::string_view agent) {
  static const std::vector<std::string> codex = {"low", "medium", "high", "xhigh"};
  static const std::vector<std::string> others = {"low", "medium", "high", "xhigh", "max"};
  return agent == "codex" ? codex : others;
}

json::value serialize_model_choice(const ModelChoice& choice) {
  json::object entry;
  if (choice.efforts) entry["efforts"] = json::array(choice.efforts->begin(), choice.efforts->end());
  entry["id"] = choice.id;
  entry["name"] = choice.name;
  return entry;
}

bool starts_with_select_model(std::string_view line) {
  constexpr std::string_view kTitle = "select model";
  return line.size() >= kTitle.size() && std::equal(kTitle.begin(), kTitle.end(), line.begin(), [](char a, char b) {
           return a == ascii::to_lower(b);
         });
}

}  // namespace corvanel::daemon
