// Claude Code settings: defaults for everything absent, no conversion of
// types, maps whose repeated members replace, positional forms.
#include <gtest/gtest.h>

#include "daemon/records/claude.hpp"
#include "daemon/records/json.hpp"
#include "daemon/records/tests/support.hpp"

namespace corvanel::records {
namespace {

using testing::error_of;

// Four texts must equal a default Claude: an empty object, one with only unknown keys, the empty
// positional form, and an env whose known variable is empty and whose other one is unknown.
TEST(ClaudeSettings, AbsentKeysReadAsDefaults) {
  for (const char* text : {"{}", R"({"hooks":{"Stop":[{"command":"x"}]},"permissions":{"allow":["Bash"]}})", "[]",
                           R"({"env":{"ANTHROPIC_MODEL":"","PATH":"/bin"}})"}) {
    auto c = parse_claude_settings(text);
    // Stops the test on a failed read, since the next line dereferences the result.
    ASSERT_TRUE(c.ok()) << text << ": " << c.error().message;
    EXPECT_EQ(*c, Claude{}) << text;
  }
}

TEST(ClaudeSettings, ReadsEveryField) {
  auto c = parse_claude_settings(R"({
    "model": "opus",
    "modelPicker": {"options": [{"model": "m1", "label": "One"}, ["m2", null, "sonnet"]]},
    "availableModels": [],
    "deniedModels": ["claude-3"],
    "availableModelsMatch": "exact",
    "maxEffortLevel": "high",
    "modelSettings": {"m1": {}, "m2": {"maxEffortLevel": "low"}},
    "modelOverrides": {"a": "x", "a": "y"},
    "env": {"CLAUDE_CODE_USE_BEDROCK": "1", "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME": "Haiku"}
  })");
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_EQ(c->model, "opus");
  ASSERT_TRUE(c->model_picker.has_value());
  // The picker in the text leaves out `replaceBuiltInOptions`, which therefore reads as false;
  // only `options` is required, as the error table below shows.
  EXPECT_FALSE(c->model_picker->replace_built_in_options);
  EXPECT_EQ(c->model_picker->options[0], (Row{"m1", "One", std::nullopt}));
  // This row is written as an array, so its values go to the fields by position. The null keeps
  // the label's place, and "sonnet" still lands in the third field.
  EXPECT_EQ(c->model_picker->options[1], (Row{"m2", std::nullopt, "sonnet"}));
  ASSERT_TRUE(c->available_models.has_value());
  // An empty list is present and differs from an absent one; the last check of this test shows
  // null reading as absent.
  EXPECT_TRUE(c->available_models->empty());
  // The empty object still makes an entry for "m1", or at() would throw; only its level is absent.
  EXPECT_EQ(c->model_settings.at("m1").max_effort_level, std::nullopt);
  EXPECT_EQ(c->model_settings.at("m2").max_effort_level, "low");
  // The text gives "a" twice, first "x" and then "y". A map keeps the later value, whereas a
  // repeated record field such as `model` is an error.
  EXPECT_EQ(c->model_overrides.at("a"), "y");
  EXPECT_EQ(c->env.claude_code_use_bedrock, "1");
  EXPECT_EQ(c->env.anthropic_default_haiku_model_name, "Haiku");
  EXPECT_EQ(parse_claude_settings(R"({"availableModels": null})")->available_models, std::nullopt);
}

// The columns are part of what is checked. A value of the wrong kind is reported at its last byte:
// in the first case the 1 is byte 35, and in the second `true` ends at byte 38. A missing field is
// placed at the closing brace of its own object, a duplicate at the end of the second key. In the
// last case nine elements fill the record, and the tenth, at byte 39, is trailing.
TEST(ClaudeSettings, WrongKindsFailTheFile) {
  struct {
    const char* text;
    const char* error;
  } const cases[] = {
      {R"({"env":{"CLAUDE_CODE_USE_BEDROCK":1}})", "invalid type: integer `1`, expected a string at line 1 column 35"},
      {R"({"env":{"CLAUDE_CODE_USE_BEDROCK":true}})", "invalid type: boolean `true`, expected a string at line 1 column 38"},
      {R"({"env":{"CLAUDE_CODE_USE_BEDROCK":null}})", "invalid type: null, expected a string at line 1 column 38"},
      {R"({"env":null})", "invalid type: null, expected struct Env at line 1 column 11"},
      {R"({"deniedModels":null})", "invalid type: null, expected a sequence at line 1 column 20"},
      {R"({"deniedModels":["a",5]})", "invalid type: integer `5`, expected a string at line 1 column 22"},
      {R"({"modelPicker":{"replaceBuiltInOptions":true}})", "missing field `options` at line 1 column 45"},
      {R"({"modelPicker":{"options":[],"replaceBuiltInOptions":"true"}})",
       "invalid type: string \"true\", expected a boolean at line 1 column 59"},
      {R"({"modelSettings":{"m":null}})", "invalid type: null, expected struct Level at line 1 column 26"},
      {R"({"modelSettings":{"m":"high"}})", "invalid type: string \"high\", expected struct Level at line 1 column 28"},
      {R"({"modelSettings":null})", "invalid type: null, expected a map at line 1 column 21"},
      {R"({"modelOverrides":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 24"},
      {R"({"model":"a","model":"b"})", "duplicate field `model` at line 1 column 20"},
      {R"({"modelPicker":{"options":[["m"]]}})", "invalid length 1, expected struct Row with 3 elements at line 1 column 32"},
      {R"({"modelSettings":{"m":[]}})", "invalid length 0, expected struct Level with 1 elements at line 1 column 24"},
      {R"([null,null,null,[],null,null,{},{},{},5])", "trailing characters at line 1 column 39"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the printed text tells which one
  // failed.
  for (const auto& c : cases) EXPECT_EQ(error_of<Claude>(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace corvanel::records
