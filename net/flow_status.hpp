#pragma once
// FlowStatus: a stream's flow-control figures as the session publishes them
// after each incoming frame (only when they changed). Pacing reads it.

#include <cstdint>

namespace corvanel::net {

struct FlowStatus {
  std::uint64_t granted_total = 0;  // sum of the peer's WINDOW credits on the stream
  std::uint64_t largest_grant = 0;  // the largest single credit, 0 before the first
  std::uint32_t path_epoch = 0;     // raised whenever a path is added or dropped
  friend bool operator==(const FlowStatus&, const FlowStatus&) = default;
};

}  // namespace corvanel::net
