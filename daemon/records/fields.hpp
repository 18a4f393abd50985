#pragma once
// How a record declares its fields, once, for both reading and writing.
//
//   struct Device {
//     std::string name;
//     std::uint64_t until = 0;
//     static constexpr std::string_view record_name = "Device";
//     static constexpr auto fields() {
//       return std::tuple{field("name", &Device::name),
//                         field("until", &Device::until).or_default().omit_default()};
//     }
//   };
//
// Fields come in declared order, which is the order of the positional form
// and of the keys on write. A field is required unless it is or_default()
// (absent, it keeps the value of a default-made record) or a std::optional
// (absent in an object it reads as nothing; in the positional form it is
// required unless or_default()). omit_default() leaves the field out on
// write while it holds the default value. A field may name its own codec,
// field<Codec>(...), where the member's type alone does not say how it reads.
//
// Enumerations list their names, in the order of their values, through
//   constexpr std::array<std::string_view, 3> enum_names(Awake) { ... }

#include <string_view>
#include <tuple>

namespace corvanel::records {

// The codec that the member's type chooses.
struct ByType {};

template <class Record, class Member, class Codec>
struct Field {
  using record_type = Record;
  using member_type = Member;
  using codec_type = Codec;

  std::string_view key;
  Member Record::*member;
  bool has_default = false;
  bool omit_when_default = false;

  constexpr Field or_default() const {
    Field f = *this;
    f.has_default = true;
    return f;
  }
  constexpr Field omit_default() const {
    Field f = *this;
    f.omit_when_default = true;
    return f;
  }
};

template <class Codec = ByType, class Record, class Member>
constexpr Field<Record, Member, Codec> field(std::string_view key, Member Record::*member) {
  return {key, member};
}

}  // namespace corvanel::records
