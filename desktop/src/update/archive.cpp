/*
 * Turns downloaded bytes into a VerifiedArchive and puts its contents in place of the install
 * folder. verify_archive parses the signature text, checks the key id, the archive's signature and
 * the signed comment, and only then reads the version out of that comment. install_archive takes
 * the object this yields, unpacks it into a hidden folder beside the old one, syncs it and swaps
 * the two. The helpers share no state, and failures come back as Result texts.
 */
#include "desktop/src/update/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/unique_fd.hpp"
#include "desktop/src/enable/versions.hpp"

namespace corvanel::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSignatureBytes = 64;

// Strict base64: whole groups of four, padding only at the end.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts three bytes for each group of four, padding included, so the padding is
  // taken off here. A 64-byte signature is 88 characters ending in ==: 66 bytes are reported and 2
  // removed.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

bool ed25519_verifies(const UpdateKey& key, const std::uint8_t* signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match; OpenSSL answers 0 or a negative number for the rest, and a negative one
  // would count as true if tested as a bool.
  return EVP_DigestVerify(ctx.get(), signature, kSignatureBytes, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view bytes) {
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &length, EVP_blake2b512(),
                 nullptr) != 1)
    return std::nullopt;
  out.resize(length);
  return out;
}

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, kSignatureBytes> archive{};
  std::string trusted_comment;
  std::array<std::uint8_t, kSignatureBytes> comment{};
};

std::optional<Signature> read_signature(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  constexpr std::string_view kUntrusted = "untrusted comment: ";
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return std::nullopt;
  auto first = from_base64(lines[1]);
  auto second = from_base64(lines[3]);
  if (!first || first->size() != 2 + 8 + kSignatureBytes || !second || second->size() != kSignatureBytes) {
    return std::nullopt;
  }
  Signature out;
  // The second letter picks what was signed: d the archive's own bytes, D their hash. The id
  // starts at byte 2 and the signature at byte 10 of the 74.
  if ((*first)[0] != 'E' || ((*first)[1] != 'd' && (*first)[1] != 'D')) return std::nullopt;
  out.prehashed = (*first)[1] == 'D';
  std::copy_n(first->begin() + 2, 8, out.id.begin());
  std::copy_n(first->begin() + 10, kSignatureBytes, out.archive.begin());
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(second->begin(), kSignatureBytes, out.comment.begin());
  return out;
}

// The value of the comment's version: field, when there is exactly one.
std::optional<std::string> signed_version(std::string_view comment) {
  std::optional<std::string> found;
  std::size_t count = 0;
  while (!comment.empty()) {
    std::size_t begin = comment.find_first_not_of(" \t");
    if (begin == std::string_view::npos) break;
    comment.remove_prefix(begin);
    std::string_view field = comment.substr(0, comment.find_first_of(" \t"));
    comment.remove_prefix(field.size());
    if (field.starts_with("version:")) {
      found = std::string(field.substr(8));
      ++count;
    }
  }
  // With timestamp:7 version:1.4.0 this gives 1.4.0. Two version fields give nothing, rather than
  // the first or the last of them, and so does an empty one.
  if (count != 1 || found->empty()) return std::nullopt;
  return found;
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Whether a relative path stays inside the folder it is read from.
bool stays_inside(const fs::path& path) {
  if (path.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
  // Callers normalise first, and in a normalised relative path .. is left only at the front, where
  // it leads out: bin/../x has become x, bin/../../x has become ../x and is refused.
  for (const auto& part : path)
    if (part == "..") return false;
  return true;
}

Result<void> unpack(const VerifiedArchive& archive, const fs::path& into) {
  const std::string& name = archive.name();
  std::unique_ptr<::archive, ReadDeleter> reader(archive_read_new());
  std::unique_ptr<::archive, WriteDeleter> disk(archive_write_disk_new());
  if (!reader || !disk) return fail("no memory to unpack " + name);
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  // Entries are written under the absolute path of the new folder, so only
  // the names read are checked for being absolute (below).
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  const std::string& bytes = archive.bytes();
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return fail(name + " is no archive: " + archive_error_string(reader.get()));
  }
  for (;;) {
    archive_entry* entry = nullptr;
    int read = archive_read_next_header(reader.get(), &entry);
    if (read == ARCHIVE_EOF) break;
    if (read != ARCHIVE_OK) return fail(name + " could not be read: " + archive_error_string(reader.get()));
    const char* raw = archive_entry_pathname(entry);
    fs::path path = raw == nullptr ? fs::path() : fs::path(raw).lexically_normal();
    // The entry for the top folder itself, ./ in many tar files; the folder exists already and its
    // permissions are set by install_archive. An empty name does not stop here but is refused
    // below.
    if (path == ".") continue;
    std::string shown = raw == nullptr ? "" : raw;
    if (!stays_inside(path)) return fail(name + " holds a path outside its folder: " + shown);
    auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr) return fail(name + " holds a hard link: " + shown);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // A target counts from the folder the link is in: bin/a to ../lib/a gives lib/a and passes,
      // to ../../lib it gives ../lib and fails. An absolute target replaces the whole path when
      // joined and is refused as absolute.
      if (target == nullptr || !stays_inside((path.parent_path() / target).lexically_normal())) {
        return fail(name + " holds a link that leaves its folder: " + shown);
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail(name + " holds something that is no file or folder: " + shown);
    }
    archive_entry_set_pathname(entry, (into / path).c_str());
    // Anything but ARCHIVE_OK ends the unpacking, libarchive's warnings included, so an entry
    // written only in part is not accepted.
    if (archive_write_header(disk.get(), entry) != ARCHIVE_OK) {
      return fail(shown + " of " + name + " could not be written: " + archive_error_string(disk.get()));
    }
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      int got = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (got == ARCHIVE_EOF) break;
      if (got != ARCHIVE_OK) return fail(name + " could not be read: " + archive_error_string(reader.get()));
      if (archive_write_data_block(disk.get(), block, size, offset) != ARCHIVE_OK) {
        return fail(shown + " of " + name + " could not be written: " + archive_error_string(disk.get()));
      }
    }
    if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK) {
      return fail(shown + " of " + name + " could not be written: " + archive_error_string(disk.get()));
    }
  }
  // Closing sets the folder times and permissions that libarchive puts off until their contents
  // are written; freeing the writer alone would lose an error from that.
  if (archive_write_close(disk.get()) != ARCHIVE_OK) {
    return fail(name + " could not be written: " + archive_error_string(disk.get()));
  }
  return {};
}

// syncfs flushes the whole file system the folder is on, so one call covers all files just
// unpacked without opening each.
Result<void> sync_folder(const fs::path& folder) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.is_open() || ::syncfs(fd.get()) != 0) return fail(folder.string() + " could not be synced");
  return {};
}

}  // namespace

// The line must come without its newline: 42 bytes are exactly 56 characters, and a 57th fails the
// test for whole groups of four.
Result<UpdateKey> read_update_key(std::string_view base64_line) {
  auto bytes = from_base64(base64_line);
  if (!bytes || bytes->size() != 2 + 8 + 32 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("the update key is not a minisign public key");
  }
  UpdateKey key;
  std::copy_n(bytes->begin() + 2, 8, key.id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Result<VerifiedArchive> verify_archive(const UpdateKey& key, std::string_view signature_text, std::string name,
                                       std::string bytes, std::string_view offered, std::string_view running) {
  auto signature = read_signature(signature_text);
  if (!signature) return fail("the signature of " + name + " is not a minisign signature");
  // The id is not itself a proof; it only gives a clearer text than a failed signature when the
  // key is a different one.
  if (signature->id != key.id) return fail(name + " was signed with another key");
  std::optional<std::string> hashed;
  if (signature->prehashed) {
    hashed = blake2b512(bytes);
    if (!hashed) return fail(name + " could not be hashed");
  }
  if (!ed25519_verifies(key, signature->archive.data(), hashed ? *hashed : std::string_view(bytes))) {
    return fail("the signature of " + name + " does not match it");
  }
  // The archive's signature is part of what is signed here, which ties the comment to this
  // archive: a comment taken from another signature file fails. That is why the version is read
  // only after this check.
  std::string signed_text(reinterpret_cast<const char*>(signature->archive.data()), kSignatureBytes);
  signed_text += signature->trusted_comment;
  if (!ed25519_verifies(key, signature->comment.data(), signed_text)) {
    return fail("the trusted comment of " + name + " is not signed");
  }
  auto version = signed_version(signature->trusted_comment);
  if (!version) return fail("the signature of " + name + " states no version");
  if (*version != offered) return fail(name + " is signed for version " + *version + ", not " + std::string(offered));
  if (!version_is_newer(*version, running)) {
    return fail("version " + *version + " of " + name + " is not newer than " + std::string(running));
  }
  return VerifiedArchive(std::move(name), std::move(*version), std::move(bytes));
}

Result<void> install_archive(const VerifiedArchive& archive, const fs::path& install_folder, std::string_view program) {
  // The real folder: libarchive refuses to write through a link on the way.
  std::error_code error;
  fs::path folder = fs::canonical(install_folder, error);
  if (error) return fail(install_folder.string() + " is not there: " + error.message());
  // For /opt/app this is /opt/.app.new. It lies beside the folder because a rename cannot cross
  // file systems.
  const fs::path staging = folder.parent_path() / ("." + folder.filename().string() + ".new");
  fs::remove_all(staging, error);
  if (!fs::create_directory(staging, error)) {
    return fail(staging.string() + " could not be made: " + (error ? error.message() : "it is there already"));
  }
  fs::permissions(staging, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec, error);
  auto placed = [&]() -> Result<void> {
    if (auto unpacked = unpack(archive, staging); !unpacked) return unpacked;
    // symlink_status does not follow links, so a program that is a link is refused as well as a
    // missing one.
    if (!fs::is_regular_file(fs::symlink_status(staging / program))) {
      return fail(archive.name() + " holds no " + std::string(program));
    }
    // The sync comes before the swap: the other way round, a crash could leave the install
    // folder's name on files whose contents never reached the disk.
    if (auto synced = sync_folder(staging); !synced) return synced;
    // RENAME_EXCHANGE needs both folders to exist and leaves no moment in which the install
    // folder's name is gone. The old copy ends up under the staging name.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) {
      return fail(folder.string() + " could not be replaced: " + std::error_code(errno, std::generic_category()).message());
    }
    return {};
  }();
  // Before the swap this is the unfinished copy; after it, the old one.
  fs::remove_all(staging, error);
  if (!placed) return placed;
  // The new copy is in place whatever this answers; it makes the rename last.
  (void)sync_folder(folder.parent_path());
  return {};
}

}  // namespace corvanel::desktop
