// Codex's model catalogue from config.toml and models_cache.json on a
// temporary Codex folder, the live-switch check, and the menu title test.
#include "daemon/agents/codex/models.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace fs = std::filesystem;
using Efforts = std::optional<std::vector<std::string>>;

// No effort list at all, which is distinct from an empty one. The tests expect it for models known
// by id alone, from config.toml or a menu, and for gpt-plain in the cache fixture;
// check_codex_pair refuses an effort for such a model.
const Efforts kNone = std::nullopt;

std::string fixture(const std::string& name) { return testing::read_file(fs::path(CODEX_FIXTURES) / name); }

// Gives a test its own Codex folder. A test writes config.toml, models_cache.json, both or
// neither, then calls list_codex_models or check_codex_pair. Both take just the paths, so a test
// may rewrite a file between calls and expect the next answer to follow it.
class CodexModels : public ::testing::Test {
 protected:
  // The folder has to exist before config() or cache() writes into it. Of the paths, codex is the
  // one set here.
  CodexModels() {
    paths.codex = home.root() / "codex";
    fs::create_directories(paths.codex);
  }
  void config(const std::string& text) { testing::write_file(paths.codex / "config.toml", text); }
  void cache(const std::string& text) { testing::write_file(paths.codex / "models_cache.json", text); }
  // Folds a failure into a single "error: ..." entry, so a table can hold expected ids and
  // expected failures in one vector type.
  std::vector<std::string> ids() {
    auto list = list_codex_models(paths);
    if (!list) return {"error: " + list.error().message};
    std::vector<std::string> out;
    for (const ModelChoice& m : *list) out.push_back(m.id);
    return out;
  }
  testing::TempHome home;
  AgentDataPaths paths;
};

// The ids the cache fixture yields when no config.toml reorders them. The fixture case for
// gpt-hidden expects this same list, so that model stays out even when it is configured.
const std::vector<std::string> kCacheOrder = {"gpt-5.1-codex", "gpt-5.1-codex-mini", "gpt-5.1", "gpt-plain"};

TEST_F(CodexModels, CacheAloneInItsOrder) {
  cache(fixture("models_cache.json"));
  auto list = list_codex_models(paths);
  ASSERT_TRUE(list) << list.error().message;
  // The last entry expects the id as its label and no effort list, not an empty one.
  ModelCatalog want = {
      {"gpt-5.1-codex", "GPT-5.1 Codex", std::vector<std::string>{"low", "medium", "high"}},
      {"gpt-5.1-codex-mini", "GPT-5.1 Codex Mini", std::vector<std::string>{"low", "high"}},
      {"gpt-5.1", "GPT-5.1", std::vector<std::string>{"medium"}},
      {"gpt-plain", "gpt-plain", kNone},
  };
  EXPECT_EQ(*list, want);
}

// What Codex's menu showed follows what its files list, by the id Codex
// itself writes for the name; a name already listed is not listed twice.
TEST_F(CodexModels, TheModelsItsMenuShowedFollowTheFiles) {
  // No cache is written here, so the configured model is the one entry that comes from the files,
  // with its id as label.
  config("model = \"gpt-6.1-terra\"\nmodel_provider = \"standin\"\n");
  // "GPT-6.1 Terra" turns into gpt-6.1-terra, which config.toml already supplied, so the earlier
  // entry and its plain label stay. The other two names are appended in the order given, each
  // keeping the shown name as label.
  auto list = list_codex_models(paths, {"GPT-6.3-Astra", "GPT-6.1 Terra", "gpt-5.1"});
  ASSERT_TRUE(list) << list.error().message;
  ModelCatalog want = {
      {"gpt-6.1-terra", "gpt-6.1-terra", kNone},
      {"gpt-6.3-astra", "GPT-6.3-Astra", kNone},
      {"gpt-5.1", "gpt-5.1", kNone},
  };
  EXPECT_EQ(*list, want);
  // Their efforts are on menus of their own: no pair is listed for them.
  EXPECT_FALSE(check_codex_pair(paths, "gpt-6.3-astra", "low"));
  // Letters go to lower case and the space becomes a hyphen.
  EXPECT_EQ(codex_model_id("GPT-6.1 Terra"), "gpt-6.1-terra");
}

// A configured model moves to the front without being repeated: gpt-5.1, third in the cache, comes
// first and the other three keep their order. One the cache lacks, such as o9, is put in front of
// all four.
TEST_F(CodexModels, ConfigurationCases) {
  struct Case {
    std::string name;
    std::string config;
    std::vector<std::string> want;
  };
  // With another provider or model_catalog_json set, the cache is left out: the list is the
  // configured model alone, or empty without one. A profile's model wins over the top-level one,
  // while a profile name that is not defined falls back to it. Values of the wrong type fail the
  // whole listing, even inside a profile that is not selected.
  const std::vector<Case> cases = {
      {"no config", "", kCacheOrder},
      {"configured third model first", "model = \"gpt-5.1\"\n",
       {"gpt-5.1", "gpt-5.1-codex", "gpt-5.1-codex-mini", "gpt-plain"}},
      {"configured model missing from the cache", "model = \"o9\"\n",
       {"o9", "gpt-5.1-codex", "gpt-5.1-codex-mini", "gpt-5.1", "gpt-plain"}},
      {"configured model filtered out", "model = \"gpt-hidden\"\n", kCacheOrder},
      {"profile with its own model", fixture("config_profile.toml"),
       {"gpt-5.1-codex-mini", "gpt-5.1-codex", "gpt-5.1", "gpt-plain"}},
      {"profile of another provider", "model = \"gpt-5.1\"\nprofile = \"local\"\n[profiles.local]\nmodel = \"llama3\"\nmodel_provider = \"ollama\"\n",
       {"llama3"}},
      {"another provider, no model", "model_provider = \"ollama\"\n", {}},
      {"a missing profile", "model = \"gpt-5.1\"\nprofile = \"nope\"\n",
       {"gpt-5.1", "gpt-5.1-codex", "gpt-5.1-codex-mini", "gpt-plain"}},
      {"catalog json set", "model_catalog_json = \"x.json\"\nmodel = \"m\"\n", {"m"}},
      {"api sign-in", "forced_login_method = \"api\"\n", {"gpt-5.1-codex", "gpt-5.1", "gpt-plain"}},
      {"byte order mark", "\xEF\xBB\xBFmodel = \"o9\"\n",
       {"o9", "gpt-5.1-codex", "gpt-5.1-codex-mini", "gpt-5.1", "gpt-plain"}},
      {"not TOML", "model = \n", {"error: invalid Codex model settings"}},
      {"a number for model", "model = 5\n", {"error: invalid Codex model settings"}},
      {"a profile that is no table", "profiles = 3\n", {"error: invalid Codex model settings"}},
      {"a number in a profile", "[profiles.p]\nmodel = 1\n", {"error: invalid Codex model settings"}},
  };
  cache(fixture("models_cache.json"));
  for (const Case& c : cases) {
    // Clears the previous case's file, so that an empty config means no config.toml at all.
    // Removing a file that is not there is no error, which the first round relies on.
    fs::remove(paths.codex / "config.toml");
    if (!c.config.empty()) config(c.config);
    EXPECT_EQ(ids(), c.want) << c.name;
  }
}

// Takes one folder through a chain of states. Each step builds on the files the step before left,
// so the order matters.
TEST_F(CodexModels, FileFailures) {
  EXPECT_EQ(ids(), std::vector<std::string>{}) << "both missing: an empty catalogue";
  config("model = \"o9\"\n");
  auto only = list_codex_models(paths);
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, (ModelCatalog{{"o9", "o9", kNone}}));
  // Valid JSON with a number in place of the list, and then text that is no JSON, give the same
  // cache error. config.toml still names o9, yet the broken cache is reported instead of a list
  // with o9 alone.
  cache("{\"models\": 3}");
  EXPECT_EQ(ids(), std::vector<std::string>{"error: invalid Codex model cache"});
  cache("not json");
  EXPECT_EQ(ids(), std::vector<std::string>{"error: invalid Codex model cache"});
  // The JSON is followed by the byte 0xff, which cannot occur in UTF-8. The expected message is
  // the one for reading, not the one for an invalid cache.
  cache(std::string("{\"models\":[]}\xff"));
  EXPECT_EQ(ids(), std::vector<std::string>{"error: could not read local model settings"});
  // The file has to go first, because a directory cannot be created under a name that a file
  // holds.
  fs::remove(paths.codex / "models_cache.json");
  fs::create_directory(paths.codex / "models_cache.json");
  EXPECT_EQ(ids(), std::vector<std::string>{"error: could not read local model settings"});
  // Removes the empty directory, so that the failures below can come from config.toml alone.
  fs::remove(paths.codex / "models_cache.json");
  // One byte over the limit. The content is a valid TOML comment, so the size is the sole reason
  // to refuse it.
  config(std::string(kCodexConfigLimit + 1, '#'));
  EXPECT_EQ(ids(), std::vector<std::string>{"error: could not read local model settings"});
  // Two bytes, then the limit less three, then the line end: exactly the limit. As it is one
  // comment, it sets no model and the list is empty.
  config("# " + std::string(kCodexConfigLimit - 3, 'x') + "\n");
  EXPECT_EQ(ids(), std::vector<std::string>{}) << "a file of the limit is read";
  fs::remove(paths.codex / "config.toml");
  fs::create_symlink(paths.codex / "nowhere", paths.codex / "config.toml");
  EXPECT_EQ(ids(), std::vector<std::string>{}) << "a dangling link reads as missing";
}

// Ids and labels from the files pass the safety test of shown texts.
TEST_F(CodexModels, UnsafeTextsStayOff) {
  // The slug with a path is dropped with its entry. For gpt-a just the label fails, so the id
  // stands in for it. The first gpt-b wins over the second, and its label is trimmed to "Spaced".
  cache(R"({"models":[{"slug":"../etc","visibility":"list"},{"slug":"gpt-a","display_name":"ask bob@example.com","visibility":"list"},
    {"slug":"gpt-b","display_name":" Spaced ","visibility":"list"},{"slug":"gpt-b","display_name":"again","visibility":"list"}]})");
  // A path as configured model fails the same test, so it does not head the list.
  config("model = \"/home/me/model\"\n");
  auto list = list_codex_models(paths);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(*list, (ModelCatalog{{"gpt-a", "gpt-a", kNone}, {"gpt-b", "Spaced", kNone}}));
}

TEST_F(CodexModels, AtMost96) {
  std::string models = "{\"models\":[";
  // Builds m0 to m119, with a comma before each entry but the first.
  for (int i = 0; i < 120; ++i) models += (i ? "," : "") + ("{\"slug\":\"m" + std::to_string(i) + "\",\"visibility\":\"list\"}");
  cache(models + "]}");
  config("model = \"m100\"\n");
  auto ids_now = ids();
  ASSERT_EQ(ids_now.size(), 96u);
  EXPECT_EQ(ids_now[0], "m100");
  EXPECT_EQ(ids_now[1], "m0");
  // The configured m100 takes one of the 96 places, which leaves 95 for the cache: m0 at index 1
  // up to m94 at index 95.
  EXPECT_EQ(ids_now[95], "m94");
}

TEST_F(CodexModels, PairCheck) {
  cache(fixture("models_cache.json"));
  config("model = \"o9\"\n");
  const std::string refused = "Codex has not listed this model and reasoning effort together";
  struct Case {
    std::string model, effort, want;
  };
  // An empty want means accepted. The effort must be in the model's own list: "high" is there for
  // gpt-5.1-codex, "xhigh" is not. o9 and gpt-plain have no list, gpt-hidden is filtered out, and
  // ids are compared with their case, so these are refused too.
  const std::vector<Case> cases = {
      {"gpt-5.1-codex", "high", ""},        {"gpt-5.1-codex", "xhigh", refused},
      {"gpt-5.1-codex-mini", "low", ""},    {"gpt-5.1", "max", refused},
      {"o9", "low", refused},               {"gpt-plain", "low", refused},
      {"gpt-hidden", "low", refused},       {"GPT-5.1-codex", "high", refused},
  };
  for (const Case& c : cases) {
    auto checked = check_codex_pair(paths, c.model, c.effort);
    EXPECT_EQ(checked ? "" : checked.error().message, c.want) << c.model << " " << c.effort;
  }
  // The unclosed array makes the settings unreadable. The pair was accepted above, so the settings
  // error has to come through instead of either answer about the pair.
  config("model = [");
  auto broken = check_codex_pair(paths, "gpt-5.1-codex", "high");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "invalid Codex model settings");
}

// Case and outer spaces do not matter, but the title must begin with a known phrase: "the select
// model" gives nothing. The verbs are not interchangeable either, since "select effort" is a title
// and "choose effort" is not.
TEST(CodexMenuKind, Lines) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"  SELECT MODEL  ", "model"},
      {"Select Model and Effort", "model"},
      {"choose model", "model"},
      {"Select reasoning level for gpt-5.1", "effort"},
      {"choose reasoning", "effort"},
      {"select effort", "effort"},
      {"choose effort", std::nullopt},
      {"the select model", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(codex_menu_kind(line), want) << line;
}

}  // namespace
}  // namespace corvanel::daemon
