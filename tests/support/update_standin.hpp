#pragma once
// A stand-in for the update server, for tests: plain http on 127.0.0.1 (or
// https with a TestCertificate nobody trusts), serving the files put into
// it by path, each answered 200 with its length; any other path 404. It
// records every request, and can hold a download after some bytes until
// released, cut it there (the connection closed with the length already
// announced), or send it slowly, a piece at a time. One thread per
// connection; stops when dropped.
//
// Beside it: minisign key pairs made at test time with the minisign
// program, and tar archives made with libarchive, entries of any kind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvanel::testing {

class UpdateStandin {
 public:
  explicit UpdateStandin(bool tls = false);
  UpdateStandin(const UpdateStandin&) = delete;
  UpdateStandin& operator=(const UpdateStandin&) = delete;
  ~UpdateStandin();

  // "http://127.0.0.1:<port>" (or https).
  std::string origin() const;

  void put(const std::string& path, std::string body);
  // Answers to `path` from now on stop after `bytes` of the body: held
  // until release(), or cut.
  void hold_after(const std::string& path, std::size_t bytes);
  void cut_after(const std::string& path, std::size_t bytes);
  // Sent in pieces of `bytes`, one every `every`.
  void pace(const std::string& path, std::size_t bytes, std::chrono::milliseconds every);
  // Held answers go on; later ones are whole again.
  void release();

  // "GET /linux/latest.json", in the order received.
  std::vector<std::string> requests() const;
  // Waits until an answer is held (false after `limit`).
  bool wait_held(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Waits until every connection so far has ended, a held one also when
  // its client closed it (false after `limit`).
  bool wait_quiet(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A key pair made with `minisign -G` in `folder`, no password; or, not
// made, the pair key.pub and key.sec already there.
class MinisignKey {
 public:
  explicit MinisignKey(const std::filesystem::path& folder, bool make = true);
  // The base64 line of the public key file.
  std::string public_line() const;
  // The signature file's text for `bytes`, with `trusted` as trusted
  // comment; `prehashed` signs the BLAKE2b-512 hash (minisign -H).
  std::string sign(const std::string& bytes, const std::string& trusted, bool prehashed = true) const;

 private:
  std::filesystem::path folder_;
};

struct TarEntry {
  enum class Kind { File, Folder, Link, HardLink };
  std::string path;
  Kind kind = Kind::File;
  std::string body;  // a file's bytes, or a link's target
  int mode = 0644;
};
// A tar file (pax) of these entries, in this order.
std::string tar_of(const std::vector<TarEntry>& entries);

}  // namespace corvanel::testing
