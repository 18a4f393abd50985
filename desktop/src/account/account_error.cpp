/*
 * Makes the errors that account calls fail with and turns one into JSON. The fixed ones look up
 * their text in the UI language when they are made and carry status 0, except signed_out with 401;
 * read_error_body takes what it can from the body of a refused reply and keeps that reply's
 * status.
 */
#include "desktop/src/account/account_error.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "desktop/texts/ui_text.hpp"

namespace corvanel::desktop {

namespace json = boost::json;

namespace {
AccountError made(const char* code, UiKey text, std::uint16_t status) {
  return AccountError{code, std::string(ui_text(ui_language(), text)), status};
}
}  // namespace

json::value account_error_json(const AccountError& error) {
  return json::object{{"code", error.code}, {"message", error.message}, {"status", error.status}};
}

AccountError unreachable_error() { return made("unreachable", UiKey::account_unreachable, 0); }
AccountError signed_out_error() { return made("signed_out", UiKey::signed_out, 401); }
// Shows the same text as signed_out_error; only the code and the status tell the two apart.
AccountError session_changed_error() { return made("session_changed", UiKey::signed_out, 0); }
AccountError no_session_error() { return made("no_session", UiKey::no_session, 0); }
AccountError keychain_error() { return made("keychain", UiKey::session_not_saved, 0); }

AccountError bad_reply_error(std::string reader_message) { return AccountError{"bad_reply", std::move(reader_message), 0}; }

AccountError read_error_body(std::uint16_t status, const json::value& body) {
  AccountError error{std::to_string(status), "", status};
  const json::object* object = body.if_object();
  if (object == nullptr) return error;
  auto text = [&](const char* key) -> const json::string* {
    const json::value* member = object->if_contains(key);
    return member == nullptr ? nullptr : member->if_string();
  };
  // A value that is no string counts as absent: {"error": 5, "code": "gone"} gives "gone". An
  // empty "error" string still wins over "code".
  if (const json::string* code = text("error")) {
    error.code = *code;
  } else if (const json::string* other = text("code")) {
    error.code = *other;
  }
  if (const json::string* message = text("message")) error.message = *message;
  return error;
}

}  // namespace corvanel::desktop
