// noise-vectors FILE...: runs every Noise_IK_25519_AESGCM_SHA256 vector of
// cacophony-format files (fixed static and ephemeral keys, prologues and
// payloads) through both handshake roles and the transport, and checks every
// message, and the handshake hash where the vector gives one (vectors from
// some implementations leave it out). Prints "N passed, M failed".
#include <boost/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "core/hex.hpp"
#include "core/noise_state.hpp"

namespace json = boost::json;
using namespace corvanel;

namespace {

// Carries the reason for a failure from any depth of run_vector to the catch in main, so that one
// bad vector does not stop the others.
struct Failed {
  std::string why;
};

// An absent field gives nullopt, but a field that is present and not a string, JSON null included,
// throws Failed.
std::optional<std::string> optional_text_field(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw Failed{std::string(name) + " is not text"};
  return std::string(value->get_string());
}

// Turns absence into a failure as well, for the fields that a vector must have.
std::string text_field(const json::object& object, std::string_view name) {
  auto text = optional_text_field(object, name);
  if (!text) throw Failed{"missing " + std::string(name)};
  return *text;
}

Bytes bytes_field(const json::object& object, std::string_view name) {
  auto bytes = hex::decode(text_field(object, name));
  if (!bytes) throw Failed{std::string(name) + " is not hex"};
  return *bytes;
}

Key key_field(const json::object& object, std::string_view name) {
  auto key = hex::decode_key(text_field(object, name));
  if (!key) throw Failed{std::string(name) + " is not a 32-byte key"};
  return *key;
}

// Unwraps a result or throws Failed with the step's name in front of the error. The result is
// taken by value so that its value can be moved out.
template <class T>
T check(Result<T, noise::Error> result, const std::string& step) {
  if (!result) throw Failed{step + ": " + result.error().message()};
  return std::move(result).value();
}

void check(Result<void, noise::Error> result, const std::string& step) {
  if (!result) throw Failed{step + ": " + result.error().message()};
}

// Plays both roles against one vector. Messages alternate, the initiator sending those with even
// numbers; the first two are the handshake and the rest use the transport ciphers split from it.
// Returns normally just when everything matches, and throws Failed at the first difference.
void run_vector(const json::object& vector) {
  auto initiator = check(
      noise::HandshakeState::create(true, key_field(vector, "init_static"),
                                    key_field(vector, "init_remote_static"),
                                    bytes_field(vector, "init_prologue")),
      "initiator");
  // In the IK pattern the responder learns the initiator's static key from the first message, so
  // it starts without one.
  auto responder = check(noise::HandshakeState::create(false, key_field(vector, "resp_static"),
                                                       std::nullopt,
                                                       bytes_field(vector, "resp_prologue")),
                         "responder");
  // The ephemeral keys must be fixed before any message is written; with random ones the output
  // could not match the recorded ciphertext.
  check(initiator.set_ephemeral(key_field(vector, "init_ephemeral")), "initiator ephemeral");
  check(responder.set_ephemeral(key_field(vector, "resp_ephemeral")), "responder ephemeral");

  const std::optional<std::string> handshake_hash = optional_text_field(vector, "handshake_hash");
  const json::value* messages = vector.if_contains("messages");
  if (!messages || !messages->is_array()) throw Failed{"missing messages"};
  const json::array& list = messages->get_array();

  // Filled at message 1. Later messages dereference them without a check, which the order of the
  // loop makes valid.
  std::optional<noise::CipherPair> initiator_ciphers;
  std::optional<noise::CipherPair> responder_ciphers;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_object()) throw Failed{"message " + std::to_string(i) + " is no object"};
    const json::object& message = list[i].get_object();
    const Bytes payload = bytes_field(message, "payload");
    const Bytes ciphertext = bytes_field(message, "ciphertext");
    const bool from_initiator = i % 2 == 0;
    const std::string step = "message " + std::to_string(i);
    Bytes written;
    Bytes read;
    if (i < 2) {
      auto& sender = from_initiator ? initiator : responder;
      auto& receiver = from_initiator ? responder : initiator;
      written = check(sender.write_message(payload), step + " write");
      // The receiver gets the vector's ciphertext, not what the sender just wrote, so each role is
      // tested against the recorded bytes by itself.
      read = check(receiver.read_message(ciphertext), step + " read");
      if (i == 1) {
        // The two roles must agree even if the vector gives no hash. When it does, comparing the
        // initiator's is enough, as both are equal by then.
        if (initiator.handshake_hash() != responder.handshake_hash() ||
            (handshake_hash && hex::encode(initiator.handshake_hash()) != *handshake_hash)) {
          throw Failed{"handshake hash differs"};
        }
        // Both handshake messages have been processed here, so each side can derive its own pair
        // of transport ciphers.
        initiator_ciphers = initiator.split();
        responder_ciphers = responder.split();
      }
    } else {
      // Each direction has its own cipher on both sides: message 2 is encrypted with the
      // initiator's initiator_to_responder and decrypted with the responder's. The references
      // matter, since a copy would lose the nonce count between messages.
      auto& send = from_initiator ? initiator_ciphers->initiator_to_responder
                                  : responder_ciphers->responder_to_initiator;
      auto& receive = from_initiator ? responder_ciphers->initiator_to_responder
                                     : initiator_ciphers->responder_to_initiator;
      check(send.encrypt_with_ad({}, payload, written), step + " encrypt");
      check(receive.decrypt_with_ad({}, ciphertext, read), step + " decrypt");
    }
    // Reached by handshake and transport messages alike, as both branches fill written and read.
    if (written != ciphertext) throw Failed{step + ": ciphertext differs"};
    if (read != payload) throw Failed{step + ": payload differs"};
  }
  // Without this an empty or one-message list would pass with the handshake incomplete.
  if (list.size() < 2) throw Failed{"fewer than two messages"};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: noise-vectors FILE...\n";
    return 2;
  }
  int passed = 0;
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // A failed open leaves the stream in a failed state, so this one test after the copy covers
    // it. The file counts as one failure and the run goes on.
    if (!file) {
      std::cerr << argv[i] << ": cannot read the file\n";
      ++failed;
      continue;
    }
    boost::system::error_code ec;
    json::value root = json::parse(text.str(), ec);
    // The parse error is tested first, so root is looked at just after a good parse. The pointer
    // leads into root, which must outlive the loop below.
    const json::value* vectors = ec || !root.is_object() ? nullptr : root.get_object().if_contains("vectors");
    if (!vectors || !vectors->is_array()) {
      std::cerr << argv[i] << ": not a file of test vectors\n";
      ++failed;
      continue;
    }
    for (const json::value& entry : vectors->get_array()) {
      if (!entry.is_object()) continue;
      const json::object& vector = entry.get_object();
      const json::value* name = vector.if_contains("protocol_name");
      // Vectors of other protocols are skipped and count neither as passed nor as failed.
      if (!name || !name->is_string() || name->get_string() != noise::kProtocolName) continue;
      try {
        run_vector(vector);
        ++passed;
      } catch (const Failed& failure) {
        // The number counts what passed or failed before, from 0 and across all files; skipped
        // entries are not in it.
        std::cerr << argv[i] << ": vector " << passed + failed << ": " << failure.why << "\n";
        ++failed;
      }
    }
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  if (passed + failed == 0) std::cerr << "no " << noise::kProtocolName << " vector found\n";
  // Finding no matching vector is also a failure, so a wrong file cannot look like success. Status
  // 2 is kept for wrong usage.
  return failed == 0 && passed > 0 ? 0 : 1;
}
