// The pooled record of one message to the appliance. It has one owner at a time: its
// creator, the send queue, the dispatcher, the outstanding table or the pool.
#pragma once

#include <cstdint>
#include <string>

#include "agent/core/Sid.h"

enum : uint32_t { OP_OPEN = 0, OP_CLOSE = 1, OP_NONE = 2 };

enum : uint32_t {
  SEND_RESET = 1,          // reset request, in the clear
  SEND_PING_RESPONSE = 2,  // answer to an appliance ping, in the clear
  SEND_CONNECTION = 3,     // connection opened or closed, encrypted
  SEND_LOGOFF = 4,         // session logged off, encrypted
  SEND_RESEND = 5,         // notification rebuilt from an "Unknown SessionID" reply, encrypted
};

struct send_data_t {
  // While the record is free in the pool its first 8 bytes hold the free-list link.
  uint32_t op = OP_NONE;
  uint8_t protocol = 0;            // 1 TCP, 2 UDP, 0 none
  uint32_t local_ip = 0;           // host order; 0: send every address of the host
  uint16_t local_port = 0xFFFF;    // host order
  uint32_t request_id;             // assigned when first built; kept for retransmissions
  uint32_t remote_ip = 0;          // host order; 0: no destination elements
  uint16_t remote_port = 0;        // host order
  CSid owner_sid;                  // owner of the connection, with its account
  uint32_t kind = 0;               // SEND_*
  std::string user_name;           // SEND_LOGOFF and SEND_RESEND
  std::string domain_name;         // SEND_LOGOFF and SEND_RESEND
  uint8_t non_user = 0;            // honoured for SEND_RESEND only
  uint32_t session_id = 0xFFFFFFFF;
  int64_t time_sent = 0;           // seconds since the epoch at the last tracked send
  int32_t send_count = 0;          // retransmission rounds
  uint16_t reply_port = 0;         // SEND_PING_RESPONSE: the ping's source port

  send_data_t() {}  // request_id is left unset on purpose: it is assigned before use
};

// Whoever gives records back to the pool (the agent core object).
class ISendDataOwner {
 public:
  virtual ~ISendDataOwner() = default;
  // Takes memory from the pool and constructs a record; null when the pool has none.
  virtual send_data_t* AllocSendData() = 0;
  // Empties the record's texts and identifier and returns it to the pool.
  virtual void ReleaseSendData(send_data_t* record) = 0;
};
