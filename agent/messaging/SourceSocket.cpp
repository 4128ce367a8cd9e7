/*
 * Chooses which of n source ports a connection's notification leaves from. ConnectionTargetIndex
 * hashes the connection's addresses and ports into a target index. ChooseSourceSocket then tries
 * source ports port, port+1, ... and returns the first offset whose hash against the appliance's
 * address equals that target, so one connection always maps to the same socket.
 */
#include "agent/messaging/SourceSocket.h"

namespace {
// A network-order field read back as a little-endian host number.
uint32_t AsStored16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t AsStored32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
}  // namespace

int32_t SourceHashIndex(uint32_t h, int32_t n) {
  const uint32_t g = h ^ (h >> 16);
  const uint32_t fold = (g ^ (g >> 8)) & static_cast<uint32_t>(n - 1);
  // Any n ≥ 1 keeps the result in 0 .. n-1, but every index is reachable only when n is a power of
  // two; e.g. n = 3 masks with 2, so fold is 0 or 2 and index 1 never comes out. With n = 4 and
  // fold 0 the result is 3.
  return n - static_cast<int32_t>(fold) - 1;
}

int32_t ConnectionTargetIndex(uint32_t local_ip, uint16_t local_port, uint32_t remote_ip, uint16_t remote_port,
                              int32_t n) {
  return SourceHashIndex(uint32_t{remote_port} ^ uint32_t{local_port} ^ remote_ip ^ local_ip, n);
}

int32_t ChooseSourceSocket(uint32_t bind_ip, uint16_t port, uint32_t appliance_ip, uint16_t appliance_port, int32_t n,
                           int32_t target, int32_t available) {
  const uint32_t appliance_port_field = AsStored16(appliance_port);
  const uint32_t address_part = AsStored32(bind_ip) ^ AsStored32(appliance_ip);
  const int32_t tried = available < n ? available : n;
  for (int32_t i = 0; i < tried; ++i) {
    const uint16_t source_port = static_cast<uint16_t>(port + i);
    const uint32_t h = (AsStored16(source_port) ^ appliance_port_field) ^ address_part;
    if (SourceHashIndex(h, n) == target) return i;
  }
  return -1;
}
