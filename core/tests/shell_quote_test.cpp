/*
 * Checks shell_quote in two ways: against exact expected strings, and by running quoted words
 * through the shell that popen starts and comparing the bytes printed.
 */
#include "core/shell_quote.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace corvanel {
namespace {

TEST(ShellQuote, WritesOneSingleQuotedWord) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // A single quote cannot stand inside single quotes, so each one closes the word, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  const Case cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"$HOME `x` \\n \"q\"", "'$HOME `x` \\n \"q\"'"},
      {"a\nb", "'a\nb'"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_quote(c.text), c.quoted) << c.text;
}

// What a real shell makes of the quoted word: the bytes it was given.
std::string echoed_by_shell(const std::string& text) {
  // The %s format prints the argument as it is and adds no newline, so the output can be compared
  // byte for byte.
  std::string command = "printf '%s' " + shell_quote(text);
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<no shell>";
  std::string seen;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) seen.append(buffer, n);
  ::pclose(pipe);
  return seen;
}

TEST(ShellQuote, ShellReadsTheTextBackUnchanged) {
  for (std::string text : {"it's", "'", "a b\tc", "$(echo no) `echo no` $HOME", "back\\slash", "*?[a]",
                           "line\nbreak", "\xc3\xa9\xff", "-n"}) {
    EXPECT_EQ(echoed_by_shell(text), text);
  }
}

}  // namespace
}  // namespace corvanel
