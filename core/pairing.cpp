/*
 * Writes a pairing offer as a link and reads it back, and does the same for the binary claim a
 * device sends. Parsing fetches one parameter at a time through query_value, which finds the raw
 * pair first and decodes only its value, so an escaped separator cannot split a field. The version
 * is checked before the other fields, and a field error carries the letter of the parameter at
 * fault.
 */
#include "core/pairing.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"

namespace corvanel::pairing {
namespace {

// Works on bytes: a plus sign stays a plus sign, and the result may not be UTF-8, which
// query_value checks afterwards.
std::optional<std::string> percent_decode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out.push_back(value[i]);
      continue;
    }
    // Both digits must be there: in "a%4" the percent sign is at 1, and 1 + 2 reaches the size 3,
    // so it is refused.
    if (i + 2 >= value.size()) return std::nullopt;
    const int high = hex::digit_value(value[i + 1]);
    const int low = hex::digit_value(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 and 15, which join to 0x2F, a slash.
    out.push_back(static_cast<char>(high << 4 | low));
    i += 2;
  }
  return out;
}

}  // namespace

std::string pairing_code_error(const Error& error) {
  switch (error.kind) {
    case Error::Kind::NotAnOffer: return "not a pairing code";
    case Error::Kind::Version: return "this pairing code needs a newer version of the app";
    case Error::Kind::Field: break;
  }
  return std::string("the pairing code is incomplete or damaged (") + error.letter + ")";
}

std::string Error::message() const { return pairing_code_error(*this); }

std::string percent_encode(std::string_view text, std::string_view kept) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, because a negative char shifted right would index outside kUpper. The byte 0xE9
    // becomes "%E9".
    const auto byte = static_cast<unsigned char>(c);
    if (ascii::is_alnum(c) || kept.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kUpper[byte >> 4]);
      out.push_back(kUpper[byte & 0x0f]);
    }
  }
  return out;
}

Result<std::string, Error> query_value(std::string_view query, char letter) {
  while (true) {
    const std::size_t amp = query.find('&');
    // Without an ampersand amp is npos, and substr then takes all that is left.
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == std::string_view(&letter, 1)) {
      auto value = percent_decode(pair.substr(eq + 1));
      // The first parameter with this name decides: if its value is bad the search ends here, even
      // when a good duplicate follows.
      if (!value || value->empty() || !utf8::is_valid(*value)) return Error::field(letter);
      return std::move(*value);
    }
    if (amp == std::string_view::npos) return Error::field(letter);
    query.remove_prefix(amp + 1);
  }
}

std::string format_pairing_uri(const Offer& offer) {
  // Percent encoding turns & and = inside a value into escapes, so they cannot end the field
  // early. Hex text needs no escaping.
  return std::string(kUriPrefix) + "v=1&r=" + percent_encode(offer.relay) +
         "&h=" + percent_encode(offer.host) + "&k=" + hex::encode(offer.host_key) +
         "&s=" + hex::encode(offer.secret) + "&t=" + percent_encode(offer.token);
}

Result<Offer, Error> parse_pairing_uri(std::string_view text) {
  text = utf8::trim(text);
  if (!text.starts_with(kUriPrefix)) return Error{Error::Kind::NotAnOffer};
  const std::string_view query = text.substr(kUriPrefix.size());

  // Checked first, so a code of another version reports Version even if its other fields are
  // missing or look different.
  auto version = query_value(query, 'v');
  if (!version) return std::move(version).error();
  if (*version != "1") return Error{Error::Kind::Version};

  Offer offer;
  auto relay = query_value(query, 'r');
  if (!relay) return std::move(relay).error();
  if (!relay->starts_with("ws://") && !relay->starts_with("wss://")) return Error::field('r');
  offer.relay = std::move(*relay);

  auto host = query_value(query, 'h');
  if (!host) return std::move(host).error();
  offer.host = std::move(*host);

  auto key_text = query_value(query, 'k');
  if (!key_text) return std::move(key_text).error();
  auto key = hex::decode_key(*key_text);
  if (!key) return Error::field('k');
  offer.host_key = *key;

  auto secret_text = query_value(query, 's');
  if (!secret_text) return std::move(secret_text).error();
  auto secret = hex::decode(*secret_text);
  // The secret must be exactly 16 bytes, that is 32 hex digits; the copy below relies on it to
  // stay inside the array.
  if (!secret || secret->size() != offer.secret.size()) return Error::field('s');
  std::copy(secret->begin(), secret->end(), offer.secret.begin());

  auto token = query_value(query, 't');
  if (!token) return std::move(token).error();
  offer.token = std::move(*token);
  return offer;
}

Result<Offer, Error> Offer::parse(std::string_view text) { return parse_pairing_uri(text); }

std::optional<Claim> Claim::decode(ByteView bytes) {
  // 5 bytes of magic and 16 of secret make 21, so a claim is 21 to 85 bytes long. At 21 the name
  // is empty, which is accepted.
  const std::size_t fixed = kMagic.size() + std::tuple_size_v<Secret>;
  if (bytes.size() < kMagic.size() || as_text(bytes.first(kMagic.size())) != kMagic) {
    return std::nullopt;
  }
  if (bytes.size() < fixed || bytes.size() > fixed + kMaxName) {
    return std::nullopt;
  }
  const std::string_view name = as_text(bytes.subspan(fixed));
  if (!utf8::is_valid(name)) return std::nullopt;
  Claim claim;
  std::copy_n(bytes.begin() + kMagic.size(), claim.secret.size(), claim.secret.begin());
  claim.name = std::string(utf8::trim(utf8::without_controls(name)));
  return claim;
}

Bytes Claim::encode() const {
  std::size_t cut = 0;
  while (cut < name.size()) {
    const std::size_t step = utf8::next(name, cut).length;
    // Stops before a character that would not fit whole: with 63 bytes taken and a two-byte
    // character next, the name ends at 63.
    if (cut + step > kMaxName) break;
    cut += step;
  }
  Bytes out;
  out.reserve(kMagic.size() + secret.size() + cut);
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  out.insert(out.end(), secret.begin(), secret.end());
  out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(cut));
  return out;
}

}  // namespace corvanel::pairing
