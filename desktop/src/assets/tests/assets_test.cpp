// The embedded table against the web build it was made from, and the policy
// each page is served with.
#include "desktop/src/assets/assets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "corvanel/desktop/app_config.hpp"

namespace corvanel::desktop::assets {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Binary mode keeps line endings untouched, which the byte comparisons and hashes need. A file
// that cannot be opened reads as empty.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Keys are built in the table's form: the path relative to the build directory, with forward
// slashes on any platform and a leading slash, as in "/assets/a.js".
std::map<std::string, std::string> built_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(CORVANEL_WEB_DIST)) {
    if (entry.is_regular_file()) {
      files["/" + fs::relative(entry.path(), CORVANEL_WEB_DIST).generic_string()] = read_file(entry.path());
    }
  }
  return files;
}

std::string sha256_hash(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  // 32 bytes encode to 44 base64 characters, and EVP_EncodeBlock adds a terminating zero, hence
  // 45. The zero is left out of the returned text.
  unsigned char text[45];
  EVP_EncodeBlock(text, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(text), 44) + "'";
}

// "directive sources…" by directive.
std::map<std::string, std::string> directives(const std::string& policy) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  // For "default-src 'self'; font-src 'self'" the first separator is found at 18, so the next part
  // starts at 20. The last part has no separator and ends the loop. Names and sources split at the
  // first space, so the sources stay together as one text.
  while (at <= policy.size()) {
    std::size_t end = policy.find("; ", at);
    std::string part = policy.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::size_t space = part.find(' ');
    out[part.substr(0, space)] = part.substr(space + 1);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return out;
}

TEST(EmbeddedAssets, EveryBuiltFileComesBackByteForByteAndNothingElseIsThere) {
  auto files = built_files();
  ASSERT_TRUE(files.contains("/desktop.html"));
  ASSERT_TRUE(files.contains("/index.html"));
  std::set<std::string> keys;
  for (const auto& asset : embedded().assets) keys.insert(std::string(asset.key));
  std::set<std::string> built;
  for (const auto& [key, bytes] : files) built.insert(key);
  // Comparing whole sets catches a file missing from the table as well as an entry with no file
  // behind it.
  EXPECT_EQ(keys, built);
  for (const auto& [key, bytes] : files) {
    auto served = served_bytes(embedded(), key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(*served, bytes) << key;
  }
}

TEST(EmbeddedAssets, TheLinkModuleAndBothFontWeightsAreAssets) {
  bool link = false;
  int fonts = 0;
  for (const auto& asset : embedded().assets) {
    // Only the start of the name is compared, because what follows the dash may differ between
    // builds.
    link = link || asset.key.starts_with("/assets/corvanel_wasm_bg-");
    if (asset.key.starts_with("/assets/jetbrains-mono-latin-")) ++fonts;
  }
  EXPECT_TRUE(link);
  EXPECT_EQ(fonts, 4);  // 400 and 700, each as WOFF2 and WOFF
}

TEST(EmbeddedAssets, AnUnknownKeyGivesNothing) {
  // Near misses of real keys: no leading slash, a trailing slash, a directory, another case.
  // Lookup is by exact match, with no normalising.
  for (std::string_view key : {"/nothing.js", "", "desktop.html", "/desktop.html/", "/assets", "/DESKTOP.HTML"}) {
    EXPECT_FALSE(served_bytes(embedded(), key)) << key;
  }
}

TEST(EmbeddedAssets, TheGlobalHashesAreThoseOfTheServedScriptsSorted) {
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : built_files()) {
    if (key.ends_with(".js")) expected.push_back(sha256_hash(bytes));
  }
  // Sorted by the finished text, quotes and prefix included, since the matcher below also compares
  // the order.
  std::ranges::sort(expected);
  ASSERT_FALSE(expected.empty());
  EXPECT_THAT(embedded().global_hashes, ElementsAreArray(expected));
  // 53 is a quote, the 7 characters of "sha256-", 44 of base64 and the closing quote.
  for (const auto& hash : embedded().global_hashes) EXPECT_EQ(hash.size(), 53u);
}

TEST(EmbeddedAssets, OnlyTheReporterOfIndexHtmlHasAPageHash) {
  std::string index = read_file(fs::path(CORVANEL_WEB_DIST) / "index.html");
  std::size_t open = index.find("<script>");
  std::size_t close = index.find("</script>", open);
  ASSERT_NE(open, std::string::npos);
  // 8 is the length of "<script>". The hash covers exactly what stands between the tags,
  // whitespace included, because a browser hashes an inline script that way.
  std::string reporter = index.substr(open + 8, close - open - 8);
  std::map<std::string, std::vector<std::string>> pages;
  for (const auto& entry : embedded().pages) pages[std::string(entry.page)].assign(entry.hashes.begin(), entry.hashes.end());
  EXPECT_EQ(pages["/index.html"], std::vector<std::string>{sha256_hash(reporter)});
  // This has to come before the next line: indexing the map would add the missing key with an
  // empty list, and both checks would then pass.
  EXPECT_TRUE(pages.contains("/desktop.html"));
  EXPECT_TRUE(pages["/desktop.html"].empty());
}

TEST(EmbeddedAssets, APageIsServedWithItsHashesInScriptSrcAndTheRestAsConfigured) {
  // The entry is taken by position, so this test depends on /index.html being the second page in
  // the table.
  std::string reporter_hash = std::string(embedded().pages[1].hashes[0]);
  ASSERT_EQ(embedded().pages[1].page, "/index.html");
  for (std::string_view page : {"/desktop.html", "/index.html"}) {
    auto served = directives(served_policy(embedded(), page));
    // Five directives are compared whole below and script-src in parts, so the count rules out an
    // additional one.
    EXPECT_EQ(served.size(), 6u);
    EXPECT_EQ(served["default-src"], "'self'");
    EXPECT_EQ(served["style-src"], "'self' 'unsafe-inline'");
    EXPECT_EQ(served["img-src"], "'self' data: blob:");
    EXPECT_EQ(served["font-src"], "'self'");
    EXPECT_EQ(served["connect-src"], "'self'");
    // The trailing space shows that something follows the configured sources: the hashes are
    // appended and replace nothing.
    EXPECT_TRUE(served["script-src"].starts_with("'self' 'wasm-unsafe-eval' "));
    EXPECT_THAT(served["script-src"], Not(HasSubstr("unsafe-inline")));
    for (auto hash : embedded().global_hashes) EXPECT_THAT(served["script-src"], HasSubstr(std::string(hash)));
    if (page == "/index.html") {
      EXPECT_THAT(served["script-src"], HasSubstr(reporter_hash));
    } else {
      // A page's own hash must not leak into another page's policy.
      EXPECT_THAT(served["script-src"], Not(HasSubstr(reporter_hash)));
    }
  }
}

TEST(EmbeddedAssets, ContentTypesFollowTheExtension) {
  struct Case {
    std::string_view key;
    std::string_view type;
  };
  // The last case has no extension and gets the fallback type.
  for (auto [key, type] : {Case{"/desktop.html", "text/html"}, Case{"/assets/a-1.js", "text/javascript"},
                           Case{"/assets/a-1.css", "text/css"}, Case{"/assets/l-1.wasm", "application/wasm"},
                           Case{"/assets/f-1.woff2", "font/woff2"}, Case{"/assets/f-1.woff", "font/woff"},
                           Case{"/assets/x", "application/octet-stream"}}) {
    EXPECT_EQ(content_type(key), type) << key;
  }
}

TEST(AppConfig, TheWindowIconIs32By32RgbaPixelsOfTheMark) {
  static_assert(config::kWindowIcon.size() == 4096);
  // Four bytes per pixel, row by row, with alpha last: (16, 2) lies at (2 * 32 + 16) * 4 + 3 =
  // 323.
  auto alpha = [](int x, int y) { return config::kWindowIcon[std::size_t((y * config::kIconSide + x) * 4 + 3)]; };
  EXPECT_EQ(alpha(0, 0), 0);       // the rounded corner
  EXPECT_EQ(alpha(16, 2), 255);    // the tile
  // The mark's blue stroke on the left of the ring.
  std::size_t at = std::size_t((16 * config::kIconSide + 8) * 4);
  // Pixel (8, 16) starts at byte 2080; its blue at 2082 must exceed its red at 2080.
  EXPECT_GT(config::kWindowIcon[at + 2], config::kWindowIcon[at]);
}

}  // namespace
}  // namespace corvanel::desktop::assets
