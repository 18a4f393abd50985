#include "tests/support/webdriver_client.hpp"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>

#include "base/process.hpp"

extern char** environ;

namespace corvanel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;

namespace {

unsigned short free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

Result<std::string> http_call(unsigned short port, http::verb method, const std::string& target, std::string body) {
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    // A session start launches the program and may take long on a loaded machine.
    stream.expires_after(std::chrono::seconds(120));
    stream.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::content_type, "application/json");
    if (method == http::verb::post) request.body() = std::move(body);
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return std::move(response.body());
  } catch (const std::exception& e) {
    return fail(std::string("webdriver ") + target + ": " + e.what());
  }
}

}  // namespace

WebDriverServer::WebDriverServer(const std::string& target) {
  port_ = free_loopback_port();
  std::string port_arg = "--port=" + std::to_string(port_);
  std::string target_arg = "--target=" + target;
  std::vector<char*> argv{const_cast<char*>("WebKitWebDriver"), port_arg.data(), const_cast<char*>("--host=127.0.0.1")};
  if (!target.empty()) argv.push_back(target_arg.data());
  argv.push_back(nullptr);
  if (::posix_spawnp(&pid_, "WebKitWebDriver", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  // Ready once it answers its status.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
    auto status = http_call(port_, http::verb::get, "/status", "");
    if (status && status->find("\"ready\":true") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

WebDriverServer::~WebDriverServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

WebDriverClient::~WebDriverClient() {
  if (!session_.empty()) (void)delete_session();
}

Result<json::value> WebDriverClient::call(std::string_view method, const std::string& target, const json::value& body) {
  http::verb verb = method == "GET" ? http::verb::get : method == "POST" ? http::verb::post : http::verb::delete_;
  auto text = http_call(port_, verb, target, json::serialize(body));
  if (!text) return text.error();
  json::value answer;
  try {
    answer = json::parse(*text);
  } catch (const std::exception& e) {
    return fail("webdriver " + target + " answered no JSON: " + *text);
  }
  const json::value* value = answer.is_object() ? answer.as_object().if_contains("value") : nullptr;
  if (value == nullptr) return fail("webdriver " + target + " answered no value: " + *text);
  if (value->is_object() && value->as_object().contains("error")) {
    return fail(std::string(value->at("error").as_string()) + ": " + json::serialize(*value));
  }
  return *value;
}

Result<void> WebDriverClient::new_session(const std::filesystem::path& binary, std::vector<std::string> args) {
  json::array arguments;
  for (auto& a : args) arguments.emplace_back(a);
  json::object options{{"binary", binary.string()}, {"args", std::move(arguments)}};
  json::object always{{"webkitgtk:browserOptions", options}};
  json::object body{{"capabilities", json::object{{"alwaysMatch", always}}}};
  auto answer = call("POST", "/session", body);
  if (!answer) return answer.error();
  session_ = json::value_to<std::string>(answer->at("sessionId"));
  return {};
}

Result<void> WebDriverClient::attach_session(std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto answer = call("POST", "/session", json::object{{"capabilities", json::object{}}});
    if (answer) {
      session_ = json::value_to<std::string>(answer->at("sessionId"));
      return {};
    }
    if (std::chrono::steady_clock::now() > until) return answer.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Result<std::string> WebDriverClient::url() {
  auto answer = call("GET", "/session/" + session_ + "/url", nullptr);
  if (!answer) return answer.error();
  return json::value_to<std::string>(*answer);
}

Result<json::value> WebDriverClient::execute_sync(std::string_view script, json::array args) {
  return call("POST", "/session/" + session_ + "/execute/sync", json::object{{"script", script}, {"args", args}});
}

Result<json::value> WebDriverClient::execute_async(std::string_view script, json::array args) {
  return call("POST", "/session/" + session_ + "/execute/async", json::object{{"script", script}, {"args", args}});
}

Result<std::string> WebDriverClient::element(std::string_view css) {
  auto answer = call("POST", "/session/" + session_ + "/element",
                     json::object{{"using", "css selector"}, {"value", css}});
  if (!answer) return answer.error();
  // The W3C element key.
  return json::value_to<std::string>(answer->at("element-6066-11e4-a52e-4f735466cecf"));
}

Result<std::string> WebDriverClient::screenshot() {
  auto answer = call("GET", "/session/" + session_ + "/screenshot", nullptr);
  if (!answer) return answer.error();
  std::string text = json::value_to<std::string>(*answer);
  std::string bytes(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return fail("the screenshot is not base64");
  // EVP_DecodeBlock counts the padding as bytes.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  bytes.resize(std::size_t(n) - padding);
  return bytes;
}

Result<std::vector<std::string>> WebDriverClient::window_handles() {
  auto answer = call("GET", "/session/" + session_ + "/window/handles", nullptr);
  if (!answer) return answer.error();
  return json::value_to<std::vector<std::string>>(*answer);
}

Result<std::string> WebDriverClient::new_window() {
  auto answer = call("POST", "/session/" + session_ + "/window/new", json::object{{"type", "window"}});
  if (!answer) return answer.error();
  return json::value_to<std::string>(answer->at("handle"));
}

Result<void> WebDriverClient::switch_to_window(std::string_view handle) {
  auto answer = call("POST", "/session/" + session_ + "/window", json::object{{"handle", handle}});
  if (!answer) return answer.error();
  return {};
}

Result<void> WebDriverClient::close_window() {
  auto answer = call("DELETE", "/session/" + session_ + "/window", nullptr);
  if (!answer) return answer.error();
  return {};
}

Result<void> WebDriverClient::delete_session() {
  auto answer = call("DELETE", "/session/" + session_, nullptr);
  session_.clear();
  if (!answer && !answer.error().message.starts_with("no such window")) return answer.error();
  return {};
}

Result<json::value> WebDriverClient::wait_for_script(std::string_view script,
                                                      const std::function<bool(const json::value&)>& ok,
                                                      std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto answer = execute_sync(script);
    if (answer && ok(*answer)) return answer;
    if (std::chrono::steady_clock::now() > until) {
      return fail("still not so after the wait: " + (answer ? json::serialize(*answer) : answer.error().message));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<std::string> program_output(std::vector<std::string> argv) {
  auto run =
      base::run_process_blocking(base::ProcessSpec{.argv = std::move(argv), .time_limit = std::chrono::seconds(60)});
  if (!run) return run.error();
  if (!run->success()) return fail("the program failed: " + run->stderr_bytes);
  return std::move(run->stdout_bytes);
}

}  // namespace corvanel::testing
