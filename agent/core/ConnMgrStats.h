// The connection manager's traffic counters, in the order the state file stores them
// (ten little-endian 32-bit values, 40 bytes).
#pragma once

#include <cstdint>

struct ConnMgrStats {
  uint32_t notifications_sent;    // datagrams sent, reset requests and ping responses not counted
  uint32_t open_requests;         // records put into the outstanding table (retransmissions included)
  uint32_t close_requests;        // close and log-off notifications handed to the sender
  uint32_t bad_responses;         // received datagrams the parser rejected
  uint32_t queue_pending;         // records in the send queue now
  uint32_t deleted_no_response;   // records dropped after their last retry
  uint32_t queue_capacity;        // the send queue's capacity
  uint32_t waiting_for_response;  // records in the outstanding table now
  uint32_t queue_overflows;       // records the full send queue dropped
  uint32_t responses_received;    // replies processed as acknowledgements
};
static_assert(sizeof(ConnMgrStats) == 40, "the state file holds exactly ten 32-bit counters");
