// The pairing link's picture read back as a phone's camera would: the SVG
// turned into pixels by rsvg-convert and the symbol read by zbarimg.

#include "desktop/src/phones/pairing_qr.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/process.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::desktop {
namespace {

using daemon::testing::read_file;
using daemon::testing::TempHome;
using daemon::testing::write_file;

// Pads or cuts to the exact length. The fixed part has 161 characters, so 140 cuts into the s
// value and keeps 14 of its digits, while 200 and 400 are filled up with "tok-". The result serves
// as text to encode and need not be a complete link.
std::string link_of_length(std::size_t length) {
  std::string link = "corvanel://pair?v=1&r=wss%3A%2F%2Frelay.example&h=host-1&k=" + std::string(64, 'c') +
                     "&s=" + std::string(32, '5') + "&t=";
  while (link.size() < length) link += "tok-";
  link.resize(length);
  return link;
}

// What zbarimg reads from the picture, or its error output.
std::string read_back(const TempHome& dir, const std::string& svg) {
  auto svg_file = dir.root() / "code.svg";
  auto png_file = dir.root() / "code.png";
  write_file(svg_file, svg);
  auto run = [&](std::vector<std::string> argv) {
    // The limit makes a hanging tool fail the test instead of blocking it.
    return base::run_process_blocking({.argv = std::move(argv), .time_limit = std::chrono::seconds(60)});
  };
  auto converted = run({"rsvg-convert", "-o", png_file.string(), svg_file.string()});
  // Failures come back as text, so the comparison with the link fails and prints the tool's own
  // message.
  if (!converted) return "rsvg-convert: " + converted.error().message;
  if (!converted->success()) return "rsvg-convert: " + converted->stderr_bytes;
  // --raw leaves out the symbol type that zbarimg otherwise puts before the text.
  auto scanned = run({"zbarimg", "-q", "--raw", png_file.string()});
  if (!scanned) return "zbarimg: " + scanned.error().message;
  if (!scanned->success()) return "zbarimg: " + scanned->stderr_bytes;
  std::string text = scanned->stdout_bytes;
  // Removes just the one line end that zbarimg adds; anything more would show up as a difference.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(PairingQr, ThePictureReadsBackAsTheLink) {
  for (std::size_t length : {std::size_t{140}, std::size_t{200}, std::size_t{400}}) {
    SCOPED_TRACE(length);
    std::string link = link_of_length(length);
    // Encoded separately to learn the symbol's width, from which the expected size follows.
    auto modules = encode_qr(link);
    ASSERT_TRUE(modules.ok());
    auto svg = pairing_qr_svg(link);
    ASSERT_TRUE(svg.ok()) << svg.error().message;
    EXPECT_TRUE(svg->starts_with("<?xml ")) << svg->substr(0, 60);
    // Written as plain numbers, not with the header's constants, so a change to the margin or the
    // scale is noticed here.
    std::string side = std::to_string((modules->width + 8) * 8);
    EXPECT_NE(svg->find(" width=\"" + side + "\" height=\"" + side + "\""), std::string::npos);
    EXPECT_NE(svg->find(R"(fill="#fff")"), std::string::npos);
    EXPECT_NE(svg->find(R"(fill="#0b0f15")"), std::string::npos);
    TempHome dir;
    EXPECT_EQ(read_back(dir, *svg), link);
  }
}

TEST(PairingQr, RunsOfDarkModulesAndTheQuietZone) {
  // Row 0: dark, dark, light; row 1: light, light, dark; row 2 light.
  QrModules modules{3, {true, true, false, false, false, true, false, false, false}};
  std::string svg = qr_svg(modules);
  EXPECT_NE(svg.find(R"(width="88" height="88")"), std::string::npos) << svg;
  std::smatch path;
  // The match refers into svg, which therefore has to stay alive and unchanged while path is read.
  ASSERT_TRUE(std::regex_search(svg, path, std::regex(R"(<path fill="#0b0f15" d="([^"]*)\"/>)")));
  // The first run starts at (0 + 4) * 8 = 32 both ways and is 2 * 8 = 16 wide. The single module
  // at column 2 of row 1 starts at 48, 40. Row 2 adds nothing.
  EXPECT_EQ(path[1].str(), "M32 32h16v8h-16zM48 40h8v8h-8z");
}

TEST(PairingQr, ALinkNoSymbolHoldsIsRefused) {
  // The largest level-L symbol holds 2953 bytes, and lowercase letters cannot use the denser
  // alphanumeric mode, so 3000 do not fit.
  auto svg = pairing_qr_svg(std::string(3000, 'a'));
  ASSERT_FALSE(svg.ok());
  EXPECT_TRUE(svg.error().message.starts_with("cannot draw the code: ")) << svg.error().message;
}

}  // namespace
}  // namespace corvanel::desktop
