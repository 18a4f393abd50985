#pragma once
// The one way the programs' own files (the daemon's home, the desktop's
// application folder, the tool's profile) are read and replaced: whole,
// atomically and flushed to disk, so a crash or power loss leaves either
// the old or the complete new content. Also how a damaged file is moved
// out of the way.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanel::base {

// Replaces the file with exactly these bytes and permission bits (whatever the
// umask): a temporary file beside it is written, flushed, renamed over it, and
// the folder is flushed (a failed folder flush is logged: the file is in
// place by then). On failure the old file stays whole and no temporary file
// is left behind; errors are "{path}: {system text}".
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Removes the temporary files that writes cut short left in the folder: a
// temporary whose writing process is gone. Each removal is logged.
void remove_interrupted_writes(const std::filesystem::path& folder);

// Creates the file with these bytes only when no file of that name exists;
// it appears whole or not at all. Gives false, touching nothing, when the
// file was already there.
Result<bool> write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

enum class ReadFailure { none, missing, unreadable, not_utf8 };

struct TextRead {
  std::string text;
  ReadFailure failure = ReadFailure::none;
  Error error;         // "{path}: {reason}" (bad UTF-8 alone as it is), unless failure is none
  std::string reason;  // the cause alone, for texts that name the file their own way

  bool ok() const { return failure == ReadFailure::none; }
};

// Whether a read opens the file a symbolic link points at. Files that
// outside programs replace while the reader runs are read without following.
enum class Links { follow, refuse };

// Reads a whole file that must be UTF-8 text; a bad encoding is
// "stream did not contain valid UTF-8". Only a regular file is read: the
// open never waits (a FIFO put in the file's place has no writer to wait
// for) and anything else is "{path} is not a regular file".
TextRead read_text_file(const std::filesystem::path& path, Links links = Links::follow);

// Renames the file to its name + ".damaged" (replacing an older one) and logs
// `why`, with " (kept as {new path})" when the rename worked; true then.
bool set_aside(const std::filesystem::path& path, std::string why);

// set_aside with "{path} is damaged: {error}; {consequence}". Never fails.
void set_aside_damaged(const std::filesystem::path& path, std::string_view error, std::string_view consequence);

}  // namespace corvanel::base
