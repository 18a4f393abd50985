// A WebDriver server for the harness's own tests, started as WebKitWebDriver
// is (--port=N --host=127.0.0.1). It answers GET /status as ready; what it
// does with POST /session is WEBDRIVER_STANDIN's:
//   die     a child keeps the connection open, silent, and the server exits 3
//           without an answer (a driver dying while a program it started
//           still holds a copy of the socket);
//   report  writes a LeakSanitizer report on standard error, as a program it
//           started would at its exit, and answers a session.
// Every other request is answered with a null value.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void answer(int fd, std::string_view body) {
  std::string text = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(std::size_t(n));
  }
}

// The request's first line, once its head and body are in.
std::string read_request(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    auto head_end = text.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      auto field = text.find("Content-Length: ");
      if (field != std::string::npos && field < head_end) length = std::stoul(text.substr(field + 16));
      if (text.size() >= head_end + 4 + length) break;
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, std::size_t(n));
  }
  return text.substr(0, text.find("\r\n"));
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--port=")) port = std::atoi(argv[i] + 7);
  }
  const char* mode_text = std::getenv("WEBDRIVER_STANDIN");
  std::string_view mode = mode_text != nullptr ? mode_text : "";

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(std::uint16_t(port));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
    return 1;
  }
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string line = read_request(fd);
    if (line.starts_with("GET /status ")) {
      answer(fd, R"({"value":{"ready":true,"message":""}})");
    } else if (line.starts_with("POST /session ") && mode == "die") {
      if (::fork() == 0) {
        ::sleep(600);
        ::_exit(0);
      }
      ::_exit(3);
    } else if (line.starts_with("POST /session ") && mode == "report") {
      std::string_view report = "==4242==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 8 byte(s)\n";
      (void)!::write(2, report.data(), report.size());
      answer(fd, R"({"value":{"sessionId":"s-1","capabilities":{}}})");
    } else {
      answer(fd, R"({"value":null})");
    }
    ::close(fd);
  }
}
