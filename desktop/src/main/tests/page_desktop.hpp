#pragma once
// The real corvanel-desktop driven through WebDriver from the window tests'
// own page (tests/support/desktop-pages), which --automation serves from
// CORVANEL_AUTOMATION_PAGES, with the session link compiled from
// desktop/web by the project's tsc.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <boost/json/value.hpp>

#include "daemon/host/tests/home_fixture.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/webdriver_client.hpp"
#include "desktop/src/main/tests/window_waits.hpp"

namespace corvanel::desktop::page_tests {
using window_tests::eventually;

namespace json = boost::json;
namespace fs = std::filesystem;
using daemon::testing::ScopedEnv;
using daemon::testing::TempHome;
using corvanel::testing::program_output;
using corvanel::testing::WebDriverClient;
using corvanel::testing::WebDriverServer;

const fs::path kDesktop = CORVANEL_DESKTOP_BINARY;
const fs::path kWeb = CORVANEL_WEB_DIR;
const fs::path kPages = CORVANEL_TEST_PAGES_DIR;
const fs::path kWasm = CORVANEL_WASM_FILE;
constexpr std::string_view kBridgePage = "app://localhost/automation/bridge.html";

// One call through the page's message handler: the raw reply, or what it threw.
constexpr std::string_view kCall =
    "const [cmd, args, done] = arguments;"
    "window.webkit.messageHandlers.corvanel.postMessage({cmd, args})"
    ".then((v) => done({reply: v}), (e) => done({threw: String(e)}))";

// One raw call: fetch on the page's own origin; the status, type and body.
constexpr std::string_view kFetch =
    "const [path, method, headers, size, done] = arguments;"
    "const init = {method, headers};"
    "if (method === 'POST') init.body = new Uint8Array(size).map((_, i) => i % 251);"
    "fetch(path, init).then(async (r) => done({status: r.status, type: r.headers.get('content-type'),"
    " body: await r.text()}), (e) => done({threw: String(e)}))";

// The pages folder: the test page, the link compiled from desktop/web and
// the WebAssembly module; made once per test program and removed at its end.
inline const fs::path& pages_folder() {
  static const corvanel::testing::TempFolder made{"corvanel-pages"};
  static const fs::path folder = [] {
    fs::path out = made.path();
    for (const char* name : {"bridge.html", "bridge.js"}) {
      fs::copy_file(kPages / name, out / name, fs::copy_options::overwrite_existing);
    }
    fs::copy_file(kWasm, out / "corvanel_wasm.wasm", fs::copy_options::overwrite_existing);
    auto compiled = program_output({(kWeb / "node_modules/.bin/tsc").string(), "--outDir", out.string(), "--target",
                                    "ES2022", "--module", "ES2022", "--moduleResolution", "bundler", "--lib",
                                    "ES2022,DOM", "--skipLibCheck", "--strict",
                                    (kWeb / "src/core/link.ts").string(), (kWeb / "src/core/carriers.ts").string()});
    EXPECT_TRUE(compiled) << "tsc: " << (compiled ? "" : compiled.error().message);
    return out;
  }();
  return folder;
}

struct Desktop {
  // CORVANEL_HOME is the daemon's home; the app's folder is app/ in it.
  fs::path home;
  ScopedEnv corvanel_home;
  ScopedEnv pages{"CORVANEL_AUTOMATION_PAGES", pages_folder().string()};
  WebDriverServer server;
  WebDriverClient client{server};

  explicit Desktop(fs::path daemon_home) : home(std::move(daemon_home)), corvanel_home("CORVANEL_HOME", home.string()) {}

  void start() {
    auto started = client.new_session(kDesktop, {"--automation"});
    ASSERT_TRUE(started) << started.error().message;
    auto ready = client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; });
    ASSERT_TRUE(ready) << ready.error().message;
  }

  // The test page in the session's window.
  void open_test_page() {
    ASSERT_TRUE(client.execute_sync("location.href = arguments[0]; return null", {json::string(kBridgePage)}));
    auto ready = client.wait_for_script("return typeof window.t", [](auto& v) { return v == "object"; });
    ASSERT_TRUE(ready) << ready.error().message;
  }

  json::value call(std::string_view cmd, json::value args) {
    auto answer = client.execute_async(kCall, {json::string(cmd), std::move(args)});
    if (!answer) return json::string("webdriver: " + answer.error().message);
    return *answer;
  }

  json::value fetched(std::string_view path, std::string_view method, json::object headers = {}, int size = 3) {
    auto answer = client.execute_async(kFetch, {json::string(path), json::string(method), headers, size});
    if (!answer) return json::string("webdriver: " + answer.error().message);
    return *answer;
  }

  // A second app window, asked for by WebDriver, with the test page; the
  // session is left in it.
  std::string second_window() {
    auto handle = client.new_window();
    EXPECT_TRUE(handle) << handle.error().message;
    if (!handle) return {};
    EXPECT_TRUE(client.switch_to_window(*handle));
    open_test_page();
    return *handle;
  }

  // A script on the test page: `t` is window.t, `done` takes the answer;
  // what it throws is answered as {threw: text}.
  json::value page(std::string_view body, json::array args = {}) {
    std::string script = "const done = arguments[arguments.length - 1]; const args = arguments; const t = window.t;"
                         "(async () => {" + std::string(body) + "})().then(done, (e) => done({threw: String(e)}))";
    auto answer = client.execute_async(script, std::move(args));
    if (!answer) return json::string("webdriver: " + answer.error().message);
    return *answer;
  }
};

struct TempDesktop {
  TempHome temp;
  Desktop d{temp.root()};
};


// The link of `corvanel pair` in what it printed; "" before it is there.
inline std::string pairing_code_in(const std::string& text) {
  std::size_t at = text.find("corvanel://pair?");
  if (at == std::string::npos) return "";
  std::size_t end = text.find('\n', at);
  return end == std::string::npos ? "" : text.substr(at, end - at);
}

}  // namespace corvanel::desktop::page_tests
