// Build-time generator of the native text tables: reads the key list and one
// table per language (JSON objects of key to text) and writes the key enum
// and the tables as C++, so a translator edits data and never code.
//
// generate <keys.json> <out.hpp> <out.cpp> <lang>=<table.json>...

#include <boost/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace json = boost::json;

namespace {

json::value read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// A C++ literal of UTF-8 text: only the quote, the backslash and control
// bytes are escaped (octal, which never runs into the next character).
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_if_changed(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream old;
  if (in) old << in.rdbuf();
  if (in && old.str() == text) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 5) {
    std::cerr << "usage: generate <keys.json> <out.hpp> <out.cpp> <lang>=<table.json>...\n";
    return 2;
  }
  std::vector<std::string> keys;
  auto list = read_json(argv[1]);
  for (const auto& key : list.as_array()) keys.emplace_back(key.as_string());

  std::string header =
      "#pragma once\n// Generated from desktop/texts/native/keys.json: edit that list, not this file.\n\n"
      "#include <cstddef>\n\nnamespace corvanel::desktop {\n\nenum class UiKey {\n";
  for (const auto& key : keys) header += "  " + key + ",\n";
  header += "};\n\ninline constexpr std::size_t kUiKeyCount = " + std::to_string(keys.size()) +
            ";\n\n}  // namespace corvanel::desktop\n";

  std::string source =
      "// Generated from desktop/texts/native/*.json: edit those tables, not this file.\n\n"
      "#include \"desktop/texts/tables.hpp\"\n\nnamespace corvanel::desktop::detail {\n\n"
      "const char* const kUiTables[kUiLangCount][kUiKeyCount] = {\n";
  for (int i = 4; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) throw std::runtime_error("not <lang>=<table.json>: " + arg);
    std::string lang = arg.substr(0, eq);
    auto table = read_json(arg.substr(eq + 1)).as_object();
    source += "    {  // " + lang + "\n";
    for (const auto& key : keys) {
      auto* text = table.if_contains(key);
      if (!text || !text->is_string() || text->as_string().empty())
        throw std::runtime_error("key " + key + " has no text in " + lang);
      source += "        " + literal(text->as_string()) + ",\n";
    }
    source += "    },\n";
  }
  source += "};\n\n}  // namespace corvanel::desktop::detail\n";

  write_if_changed(argv[2], header);
  write_if_changed(argv[3], source);
  return 0;
} catch (const std::exception& e) {
  std::cerr << "text tables: " << e.what() << "\n";
  return 1;
}
