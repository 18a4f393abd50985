// The handshake and channel against dissononce, an independent Noise
// implementation, in both roles, with this system's prologues and payloads.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "core/noise.hpp"
#include "core/pairing.hpp"

namespace corvanel::noise {
namespace {

// The Python peer as a child process, spoken to in hex lines.
class Peer {
 public:
  // Two pipes carry the talk: the child reads one as its stdin and writes the other as its stdout,
  // while this process keeps the opposite ends as stdio streams.
  explicit Peer(std::vector<std::string> args) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      // The child drops its copy of this write end, or its own stdin would never reach end of file
      // after the test closes in_.
      close(to_child[1]);
      close(from_child[0]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(CORVANEL_PYTHON));
      argv.push_back(const_cast<char*>(NOISE_PEER_SCRIPT));
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(CORVANEL_PYTHON, argv.data());
      // Reached only when execv fails; _exit leaves the forked copy without running the test
      // program's exit handlers or flushing its inherited buffers.
      _exit(127);
    }
    close(to_child[0]);
    // While this process held the child's write end, receive could never see end of file from a
    // child that had exited.
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
  }
  ~Peer() {
    // Closing in_ before waitpid gives a child that is still reading its end of file; the other
    // order could leave both processes waiting.
    if (in_) fclose(in_);
    if (out_) fclose(out_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void send(ByteView bytes) {
    std::fputs((hex::encode(bytes) + "\n").c_str(), in_);
    // A stream on a pipe is buffered, so without the flush the peer could wait for a line while
    // the test blocks in receive.
    std::fflush(in_);
  }
  Bytes receive() {
    std::string line;
    char buffer[4096];
    // A 65535-byte message is 131070 hex digits, so a line is joined from many buffers until its
    // newline. An empty line string means the peer ended without answering, whereas an empty
    // message still brings a newline.
    while (std::fgets(buffer, sizeof buffer, out_)) {
      line += buffer;
      if (line.back() == '\n') break;
    }
    auto bytes = hex::decode(line);
    EXPECT_TRUE(bytes && !line.empty()) << "the peer answered " << line;
    return bytes.value_or(Bytes{});
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

void exchange_transport(Peer& peer, Channel& channel) {
  // The echo adds the 5 bytes of "echo:", so the longest text comes back at exactly kMaxPlaintext.
  const std::string texts[] = {"", "first", std::string(kMaxPlaintext - 5, 'z')};
  for (const std::string& text : texts) {
    peer.send(channel.encrypt(as_bytes(text)).value());
    auto echo = channel.decrypt(peer.receive());
    ASSERT_TRUE(echo.ok()) << echo.error().message();
    EXPECT_EQ(as_text(*echo), "echo:" + text);
  }
  // A sealed message holds at least its 16-byte tag, so an empty line cannot be mistaken for one.
  peer.send({});
}

struct Link {
  std::string name;
  Bytes prologue;
};

std::vector<Link> links() {
  return {{"direct", prologue("direct", "direct")}, {"relay", prologue("h-7f3a", "c-19")}};
}

TEST(NoiseInterop, DeviceAgainstAnIndependentComputer) {
  for (const Link& link : links()) {
    SCOPED_TRACE(link.name);
    Keypair device = Keypair::generate().value();
    Keypair computer = Keypair::generate().value();
    pairing::Claim claim;
    claim.secret.fill(0x42);
    claim.name = "test phone";
    const Bytes payload = claim.encode();

    Peer peer({"responder", hex::encode(computer.private_key), "-", hex::encode(link.prologue),
               ""});
    auto started = Initiator::start_with(device.private_key, computer.public_key, link.prologue,
                                         payload);
    ASSERT_TRUE(started.ok());
    peer.send(started->message);
    // The peer reports the static key it learned, then the payload, then its handshake answer; the
    // reads must keep that order.
    EXPECT_EQ(peer.receive(), Bytes(device.public_key.begin(), device.public_key.end()));
    EXPECT_EQ(peer.receive(), payload);
    auto channel = std::move(started->initiator).finish(peer.receive());
    ASSERT_TRUE(channel.ok()) << channel.error().message();
    exchange_transport(peer, *channel);
  }
}

TEST(NoiseInterop, ComputerAgainstAnIndependentDevice) {
  for (const Link& link : links()) {
    SCOPED_TRACE(link.name);
    Keypair device = Keypair::generate().value();
    Keypair computer = Keypair::generate().value();
    const Bytes payload(1024, 0x5c);

    Peer peer({"initiator", hex::encode(device.private_key), hex::encode(computer.public_key),
               hex::encode(link.prologue), hex::encode(payload)});
    // Here the peer speaks first, so its handshake message is read before anything is sent.
    auto accepted = accept_handshake(computer.private_key, link.prologue, peer.receive());
    ASSERT_TRUE(accepted.ok()) << accepted.error().message();
    EXPECT_EQ(accepted->remote_static, device.public_key);
    EXPECT_EQ(accepted->payload, payload);
    auto answered = answer_handshake(std::move(accepted->state));
    ASSERT_TRUE(answered.ok());
    peer.send(answered->message);
    EXPECT_EQ(peer.receive(), Bytes{});  // the answer's payload is empty
    exchange_transport(peer, answered->channel);
  }
}

TEST(NoiseInterop, IndependentDeviceWithAnotherPrologueIsRefused) {
  Keypair device = Keypair::generate().value();
  Keypair computer = Keypair::generate().value();
  Peer peer({"initiator", hex::encode(device.private_key), hex::encode(computer.public_key),
             hex::encode(prologue("direct", "direct")), ""});
  // The keys match and only the prologue differs, so the refusal comes from the prologue being
  // bound into the handshake.
  auto accepted = accept_handshake(computer.private_key, prologue("h-7f3a", "c-19"),
                                   peer.receive());
  EXPECT_EQ(accepted.error().message(), "decrypt error");
}

}  // namespace
}  // namespace corvanel::noise
