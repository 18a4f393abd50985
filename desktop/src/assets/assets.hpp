#pragma once
// The pages and their files, compiled into corvanel-desktop: each file of the
// web build stored as one raw Brotli stream under its path ("/desktop.html",
// "/assets/…"), the policy hashes of every script file (sorted), and each
// page's hashes of its own inline scripts. The table is generated when the
// program is built (pack_assets.cpp); the shell serves from it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvanel::desktop::assets {

struct StoredAsset {
  std::string_view key;
  std::span<const unsigned char> stored;
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  // Sorted by key.
  std::span<const StoredAsset> assets;
  std::span<const std::string_view> global_hashes;
  std::span<const PageHashes> pages;
};

// The table this program was built with.
const AssetTable& embedded();

// The served bytes of a key, or nothing for a key the table does not hold.
std::optional<std::string> served_bytes(const AssetTable& table, std::string_view key);

// The content type the shell serves a key with, by its extension.
std::string_view content_type(std::string_view key);

// The release policy with the global hashes and the page's own hashes added
// to script-src; style-src and the rest stay as configured.
std::string served_policy(const AssetTable& table, std::string_view page);

}  // namespace corvanel::desktop::assets
