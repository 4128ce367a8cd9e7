// Which of several source sockets a notification leaves from, when the appliance asked
// for more than one source port: the connection's hash must match the hash of the
// socket's own address towards the appliance, so that each connection keeps one port.
#pragma once

#include <cstdint>
#include <string_view>

// n - fold(h) - 1, where fold(h) = (g ^ (g >> 8)) & (n - 1) and g = h ^ (h >> 16).
// Always within 0 .. n-1 for n >= 1.
[[nodiscard]] int32_t SourceHashIndex(uint32_t h, int32_t n);

// The index a connection aims at; addresses and ports host order.
[[nodiscard]] int32_t ConnectionTargetIndex(uint32_t local_ip, uint16_t local_port, uint32_t remote_ip,
                                            uint16_t remote_port, int32_t n);

// The first i in 0 .. n-1 whose source address (bind_ip, port + i) hashes, against the
// appliance's address, to `target`; -1 when none does. The address and port fields are
// hashed as a socket address stores them (network order) read as little-endian numbers.
// Only the first `available` indexes are tried: a later first match has no socket anyway,
// and the appliance's count can be far larger than the sockets that could be bound.
[[nodiscard]] int32_t ChooseSourceSocket(uint32_t bind_ip, uint16_t port, uint32_t appliance_ip,
                                         uint16_t appliance_port, int32_t n, int32_t target,
                                         int32_t available = INT32_MAX);

