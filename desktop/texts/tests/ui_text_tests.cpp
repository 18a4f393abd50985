/*
 * Tests how the interface language is chosen from the environment and what texts each language
 * then gives. The language tests set five variables for a row, ask ui_language() and compare,
 * while a guard object puts the process's own values back at the end. The text tests read the
 * tables through ui_text(), either raw with the placeholder in place or filled with a value. The
 * expected texts are written out here by hand, so a changed translation or a moved key shows up as
 * a failure.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/texts/ui_text.hpp"

namespace corvanel::desktop {
namespace {

// In order of precedence, strongest first. The test pairs these names by index with the values of
// a row, so both lists must keep the same order.
constexpr const char* kLocaleVariables[] = {"CORVANEL_LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Sets the five variables for one row (nullptr: unset) and puts the
// process's own values back afterwards.
class LocaleEnvironment {
 public:
  // Copies each value into a string, because the pointer from getenv may become invalid once the
  // variable is changed. An unset variable is stored as nullopt to keep it apart from an empty
  // one.
  LocaleEnvironment() {
    for (const char* name : kLocaleVariables) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // Runs also when a test leaves early, so later tests in the process see the environment they
  // started with.
  ~LocaleEnvironment() {
    for (const auto& [name, value] : saved_) set(name.c_str(), value ? value->c_str() : nullptr);
  }
  // Null removes the variable, while an empty string sets it to nothing; the rows need both cases.
  static void set(const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One setting of the variables and the language it must give. In a row, nullptr means unset and ""
// means set but empty.
struct LanguageRow {
  const char* corvanel_lang;
  const char* language;
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  UiLang expected;
};

// The first variable with a usable value decides, even if its language has no table: "en-US" gives
// English although LANG asks for Japanese, and "de.UTF-8" in CORVANEL_LANG gives English without
// going on to the German LANG.
TEST(UiLanguage, FromTheEnvironmentInPrecedence) {
  // Empty values are passed over, so with LANGUAGE and LC_ALL empty the Korean LC_MESSAGES wins.
  // LANGUAGE may be a list: "fr:de" gives French, and ":de" skips the empty entry and gives
  // German. For Chinese a region such as HK selects the traditional table even next to Hans, as
  // "zh-Hans-HK" shows. Case and the choice of "-" or "_" make no difference: "PT_br" is
  // Brazilian.
  const LanguageRow rows[] = {
      // Precedence: each variable wins over the ones after it.
      {"fr", "de", "ja_JP.UTF-8", "ko_KR.UTF-8", "ru_RU.UTF-8", UiLang::fr},
      {nullptr, "de", "ja_JP.UTF-8", "ko_KR.UTF-8", "ru_RU.UTF-8", UiLang::de},
      {"", "de", "ja_JP.UTF-8", "ko_KR.UTF-8", "ru_RU.UTF-8", UiLang::de},
      {nullptr, nullptr, "ja_JP.UTF-8", "ko_KR.UTF-8", "ru_RU.UTF-8", UiLang::ja},
      {nullptr, "", "", "ko_KR.UTF-8", "ru_RU.UTF-8", UiLang::ko},
      {nullptr, nullptr, nullptr, nullptr, "ru_RU.UTF-8", UiLang::ru},
      {nullptr, "fr:de", nullptr, nullptr, "ru_RU.UTF-8", UiLang::fr},
      {nullptr, ":de", nullptr, nullptr, "ru_RU.UTF-8", UiLang::de},
      {nullptr, nullptr, nullptr, "ja_JP.UTF-8", "en_US.UTF-8", UiLang::ja},
      // Invalid UTF-8 in CORVANEL_LANG counts as not set.
      {"\xff\xfe", nullptr, nullptr, nullptr, "ja_JP.UTF-8", UiLang::ja},
      // Chinese: the later subtags choose the script.
      {"zh-Hant", nullptr, nullptr, nullptr, nullptr, UiLang::zh_tw},
      {"zh-HK", nullptr, nullptr, nullptr, nullptr, UiLang::zh_tw},
      {"zh-Hant-TW", nullptr, nullptr, nullptr, nullptr, UiLang::zh_tw},
      {"zh-Hans-HK", nullptr, nullptr, nullptr, nullptr, UiLang::zh_tw},
      {nullptr, nullptr, nullptr, nullptr, "zh_TW.UTF-8", UiLang::zh_tw},
      {nullptr, "zh_MO", nullptr, nullptr, nullptr, UiLang::zh_tw},
      {"zh", nullptr, nullptr, nullptr, nullptr, UiLang::zh_cn},
      {"zh-CN", nullptr, nullptr, nullptr, nullptr, UiLang::zh_cn},
      {"zh-SG", nullptr, nullptr, nullptr, nullptr, UiLang::zh_cn},
      {nullptr, nullptr, nullptr, nullptr, "zh_Hans.UTF-8", UiLang::zh_cn},
      // Portuguese in any region is the Brazilian table.
      {"pt_BR", nullptr, nullptr, nullptr, nullptr, UiLang::pt_br},
      {"PT_br", nullptr, nullptr, nullptr, nullptr, UiLang::pt_br},
      {"pt", nullptr, nullptr, nullptr, nullptr, UiLang::pt_br},
      {nullptr, nullptr, nullptr, nullptr, "pt_PT.UTF-8", UiLang::pt_br},
      // CORVANEL_LANG is not cut at "." (its primary subtag is "de.utf");
      // the locale variables are.
      {"de.UTF-8", nullptr, nullptr, nullptr, "de_DE.UTF-8", UiLang::en},
      {"de_DE.UTF-8", nullptr, nullptr, nullptr, nullptr, UiLang::de},
      {nullptr, nullptr, nullptr, nullptr, "de.UTF-8", UiLang::de},
      {nullptr, nullptr, nullptr, nullptr, "de_DE@euro", UiLang::de},
      // English for C, POSIX, other languages, and nothing at all.
      {nullptr, nullptr, nullptr, nullptr, "C", UiLang::en},
      {nullptr, nullptr, nullptr, nullptr, "POSIX", UiLang::en},
      {nullptr, nullptr, nullptr, nullptr, "C.UTF-8", UiLang::en},
      {"en-US", nullptr, nullptr, nullptr, "ja_JP.UTF-8", UiLang::en},
      {"it", nullptr, nullptr, nullptr, nullptr, UiLang::en},
      {"fil", nullptr, nullptr, nullptr, nullptr, UiLang::en},
      {"", "", "", "", "", UiLang::en},
      {nullptr, nullptr, nullptr, nullptr, nullptr, UiLang::en},
  };
  // Must exist before the first row changes a variable, since it records the values at
  // construction.
  LocaleEnvironment restore;
  for (const auto& row : rows) {
    // Same order as kLocaleVariables. All five are set or unset for each row, so nothing carries
    // over from the row before.
    const char* values[] = {row.corvanel_lang, row.language, row.lc_all, row.lc_messages, row.lang};
    for (std::size_t i = 0; i < std::size(kLocaleVariables); ++i)
      LocaleEnvironment::set(kLocaleVariables[i], values[i]);
    // Prints an empty value as "" and a missing one as unset, which would look alike in a failure
    // message otherwise.
    auto shown = [](const char* v) { return v ? "\"" + std::string(v) + "\"" : std::string("unset"); };
    EXPECT_EQ(ui_language(), row.expected)
        << "CORVANEL_LANG=" << shown(row.corvanel_lang) << " LANGUAGE=" << shown(row.language)
        << " LC_ALL=" << shown(row.lc_all) << " LC_MESSAGES=" << shown(row.lc_messages) << " LANG=" << shown(row.lang);
  }
}

// The codes use a hyphen and an upper-case region, as in "zh-CN", unlike the enumerators; pages
// receive exactly this spelling.
TEST(UiLanguage, CodesHandedToThePages) {
  const std::pair<UiLang, std::string_view> rows[] = {
      {UiLang::en, "en"}, {UiLang::zh_cn, "zh-CN"}, {UiLang::zh_tw, "zh-TW"}, {UiLang::ja, "ja"},
      {UiLang::ko, "ko"}, {UiLang::es, "es"},       {UiLang::fr, "fr"},       {UiLang::de, "de"},
      {UiLang::pt_br, "pt-BR"}, {UiLang::ru, "ru"},
  };
  for (const auto& [lang, code] : rows) EXPECT_EQ(language_code(lang), code);
}

// Kept by hand: the loops over it cover a new language only once it is added here.
constexpr UiLang kAll[] = {UiLang::en, UiLang::zh_cn, UiLang::zh_tw, UiLang::ja, UiLang::ko,
                           UiLang::es, UiLang::fr,    UiLang::de,    UiLang::pt_br, UiLang::ru};

// The translations of the keys with placeholders, as quoted.
TEST(UiText, QuotedTranslationsOfThePlaceholderKeys) {
  // Each text is compared raw, with the placeholder still in it. Translators may move it but not
  // rename it: English begins with {n}, Russian ends with it.
  struct Row {
    UiLang lang;
    const char* not_connected;
    const char* agents_wait;
    const char* restart_to_update;
    const char* newest_version;
  };
  const Row rows[] = {
      {UiLang::en, "Not connected: {why}", "{n} agents need you", "Restart to Update ({version})",
       "This is the newest version ({version})."},
      {UiLang::de, "Nicht verbunden: {why}", "{n} Agenten brauchen dich", "Neu starten und aktualisieren ({version})",
       "Das ist die neueste Version ({version})."},
      {UiLang::es, "Sin conexión: {why}", "{n} agentes te necesitan", "Reiniciar para actualizar ({version})",
       "Esta es la versión más reciente ({version})."},
      {UiLang::fr, "Non connecté : {why}", "{n} agents ont besoin de vous", "Redémarrer pour mettre à jour ({version})",
       "C’est la version la plus récente ({version})."},
      {UiLang::pt_br, "Não conectado: {why}", "{n} agentes precisam de você", "Reiniciar para atualizar ({version})",
       "Esta é a versão mais recente ({version})."},
      {UiLang::ru, "Не подключено: {why}", "Ждут вас: {n}", "Перезапустить и обновить ({version})",
       "Это последняя версия ({version})."},
      {UiLang::ja, "接続されていません：{why}", "エージェントが {n} 件、返答待ちです", "再起動してアップデート（{version}）",
       "最新バージョンです（{version}）。"},
      {UiLang::ko, "연결되지 않음: {why}", "응답이 필요한 에이전트 {n}개", "재시동하여 업데이트({version})",
       "최신 버전입니다({version})."},
      {UiLang::zh_cn, "没有连上：{why}", "{n} 个 agent 等你处理", "重启以更新（{version}）", "已是最新版本（{version}）。"},
      {UiLang::zh_tw, "未連線：{why}", "{n} 個 agent 等你處理", "重新啟動以更新（{version}）", "已是最新版本（{version}）。"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(language_code(row.lang)));
    EXPECT_EQ(ui_text(row.lang, UiKey::status_not_connected), row.not_connected);
    EXPECT_EQ(ui_text(row.lang, UiKey::agents_wait), row.agents_wait);
    EXPECT_EQ(ui_text(row.lang, UiKey::restart_to_update), row.restart_to_update);
    EXPECT_EQ(ui_text(row.lang, UiKey::newest_version), row.newest_version);
  }
}

// The expected text is built from the raw one. In English {n} stands at 0, so "7" is followed by
// everything from position 3, the length of "{n}", giving "7 agents need you". Positions count
// bytes, which is harmless because the placeholder is plain ASCII. In Russian nothing follows it
// and the rest is empty.
TEST(UiText, FillsThePlaceholderInEveryLanguage) {
  for (UiLang lang : kAll) {
    SCOPED_TRACE(std::string(language_code(lang)));
    std::string raw(ui_text(lang, UiKey::agents_wait));
    std::string filled = ui_text(lang, UiKey::agents_wait, "n", "7");
    auto at = raw.find("{n}");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(filled, raw.substr(0, at) + "7" + raw.substr(at + 3));
    // A value that itself reads like the placeholder is not replaced again.
    EXPECT_EQ(ui_text(lang, UiKey::update_ready, "version", "{version}"), ui_text(lang, UiKey::update_ready));
    // No placeholder may be left over after filling; in English the text begins "Version 2.0.1 is
    // ready".
    EXPECT_EQ(ui_text(lang, UiKey::update_ready, "version", "2.0.1").find("{version}"), std::string::npos);
  }
}

// The English text decides which keys must name the product. A translation that drops the name
// fails, except for the one listed below.
TEST(UiText, ProductNameAndNoEmptyTexts) {
  for (UiLang lang : kAll)
    for (std::size_t key = 0; key < kUiKeyCount; ++key) {
      // Counting from 0 reaches each key because the generated enum gives no explicit values.
      auto text = ui_text(lang, static_cast<UiKey>(key));
      EXPECT_FALSE(text.empty()) << language_code(lang) << " key " << key;
      bool names_product = ui_text(UiLang::en, static_cast<UiKey>(key)).find("Corvanel") != std::string_view::npos;
      // The Simplified Chinese text for this key may do without the name; the Traditional Chinese
      // one may not.
      bool left_out = lang == UiLang::zh_cn && static_cast<UiKey>(key) == UiKey::status_not_running;
      if (names_product && !left_out) {
        EXPECT_NE(text.find("Corvanel"), std::string_view::npos) << language_code(lang) << " key " << key;
      }
    }
}

// Every English text, in key order, as quoted.
TEST(UiText, EnglishRowsAsQuoted) {
  // Follows the order of the key enum, so a key added, removed or moved in the list needs the same
  // change here.
  const std::pair<UiKey, std::string_view> rows[] = {
    {UiKey::about, "About Corvanel"},
    {UiKey::settings, "Settings…"},
    {UiKey::hide, "Hide Corvanel"},
    {UiKey::hide_others, "Hide Others"},
    {UiKey::show_all, "Show All"},
    {UiKey::close_windows, "Close Windows"},
    {UiKey::file, "File"},
    {UiKey::new_tab, "New Tab"},
    {UiKey::new_any, "New…"},
    {UiKey::new_window, "New Window"},
    {UiKey::split_right, "Split Right"},
    {UiKey::split_down, "Split Down"},
    {UiKey::reopen_closed, "Reopen Closed"},
    {UiKey::close, "Close"},
    {UiKey::close_window, "Close Window"},
    {UiKey::edit, "Edit"},
    {UiKey::undo, "Undo"},
    {UiKey::redo, "Redo"},
    {UiKey::cut, "Cut"},
    {UiKey::copy, "Copy"},
    {UiKey::paste, "Paste"},
    {UiKey::select_all, "Select All"},
    {UiKey::view, "View"},
    {UiKey::watch, "Watch"},
    {UiKey::go_to, "Go to…"},
    {UiKey::find, "Find…"},
    {UiKey::sidebar, "Sidebar"},
    {UiKey::changes, "Changes"},
    {UiKey::fill_tab, "Fill Tab with Pane"},
    {UiKey::chat_terminal, "Chat / Terminal"},
    {UiKey::bigger_text, "Bigger Text"},
    {UiKey::smaller_text, "Smaller Text"},
    {UiKey::go, "Go"},
    {UiKey::next_waiting, "Next Waiting for You"},
    {UiKey::allow, "Allow"},
    {UiKey::pane_left, "Pane to the Left"},
    {UiKey::pane_right, "Pane to the Right"},
    {UiKey::pane_above, "Pane Above"},
    {UiKey::pane_below, "Pane Below"},
    {UiKey::previous_tab, "Previous Tab"},
    {UiKey::next_tab, "Next Tab"},
    {UiKey::tab_to_window, "Move Tab to New Window"},
    {UiKey::window, "Window"},
    {UiKey::minimize, "Minimize"},
    {UiKey::zoom, "Zoom"},
    {UiKey::full_screen, "Full Screen"},
    {UiKey::status_old_service, "The service is an older version"},
    {UiKey::status_not_set_up, "Not set up"},
    {UiKey::status_not_running, "Corvanel is not running"},
    {UiKey::status_removed, "Removed from your account"},
    {UiKey::status_connected, "Devices can connect"},
    {UiKey::status_connecting, "Connecting…"},
    {UiKey::status_not_connected, "Not connected: {why}"},
    {UiKey::one_agent_waits, "1 agent needs you"},
    {UiKey::agents_wait, "{n} agents need you"},
    {UiKey::open_app, "Open Corvanel"},
    {UiKey::pair_device, "Pair device…"},
    {UiKey::keep_awake, "Keep Awake"},
    {UiKey::awake_off, "Off"},
    {UiKey::awake_working, "While Agents Work"},
    {UiKey::awake_plugged, "Always When Plugged In"},
    {UiKey::stop_and_quit, "Stop Service and Quit"},
    {UiKey::page_not_opened, "The page could not be opened."},
    {UiKey::revoke_failed, "Could not revoke the pairing code."},
    {UiKey::awake_failed, "Keep Awake could not be changed"},
    {UiKey::stop_ask, "Stop the service and quit?"},
    {UiKey::stop_note, "Stopping the service disconnects other devices. Running terminals stay open."},
    {UiKey::stop_button, "Stop and Quit"},
    {UiKey::cancel, "Cancel"},
    {UiKey::busy_title, "Corvanel is busy setting up"},
    {UiKey::busy_note, "Wait for it to finish, then try again."},
    {UiKey::stop_failed, "The service could not be stopped"},
    {UiKey::login_refused, "Not while CORVANEL_HOME is set"},
    {UiKey::account_unreachable, "Could not reach the account service."},
    {UiKey::signed_out, "Signed out."},
    {UiKey::no_session, "Signed in, but the service sent no session."},
    {UiKey::session_not_saved, "The session could not be saved."},
    {UiKey::sign_in_first, "Sign in first."},
    {UiKey::in_progress, "This is already in progress. Wait for it to finish."},
    {UiKey::service_not_started, "The service did not start."},
    {UiKey::relay_not_answered, "The relay has not answered yet."},
    {UiKey::not_enabled, "This computer has not been enabled yet"},
    {UiKey::not_device_key, "not a device key"},
    {UiKey::check_updates, "Check for Updates…"},
    {UiKey::restart_to_update, "Restart to Update ({version})"},
    {UiKey::updates_title, "Updates"},
    {UiKey::newest_version, "This is the newest version ({version})."},
    {UiKey::update_ready, "Version {version} is ready: choose Restart to Update in the menu when it suits you. Your terminals go on."},
    {UiKey::update_check_failed, "Could not look for updates"},
    {UiKey::updates_off, "This copy does not look for updates."},
    {UiKey::disk_image, "Drag Corvanel into the Applications folder first: a copy on the disk image cannot be updated."},
    {UiKey::update_not_placed, "The update could not be put in place"},
  };
  // Has to stop the test on a mismatch, because the loop below indexes the rows up to kUiKeyCount
  // and would run past a shorter list.
  ASSERT_EQ(std::size(rows), kUiKeyCount);
  for (std::size_t i = 0; i < kUiKeyCount; ++i) {
    // Checks the position apart from the text, so two swapped keys are noticed even if each still
    // has its right text.
    EXPECT_EQ(static_cast<std::size_t>(rows[i].first), i);
    EXPECT_EQ(ui_text(UiLang::en, rows[i].first), rows[i].second) << "key " << i;
  }
  // Reaches a text by bare number: counting from about = 0, service_not_started is 79. Inserting a
  // key before it shifts the number and fails here.
  EXPECT_EQ(ui_text(UiLang::en, static_cast<UiKey>(79)), "The service did not start.");
}

}  // namespace
}  // namespace corvanel::desktop
