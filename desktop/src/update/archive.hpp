#pragma once
// Update archives: a tar file (compressed or not) signed with minisign.
//
// The key is the base64 line of a minisign public key file: "Ed", the
// 8-byte key id, the 32-byte Ed25519 key. A signature file is four lines:
//   untrusted comment: <anything>
//   base64 of "Ed" or "ED", the key id, the 64-byte signature of the
//       archive ("ED": of its BLAKE2b-512 hash)
//   trusted comment: <fields separated by blanks, one of them version:X.Y.Z>
//   base64 of the 64-byte signature of the first signature and the
//       trusted comment's text
// Nothing of an archive is unpacked before verify_archive passed it: only
// it makes a VerifiedArchive. The version its trusted comment states must be
// the one offered and newer than the running one.
//
// The archive holds the install folder's contents: regular files, folders
// and links that stay inside, nothing absolute and no "..". install_archive
// unpacks it into a new folder beside the install folder, syncs it and
// swaps the two in one rename, so a crash leaves either copy whole.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanel::desktop {

struct UpdateKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

Result<UpdateKey> read_update_key(std::string_view base64_line);

class VerifiedArchive {
 public:
  // The file's name, as the address gave it, for the texts.
  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }
  const std::string& bytes() const { return bytes_; }

 private:
  friend Result<VerifiedArchive> verify_archive(const UpdateKey&, std::string_view, std::string, std::string,
                                                std::string_view, std::string_view);
  VerifiedArchive(std::string name, std::string version, std::string bytes)
      : name_(std::move(name)), version_(std::move(version)), bytes_(std::move(bytes)) {}
  std::string name_;
  std::string version_;
  std::string bytes_;
};

// `name`: the archive's file name; `offered`: the manifest's version.
Result<VerifiedArchive> verify_archive(const UpdateKey& key, std::string_view signature, std::string name,
                                       std::string bytes, std::string_view offered, std::string_view running);

// Blocking. `program`: the file name the archive must hold (the program
// that is started again). The install folder is untouched on any failure.
Result<void> install_archive(const VerifiedArchive& archive, const std::filesystem::path& install_folder,
                             std::string_view program);

}  // namespace corvanel::desktop
