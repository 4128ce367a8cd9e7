// The eBPF side of zrkestavod: loads the CO-RE programs (embedded through the libbpf
// skeleton), attaches them to a cgroup v2 folder, reads their events from the ring buffer,
// reads their counters, and runs the socket snapshot iterator.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/HookEvent.h"

struct zrkestavod_bpf;
struct ring_buffer;
struct bpf_link;

namespace zrkestavod {

class Hooks {
 public:
  using Sink = std::function<void(const hook_event&)>;

  Hooks() = default;
  ~Hooks();
  Hooks(const Hooks&) = delete;
  Hooks& operator=(const Hooks&) = delete;

  // Loads the programs and attaches them to `cgroup_path` (every process below it).
  // False with one line saying what is missing in *error (BTF, BPF support, privileges,
  // the cgroup).
  [[nodiscard]] bool Attach(const std::string& cgroup_path, bool verbose, Sink sink, std::string* error);

  // Readable when events wait in the ring buffer.
  [[nodiscard]] int EventFd() const;
  // Hands every waiting event to the sink; the number handed, or negative on failure.
  int Consume();
  // Every IPv4 TCP and UDP socket of every process that exists now.
  [[nodiscard]] bool Snapshot(std::vector<hook_event>* sockets, std::string* error);
  // A counter summed over the processors.
  [[nodiscard]] uint64_t Counter(hook_counter slot) const;

 private:
  static int OnEvent(void* self, void* data, size_t size);

  zrkestavod_bpf* m_skel = nullptr;
  ring_buffer* m_ring = nullptr;
  std::vector<bpf_link*> m_links;
  bpf_link* m_owners = nullptr;  // the snapshot iterators
  bpf_link* m_tcp = nullptr;
  bpf_link* m_udp = nullptr;
  Sink m_sink;
  int m_cgroup = -1;
};

}  // namespace zrkestavod
