#pragma once
// The account pass: what a phone signed in to the owner's account shows in
// its first handshake message to a computer linked to that account, so it
// can connect without pairing. "acct1", the host id, the phone's static key,
// the end of access and the phone's name, signed with the account's key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace corvanel::account {

struct AccountPass {
  std::string host_id;
  std::string name;
  Key key{};
  std::uint64_t until = 0;  // seconds since the epoch
};

// A pass may reach at most 90 days ahead.
constexpr std::uint64_t kLongestPass = 7'776'000;

// Nothing unless the bytes are exactly one pass signed with the account key.
// The signature is checked before any field is read.
std::optional<AccountPass> read_account_pass(const Key& account_key, ByteView pass);

// Whether the pass lets in this device on this computer at `now`: same host
// id, same static key, and an end after now but no more than 90 days ahead.
bool account_pass_admits(const AccountPass& pass, std::string_view host_id, const Key& device_key,
                         std::uint64_t now);

}  // namespace corvanel::account
