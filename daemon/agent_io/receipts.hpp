#pragma once
// Delivery receipts: a message sent with a client-chosen id leaves a small
// file under <home>/receipts/, so that the same id is never taken for a
// different message and the same message is not queued or typed twice, even
// across restarts. A reserved receipt is an empty file; a committed one
// holds the digest of the terminal id, the message id and the text.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/crypto.hpp"
#include "core/result.hpp"

namespace corvanel::daemon {

// SHA-256 over each part's length (8 bytes, little-endian) and its bytes.
crypto::Digest hash_parts(const std::vector<std::string_view>& parts);

struct Receipt {
  std::filesystem::path path;
  crypto::Digest contents{};
};

// <home>/receipts/<hex digest of term>/<hex digest of id>, holding the
// digest of term, id and text.
Receipt receipt_for(const std::filesystem::path& home, std::string_view term, std::string_view id,
                    std::string_view text);

enum class ReceiptState {
  reserved,   // a new empty file was made
  committed,  // the file holds exactly the expected contents
  taken,      // the file holds anything else, an empty one included
};

// Blocking: creates the file exclusively (folders 0700, file 0600).
Result<ReceiptState> reserve_receipt_now(const Receipt& receipt);

// On the blocking pool; a failed job is "background task failed".
boost::asio::awaitable<Result<ReceiptState>> reserve_receipt(Receipt receipt);
boost::asio::awaitable<Result<void>> commit_receipt(Receipt receipt);
// Removes the file; every failure is ignored.
boost::asio::awaitable<void> abandon_receipt(Receipt receipt);

// Starts the removal of the terminal's receipts folder and returns at once;
// a failure other than a missing folder is logged.
void remove_terminal_receipts(const std::filesystem::path& home, std::string_view term);

}  // namespace corvanel::daemon
