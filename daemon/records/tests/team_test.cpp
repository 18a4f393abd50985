// The account service's records: all fields required, types checked,
// the role's two forms and the positional forms' length texts.
#include <gtest/gtest.h>

#include "daemon/records/json.hpp"
#include "daemon/records/team.hpp"
#include "daemon/records/tests/support.hpp"

namespace corvanel::records {
namespace {

using testing::error_of;

// Reads the account service's records from short JSON texts and compares whole values or exact
// error texts. The helper here builds a complete Grant around a permission passed as raw JSON, so
// callers supply the quotes themselves, and it splices extra members in before the closing brace.
// The permission value starts at column 100, and the expected columns of the role errors count
// from there.
std::string grant(std::string_view permission, std::string_view extra = "") {
  return R"({"teamId":"t","hostId":"h","memberId":"m","deviceId":"d","key":"k","connectionId":"c","permission":)" +
         std::string(permission) + R"(,"version":3,"until":1767139300)" + std::string(extra) + "}";
}

TEST(Grant, ReadsBothRoleForms) {
  auto g = read<Grant>(grant(R"("viewer")", R"(,"tenth":{"x":1})"));
  ASSERT_TRUE(g.ok()) << g.error().message;
  EXPECT_EQ(*g, (Grant{"t", "h", "m", "d", "k", "c", TeamRole::viewer, 3, 1767139300}));
  // The enumerator ends in an underscore because operator is a C++ keyword; the JSON name has
  // none.
  EXPECT_EQ(read<Grant>(grant(R"({"operator": null})"))->permission, TeamRole::operator_);
  auto positional = read<Grant>(R"(["t","h","m","d","k","c","operator",3,4])");
  ASSERT_TRUE(positional.ok()) << positional.error().message;
  EXPECT_EQ(positional->until, 4u);
  EXPECT_EQ(read<TeamRole>(R"( { "viewer" : null } )").value(), TeamRole::viewer);
}

TEST(Grant, Errors) {
  // The map form of a role holds exactly one variant with a null value, so a second member fails
  // where the first ends, at column 115. A repeated field is reported at the end of its second
  // key, before its value is read.
  struct {
    std::string text;
    const char* error;
  } const cases[] = {
      {grant("null"), "expected value at line 1 column 100"},
      {grant("7"), "expected value at line 1 column 100"},
      {grant(R"("admin")"), "unknown variant `admin`, expected `viewer` or `operator` at line 1 column 106"},
      {grant(R"({"operator":1})"), "invalid type: integer `1`, expected unit at line 1 column 112"},
      {grant(R"({"operator":null,"viewer":null})"), "expected value at line 1 column 115"},
      {grant(R"("viewer")", R"(,"until":5)"), "duplicate field `until` at line 1 column 146"},
      {R"(["t","h","m","d","k","c","operator",3])", "invalid length 8, expected struct Grant with 9 elements at line 1 column 38"},
      {R"({"teamId":"t"})", "missing field `hostId` at line 1 column 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Grant>(c.text), c.error) << c.text;
}

TEST(Proof, UntilIsAnUnsignedInteger) {
  EXPECT_EQ(read<Proof>(R"({"hostId":"h","connectionId":"c","nonce":"n","until":9})")->until, 9u);
  // A negative number is an integer out of range, hence an invalid value, while a fraction is an
  // invalid type.
  EXPECT_EQ(error_of<Proof>(R"({"hostId":"h","connectionId":"c","nonce":"n","until":-1})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 55");
  EXPECT_EQ(error_of<Proof>(R"({"hostId":"h","connectionId":"c","nonce":"n","until":1.5})"),
            "invalid type: floating point `1.5`, expected u64 at line 1 column 56");
  EXPECT_EQ(error_of<Proof>(R"(["h","c"])"), "invalid length 2, expected struct Proof with 4 elements at line 1 column 9");
}

TEST(Enrollment, AnswersNeedEveryField) {
  auto target = read<EnrollmentTarget>(R"({"hostName":"ana-laptop","teamName":"Site","hostId":"h","teamId":"t"})");
  ASSERT_TRUE(target.ok());
  // The initialiser follows declaration order, team id first, although the text above lists the
  // host name first: members are matched by key.
  EXPECT_EQ(*target, (EnrollmentTarget{"t", "h", "Site", "ana-laptop"}));
  EXPECT_EQ(error_of<EnrollmentTarget>(R"(["t"])"),
            "invalid length 1, expected struct Target with 4 elements at line 1 column 5");
  // The qualifier is needed: inside a test body plain Setup would find the member function of that
  // name in GoogleTest's Test class.
  EXPECT_EQ(error_of<records::Setup>(R"({"teamId":"t","hostId":"h","hostToken":"team.x","accountKey":"k"})"),
            "missing field `relay` at line 1 column 65");
  // The wrong type is reported although later fields are missing too, since missing fields are
  // only looked for at the closing brace.
  EXPECT_EQ(error_of<records::Setup>(R"({"teamId":"t","hostId":5})"), "invalid type: integer `5`, expected a string at line 1 column 24");
}

}  // namespace
}  // namespace corvanel::records
