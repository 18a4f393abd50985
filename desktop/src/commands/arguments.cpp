/*
 * Converts the arguments of one call into typed values or a refusal that can be shown to the page.
 * The accessors go through one lookup, which rejects a bytes payload and a missing key before a
 * value is looked at. Typed values then pass through the records reader, while a channel is parsed
 * here and handed to the call's own channel function. The object only refers to the call, so the
 * call must outlive it.
 */
#include "desktop/src/commands/arguments.hpp"

#include <boost/json/serialize.hpp>

#include "core/decimal.hpp"
#include "daemon/records/codec.hpp"

namespace corvanel::desktop {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace

Error Arguments::refuse(std::string_view key, std::string_view reason) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + std::string(reason));
}

// The pointer leads into the call's payload and is valid only as long as that is unchanged. A key
// that is present with a JSON null counts as found.
Result<const boost::json::value*> Arguments::find(std::string_view key) const {
  const auto* object = std::get_if<boost::json::object>(&call_.payload);
  if (object == nullptr) {
    return refuse(key, "command " + call_.name + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
  }
  auto it = object->find(key);
  if (it == object->end()) return refuse(key, "command " + call_.name + " missing required key " + std::string(key));
  return &it->value();
}

template <class T>
Result<T> Arguments::read(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::move(value).error();
  // The parsed value is written back to text because the reader works on text; that way its own
  // message can serve as the reason.
  std::string text = boost::json::serialize(**value);
  records::Reader reader(text);
  T out{};
  if (!records::Json<T>::read(reader, out)) return refuse(key, reader.message());
  return out;
}

Result<std::string> Arguments::text(std::string_view key) const { return read<std::string>(key); }
Result<bool> Arguments::boolean(std::string_view key) const { return read<bool>(key); }
Result<std::uint32_t> Arguments::u32(std::string_view key) const { return read<std::uint32_t>(key); }
Result<records::Awake> Arguments::awake(std::string_view key) const { return read<records::Awake>(key); }

Result<boost::json::value> Arguments::any(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::move(value).error();
  // Returns a copy, so the result does not depend on the call's lifetime.
  return **value;
}

Result<ChannelPtr> Arguments::channel(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::move(value).error();
  // A value that is not a string is refused with the key, in the reader's wording; the reader is
  // made here only to produce that message.
  if (!(*value)->is_string()) {
    std::string text = boost::json::serialize(**value);
    records::Reader reader(text);
    (void)reader.invalid_type("a channel");
    return refuse(key, reader.message());
  }
  std::string_view text = (*value)->get_string();
  // "__CHANNEL__:7" leaves "7" and gives channel 7. A missing prefix and a rest that does not
  // parse as a 32-bit number both end in the refusal below.
  auto n = text.starts_with(kChannelPrefix) ? parse_decimal<std::uint32_t>(text.substr(kChannelPrefix.size()))
                                            : std::nullopt;
  if (!n) {
    return fail("invalid channel `" + std::string(text) + "` for command `" + call_.name +
                "`: a channel is __CHANNEL__: followed by its number");
  }
  return call_.channel(*n);
}

}  // namespace corvanel::desktop
