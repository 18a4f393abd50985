// The model catalogues from fixture settings files written into a folder of
// the test's own: Claude Code's user, project and managed files, the entry
// rules and safety test, the bounded read, the `models` answer (a golden
// copy beside this test) and the check of a chosen model and effort.
#include "daemon/agents/model_choices.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <fstream>
#include <sstream>

#include "daemon/agents/claude/models.hpp"
#include "daemon/agents/model_catalog.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanel::daemon {
namespace {

using corvanel::testing::TempFolder;

// Makes the parent folders as needed and replaces an existing file, so a test can call it again to
// change settings halfway. Binary mode keeps the bytes exact, which the size and UTF-8 cases rely
// on.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a missing golden copy shows up as a
// failed comparison.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A set of settings places inside one temporary folder: config for the user, etc-claude-code for
// managed files and work/app as the project. The catalogue calls are given these places, so two
// objects never see each other's files.
class Settings {
 public:
  Settings() {
    places_.paths.claude = folder_.path() / "config";
    places_.managed = folder_.path() / "etc-claude-code";
    places_.working_folder = folder_.path() / "work" / "app";
    // The working folder exists from the start, while the other folders appear only when a file is
    // written, so a fresh object stands for a machine without settings.
    std::filesystem::create_directories(places_.working_folder);
  }
  void user(std::string_view text) { write_file(places_.paths.claude / "settings.json", text); }
  void managed(std::string_view text) { write_file(places_.managed / "managed-settings.json", text); }
  void drop_in(std::string_view name, std::string_view text) {
    write_file(places_.managed / "managed-settings.d" / name, text);
  }
  void project(std::string_view name, std::string_view text) {
    write_file(places_.working_folder / ".claude" / name, text);
  }
  const ModelSettingsPlaces& places() const { return places_; }
  std::filesystem::path root() const { return folder_.path(); }

 private:
  TempFolder folder_;
  ModelSettingsPlaces places_;
};

// "id|name|efforts": "-" for no list of its own, words joined with ",".
std::vector<std::string> rows(const ModelCatalog& catalog) {
  std::vector<std::string> out;
  for (const ModelChoice& choice : catalog) {
    // "-" and an empty last field are different results: "-" means the choice has no effort list
    // of its own, and nothing after the last bar means a list with no words, so no effort can be
    // chosen. "claude-haiku-4-5|Haiku 4.5|" is such a row.
    std::string efforts = "-";
    if (choice.efforts) {
      efforts.clear();
      for (const std::string& word : *choice.efforts) efforts += (efforts.empty() ? "" : ",") + word;
    }
    out.push_back(choice.id + "|" + choice.name + "|" + efforts);
  }
  return out;
}

using Rows = std::vector<std::string>;
// The rows given when no file sets anything, in their fixed order. Many cases expect these with
// one row replaced, moved or missing.
const Rows kFamilies = {"opus|Opus|-", "fable|Fable|-", "sonnet|Sonnet|-", "haiku|Haiku|-"};
const std::string kAll = "low,medium,high,xhigh,max";

// Each row writes one user settings file and lists the choices. Pinned models, environment models
// and picker entries come before the families they leave over. Allow and deny lists then remove
// rows: a concrete id in the allow list narrows its family, so "opus" with "claude-opus-4-8" drops
// both the seen 4.7 and the bare opus row. Denying sonnet[1m] leaves plain sonnet in place.
TEST(ClaudeCatalog, FromUserSettings) {
  struct Case {
    std::string name;
    std::string user;
    // Model ids seen in use. One of a known family takes that family's place, an unknown one is
    // ignored, and none is used when the settings name another base URL or override models.
    std::vector<std::string> seen;
    Rows rows;
  };
  // Some rows need a closer look. CLAUDE_CODE_USE_BEDROCK set to "0" counts as off, so the seen id
  // is still used. With exact matching the dated form of an allowed id passes but its -beta form
  // does not. In the picker "default" gives no row, and "fast" takes the empty effort list of the
  // model it behaves as. A ceiling of high cuts the five words to low,medium,high, and haiku's own
  // ceiling cuts it to low; an unknown ceiling leaves no words. An unsuitable label falls back to
  // the model's name, while an unsuitable id loses its row.
  std::vector<Case> cases = {
      {"no files", "", {}, kFamilies},
      {"seen id stands for its family", "", {"claude-opus-4-8", "made-up-model"},
       {"claude-opus-4-8|Opus 4.8|-", "fable|Fable|-", "sonnet|Sonnet|-", "haiku|Haiku|-"}},
      {"another provider", R"({"env":{"ANTHROPIC_BASE_URL":"https://proxy.example"}})", {"claude-opus-4-8"}, kFamilies},
      {"bedrock off", R"({"env":{"CLAUDE_CODE_USE_BEDROCK":"0"}})", {"claude-haiku-4-5"},
       {"claude-haiku-4-5|Haiku 4.5|", "opus|Opus|-", "fable|Fable|-", "sonnet|Sonnet|-"}},
      {"overrides", R"({"modelOverrides":{"claude-opus-4-7":"arn-of-mine"}})", {"claude-opus-4-8"}, kFamilies},
      {"family pinned to 4.6", R"({"env":{"ANTHROPIC_DEFAULT_OPUS_MODEL":"claude-opus-4-6"}})", {},
       {"opus|Opus 4.6|" + kAll, "fable|Fable|-", "sonnet|Sonnet|-", "haiku|Haiku|-"}},
      {"family pinned to the seen id", R"({"env":{"ANTHROPIC_DEFAULT_OPUS_MODEL":"claude-opus-4-8"}})",
       {"claude-opus-4-8"}, {"claude-opus-4-8|Opus 4.8|-", "fable|Fable|-", "sonnet|Sonnet|-", "haiku|Haiku|-"}},
      {"pinned and environment models",
       R"({"model":"claude-sonnet-5","env":{"ANTHROPIC_MODEL":"claude-opus-5","ANTHROPIC_CUSTOM_MODEL_OPTION":"my-gateway-model",)"
       R"("ANTHROPIC_CUSTOM_MODEL_OPTION_NAME":"Gateway"}})",
       {}, {"claude-sonnet-5|Sonnet 5|-", "claude-opus-5|Opus 5|-", "my-gateway-model|Gateway|-", "opus|Opus|-",
            "fable|Fable|-", "sonnet|Sonnet|-", "haiku|Haiku|-"}},
      {"1M picker rows",
       R"j({"modelPicker":{"options":[{"model":"sonnet[1m]"},{"model":"opus[1m]","label":"Opus (1M context)"},)j"
       R"({"model":"best"},{"model":"default"},{"model":"fast","behavesAs":"claude-haiku-4-5"}]}})",
       {}, {"sonnet[1m]|Sonnet \u00B7 1M|-", "opus[1m]|Opus (1M context)|-", "best|Opus|-", "fast|fast|",
            "fable|Fable|-", "sonnet|Sonnet|-", "haiku|Haiku|-"}},
      {"replaced with nothing", R"({"modelPicker":{"options":[],"replaceBuiltInOptions":true}})", {}, {}},
      {"allow the opus family", R"({"availableModels":["opus"]})", {"claude-opus-4-8", "claude-sonnet-4-6"},
       {"claude-opus-4-8|Opus 4.8|-", "opus|Opus|-"}},
      {"allow one opus model", R"({"availableModels":["opus","claude-opus-4-8"]})", {"claude-opus-4-7"},
       {"claude-opus-4-8|Opus 4.8|-"}},
      {"alias resolving into the allowed model",
       R"({"availableModels":["opus","claude-opus-4-8"],"env":{"ANTHROPIC_DEFAULT_OPUS_MODEL":"claude-opus-4-8-20260301"}})",
       {}, {"opus|claude-opus-4-8-20260301|-", "claude-opus-4-8|Opus 4.8|-"}},
      {"exact matching",
       R"({"availableModels":["claude-opus-4-8"],"availableModelsMatch":"exact","model":"claude-opus-4-8-20260301",)"
       R"("env":{"ANTHROPIC_MODEL":"claude-opus-4-8-beta"}})",
       {}, {"claude-opus-4-8-20260301|claude-opus-4-8-20260301|-", "claude-opus-4-8|Opus 4.8|-"}},
      {"deny a concrete model", R"({"deniedModels":["claude-opus-4-8"]})", {"claude-opus-4-8"},
       {"fable|Fable|-", "sonnet|Sonnet|-", "haiku|Haiku|-"}},
      {"deny a family", R"({"deniedModels":["opus"]})", {"claude-opus-4-7"},
       {"fable|Fable|-", "sonnet|Sonnet|-", "haiku|Haiku|-"}},
      {"deny only the 1M variant", R"({"deniedModels":["sonnet[1m]"],"modelPicker":{"options":[{"model":"sonnet[1m]"}]}})",
       {}, kFamilies},
      {"empty allow list", R"({"availableModels":[]})", {}, {}},
      {"effort ceiling", R"({"maxEffortLevel":"high","modelSettings":{"haiku":{"maxEffortLevel":"low"}}})",
       {"claude-sonnet-4-6"},
       {"claude-sonnet-4-6|Sonnet 4.6|low,medium,high", "opus|Opus|low,medium,high", "fable|Fable|low,medium,high",
        "haiku|Haiku|low"}},
      {"unknown effort word", R"({"maxEffortLevel":"turbo"})", {},
       {"opus|Opus|", "fable|Fable|", "sonnet|Sonnet|", "haiku|Haiku|"}},
      {"unsafe labels", R"({"modelPicker":{"options":[{"model":"sonnet","label":"ask ops@example.com"},)"
       R"({"model":"claude-x","label":"  Team model  "},{"model":"../etc/passwd"},{"model":"-dash"}]}})",
       {}, {"sonnet|Sonnet|-", "claude-x|Team model|-", "opus|Opus|-", "fable|Fable|-", "haiku|Haiku|-"}},
  };
  for (const Case& c : cases) {
    Settings settings;
    // An empty text means no file at all, which differs from an empty file.
    if (!c.user.empty()) settings.user(c.user);
    auto catalog = list_model_choices(settings.places(), "claude", c.seen);
    ASSERT_TRUE(catalog) << c.name << ": " << catalog.error().message;
    EXPECT_EQ(rows(*catalog), c.rows) << c.name;
  }
}

TEST(ClaudeCatalog, EverySettingsFileCounts) {
  Settings settings;
  // Both files pin a model and both pins are listed, the managed one first. The environment value
  // is one setting, so there the managed file wins and the row reads Sonnet 5.
  settings.user(R"({"model":"claude-opus-4-7","env":{"ANTHROPIC_DEFAULT_SONNET_MODEL":"claude-sonnet-4-6"}})");
  settings.managed(R"({"model":"claude-opus-5","env":{"ANTHROPIC_DEFAULT_SONNET_MODEL":"claude-sonnet-5"}})");
  // A managed drop-in and a project file may each deny or cap models.
  settings.drop_in("10-deny.json", R"({"deniedModels":["haiku"]})");
  // Not a .json name, so it is passed over. Read as settings, its broken text would end the call
  // with an error.
  settings.drop_in("notes.txt", "{not json");
  // The ceiling is tied to one id: claude-opus-4-7 gets low,medium while the opus family row keeps
  // no list of its own.
  settings.project("settings.local.json", R"({"modelSettings":{"claude-opus-4-7":{"maxEffortLevel":"medium"}}})");
  // Lies one level above the working folder, so the missing fable row shows that parent folders
  // are searched as well.
  write_file(settings.root() / "work" / ".claude" / "settings.json", R"({"deniedModels":["fable"]})");
  auto catalog = list_model_choices(settings.places(), "claude", {});
  ASSERT_TRUE(catalog) << catalog.error().message;
  EXPECT_EQ(rows(*catalog), (Rows{"claude-opus-5|Opus 5|-", "claude-opus-4-7|Opus 4.7|low,medium", "opus|Opus|-",
                                  "sonnet|Sonnet 5|-"}));

  // The managed picker wins over the user's, and replaces everything.
  settings.user(R"({"modelPicker":{"options":[{"model":"haiku"}]}})");
  // The user file was just rewritten, but the managed files from above are still there.
  // replaceBuiltInOptions removes the families and also the managed pin of claude-opus-5, which
  // leaves the single picker row.
  settings.drop_in("20-picker.json", R"({"modelPicker":{"options":[{"model":"opus","label":"Ops"}],"replaceBuiltInOptions":true}})");
  catalog = list_model_choices(settings.places(), "claude", {});
  ASSERT_TRUE(catalog);
  EXPECT_EQ(rows(*catalog), (Rows{"opus|Ops|-"}));

  // An allow list in the project's own file narrows the user's pins too.
  Settings narrowed;
  narrowed.user(R"({"model":"claude-opus-4-8","availableModels":["opus","sonnet"]})");
  // A model must pass every allow list: opus passes the user's but not the project's, so the
  // pinned claude-opus-4-8 goes too and sonnet alone remains.
  narrowed.project("settings.json", R"({"availableModels":["sonnet"]})");
  catalog = list_model_choices(narrowed.places(), "claude", {});
  ASSERT_TRUE(catalog);
  EXPECT_EQ(rows(*catalog), (Rows{"sonnet|Sonnet|-"}));

  auto files = claude_settings_files(settings.places());
  ASSERT_TRUE(files);
  // The list runs from the strongest file to the weakest. Among the drop-ins the later name comes
  // first, so 20-picker.json stands before 10-deny.json, and the user's file is last.
  EXPECT_EQ(files->front(), settings.places().managed / "managed-settings.d" / "20-picker.json");
  EXPECT_EQ(files->back(), settings.places().paths.claude / "settings.json");
}

TEST(ClaudeCatalog, TheNinetySeventhEntryIsLeftOut) {
  std::string options;
  // Builds entries m1 to m100, four more than fit. The families would follow them, so they are cut
  // off too.
  for (int i = 1; i <= 100; ++i) options += std::string(i > 1 ? "," : "") + R"({"model":"m)" + std::to_string(i) + R"("})";
  Settings settings;
  settings.user(R"({"modelPicker":{"options":[)" + options + R"(]}})");
  auto catalog = list_model_choices(settings.places(), "claude", {});
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->size(), kModelCatalogLimit);
  EXPECT_EQ(catalog->back().id, "m96");
}

TEST(ClaudeCatalog, BrokenFilesEndTheCall) {
  // An array of 513 entries, more than an allow or deny list may hold.
  std::string many = "[";
  for (int i = 0; i < 513; ++i) many += std::string(i ? "," : "") + "\"m\"";
  many += "]";
  struct Case {
    std::string name;
    std::string user;
    std::string managed;
    std::string error;
  };
  // One bad file ends the whole call instead of being skipped, even if the other file is fine: in
  // the "managed too big" row the user's settings are valid. Skipping would lose deny lists
  // without notice. Text that cannot be read and text that reads but makes no sense give different
  // messages.
  std::vector<Case> cases = {
      {"not json", "{\"model\":", "", "invalid Claude Code model settings"},
      {"wrong kind", R"({"availableModels":"opus"})", "", "invalid Claude Code model settings"},
      {"too many denied", "", R"({"deniedModels":)" + many + "}", "Claude Code model catalog is too large"},
      {"too many allowed", R"({"availableModels":)" + many + "}", "", "Claude Code model catalog is too large"},
      {"managed too big", R"({"model":"opus"})", std::string(kClaudeSettingsLimit + 1, ' '),
       "could not read local model settings"},
      {"not utf-8", "{\"model\":\"\xff\"}", "", "could not read local model settings"},
  };
  for (const Case& c : cases) {
    Settings settings;
    if (!c.user.empty()) settings.user(c.user);
    if (!c.managed.empty()) settings.managed(c.managed);
    auto catalog = list_model_choices(settings.places(), "claude", {});
    // Must stop here on an unexpected success, since there would be no error to read below.
    ASSERT_FALSE(catalog) << c.name;
    EXPECT_EQ(catalog.error().message, c.error) << c.name;
  }
  Settings exact;
  std::string padded = R"({"model":"opus"})";
  // Exactly at the limit, where one byte more fails above. The padding is spaces, which JSON
  // allows after the value.
  padded.resize(kClaudeSettingsLimit, ' ');
  exact.managed(padded);
  EXPECT_TRUE(list_model_choices(exact.places(), "claude", {}));
}

TEST(ModelEntries, SafetyTest) {
  for (std::string_view text : {"Opus 4.8", "claude-opus-4-8[1m]", "us.anthropic.claude:0", "Gateway (fast)"}) {
    EXPECT_TRUE(is_safe_model_text(text)) << text;
  }
  // Refuses text that looks like a path, an address, an account or a credential, and text with
  // control characters, among them U+0085 and DEL. Letter case does not matter, as "ARN:aws:x" and
  // "SK-abc" show. A slash counts at the start or after a space, yet "us.anthropic.claude:0" above
  // passes with its colon.
  for (std::string_view text : {"", "/opt/model", "ARN:aws:x", "http://x", "~/m", "a /b", "C:\\m", "x/Users/y",
                                "x/home/y", "x/private/y", "x/etc/y", "x/tmp/y", "../x", "me@host", "Authorization x",
                                "Bearer abc", "my password", "API_KEY", "apikey=1", "token=1", "account:me",
                                "account=me", "username:me", "SK-abc", "ghp_abc", "github_pat_abc", "xoxb-1", "a\tb",
                                "a\u0085b", "a\x7f"}) {
    EXPECT_FALSE(is_safe_model_text(text)) << text;
  }
  // The length limit is inclusive: 160 characters pass and 161 do not.
  EXPECT_TRUE(is_safe_model_text(std::string(160, 'a')));
  EXPECT_FALSE(is_safe_model_text(std::string(161, 'a')));
}

// An unsuitable id adds nothing, while an unsuitable or empty label only costs the label and the
// id serves as the name. So "note /home/me" still gives a row called "team".
TEST(ModelEntries, Appending) {
  ModelCatalog catalog;
  push_model_choice(catalog, "claude-opus-4-8", " Opus 4.8 ", std::nullopt);
  // The id is already there, so the first entry stays and this label is ignored.
  push_model_choice(catalog, "claude-opus-4-8", "Other", std::nullopt);
  // The empty effort list must survive as an empty list and not turn into "no list", because the
  // two mean different things to the picker.
  push_model_choice(catalog, "team", "note /home/me", std::vector<std::string>{});
  for (std::string_view id : {"arn:aws:bedrock", "a/../b", "[1m]", "-x", "a b", "", "x@y"}) {
    push_model_choice(catalog, id, "label", std::nullopt);
  }
  push_model_choice(catalog, std::string(161, 'a'), "", std::nullopt);
  push_model_choice(catalog, std::string(160, 'a'), "", std::nullopt);
  // What is left is claude-opus-4-8, team and the id of 160 characters.
  ASSERT_EQ(catalog.size(), 3u);
  EXPECT_EQ(catalog[0], (ModelChoice{.id = "claude-opus-4-8", .name = "Opus 4.8", .efforts = std::nullopt}));
  EXPECT_EQ(catalog[1], (ModelChoice{.id = "team", .name = "team", .efforts = std::vector<std::string>{}}));
  EXPECT_EQ(catalog[2].name, std::string(160, 'a'));
  // Fills the catalogue with copies up to its limit, so the next push has a new and valid id and
  // can only be refused for lack of room.
  catalog.resize(kModelCatalogLimit, catalog[0]);
  push_model_choice(catalog, "one-more", "", std::nullopt);
  EXPECT_EQ(catalog.size(), kModelCatalogLimit);
}

TEST(ModelEntries, BoundedRead) {
  TempFolder folder;
  std::filesystem::path file = folder.path() / "settings.json";
  write_file(file, "abcd");
  // The limit is inclusive: 4 bytes fit into 4, and a limit of 3 is an error rather than a
  // shortened text.
  EXPECT_EQ(read_model_settings_file(file, 4).value(), "abcd");
  EXPECT_EQ(read_model_settings_file(file, 3).error().message, kModelSettingsUnreadable);
  // A missing file is a success without text, since any settings file may be absent. A link to
  // nothing counts as missing too, but a folder in the file's place is an error.
  EXPECT_EQ(read_model_settings_file(folder.path() / "none.json", 4).value(), std::nullopt);
  std::filesystem::create_symlink(folder.path() / "gone", folder.path() / "dangling.json");
  EXPECT_EQ(read_model_settings_file(folder.path() / "dangling.json", 4).value(), std::nullopt);
  std::filesystem::create_symlink(file, folder.path() / "link.json");
  EXPECT_EQ(read_model_settings_file(folder.path() / "link.json", 4).value(), "abcd");
  EXPECT_EQ(read_model_settings_file(folder.path(), 4).error().message, kModelSettingsUnreadable);
  // The first byte of a two-byte UTF-8 character without its second. At one byte it is well within
  // the limit, so only the check of the encoding can refuse it.
  write_file(file, "\xc3");
  EXPECT_EQ(read_model_settings_file(file, 4).error().message, kModelSettingsUnreadable);
}

TEST(ModelChoicesAnswer, Golden) {
  Settings settings;
  settings.user(R"({"modelPicker":{"options":[{"model":"opus[1m]"},{"model":"claude-opus-4-6","label":"Deep"},)"
                R"j({"model":"claude-haiku-4-5"},{"model":"sonnet"}]},"env":{"ANTHROPIC_DEFAULT_SONNET_MODEL_NAME":"Sonnet (team)"}})j");
  auto answer = model_choices_json(settings.places(), "claude", {"claude-sonnet-5-5"});
  ASSERT_TRUE(answer);
  // The serializer writes no line feed at the end, but the golden file has one.
  EXPECT_EQ(boost::json::serialize(*answer) + "\n", read_file(std::string(GOLDEN_DIR) + "/models-claude.json"));
  // An agent without a catalogue answers with an empty array, not with an error.
  EXPECT_EQ(boost::json::serialize(model_choices_json(settings.places(), "opencode", {}).value()), "[]");
  // Replaces the good settings with broken ones, to show that the catalogue's error reaches the
  // caller of the answer unchanged.
  settings.user("[");
  EXPECT_EQ(model_choices_json(settings.places(), "claude", {}).error().message, "invalid Claude Code model settings");
}

// A choice is checked against the list as it stands now, so a model or effort picked from an older
// list can be refused. An empty model stands for the agent's default and an empty effort for no
// choice of effort.
TEST(ModelChoicesAnswer, CheckingAChoice) {
  Settings settings;
  settings.user(R"({"modelPicker":{"options":[{"model":"claude-haiku-4-5"},{"model":"claude-opus-4-6"}]},)"
                R"("modelSettings":{"claude-opus-4-6":{"maxEffortLevel":"high"}}})");
  const std::string gone = "this reasoning effort is no longer available for the selected model";
  struct Case {
    std::string agent;
    std::string model;
    std::string effort;
    std::string error;  // empty: valid
  };
  // "max" passes for Claude's default model but not for Codex's. Haiku 4.5 has an empty effort
  // list, so it takes no effort word at all, and the ceiling of high lets claude-opus-4-6 have
  // "high" but not "max". OpenCode lists no models, so a named one is refused.
  std::vector<Case> cases = {
      {"codex", "", "max", gone},
      {"claude", "", "max", ""},
      {"claude", "", "", ""},
      {"claude", "", "turbo", gone},
      {"claude", "claude-haiku-4-5", "low", gone},
      {"claude", "claude-haiku-4-5", "", ""},
      {"claude", "claude-opus-4-6", "high", ""},
      {"claude", "claude-opus-4-6", "max", gone},
      {"claude", "sonnet", "max", ""},
      {"claude", "claude-opus-4-8", "", "this model is no longer listed; refresh the model picker"},
      {"opencode", "gpt", "", "this model is no longer listed; refresh the model picker"},
  };
  for (const Case& c : cases) {
    auto checked = check_model_choice(settings.places(), c.agent, c.model, c.effort, {});
    // Success is turned into an empty string so that one comparison covers both outcomes.
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.error) << c.agent << " " << c.model << " " << c.effort;
  }
}

// A prefix test that ignores letter case. The whole phrase must be there, so "select mode", one
// letter short, does not match.
TEST(ModelChoicesAnswer, SelectModelTitles) {
  EXPECT_TRUE(starts_with_select_model("Select Model"));
  EXPECT_TRUE(starts_with_select_model("SELECT MODEL and more"));
  EXPECT_FALSE(starts_with_select_model("Select a model"));
  EXPECT_FALSE(starts_with_select_model("select mode"));
}

}  // namespace
}  // namespace corvanel::daemon
