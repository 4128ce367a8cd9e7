// The eBPF side of zrkestavod: loads the CO-RE programs (embedded through the libbpf
// skeleton), attaches them to a cgroup v2 folder, reads their events from the ring buffer,
// reads their counters, and runs the socket snapshot iterator.
//
// The hooks outlive the daemon: their links, the ring buffer, the socket storage, the
// counters and the daemon's own state are pinned in a bpffs folder. A daemon that finds
// the pins reuses the maps and puts its programs behind the pinned links, so events keep
// being queued while no daemon runs, and the next one reads on where the last stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/HookEvent.h"

struct zrkestavod_bpf;
struct ring_buffer;
struct bpf_link;
struct bpf_program;

namespace zrkestavod {

struct HookOptions {
  std::string cgroup_path;  // the cgroup v2 folder whose processes are watched
  bool cgroup_is_root = true;  // the hierarchy's root: every process
  std::string pin_dir;      // a folder on a bpffs; made when missing
  uint64_t own_netns_cookie = 0;  // sockets of other namespaces are only counted (0: none are)
  bool verbose = false;
};

class Hooks {
 public:
  using Sink = std::function<void(const hook_event&)>;

  Hooks() = default;
  ~Hooks();
  Hooks(const Hooks&) = delete;
  Hooks& operator=(const Hooks&) = delete;

  // Loads the programs, reusing the pinned maps when there are, and attaches them (or
  // puts them behind the pinned links). False with one line saying what is missing in
  // *error (BTF, BPF support, privileges, the cgroup, the pins). *notice tells of pins
  // of an older layout that were dropped.
  [[nodiscard]] bool Attach(const HookOptions& options, Sink sink, std::string* error, std::string* notice);
  // The hook that follows UDP sends ("fexit/udp_sendmsg", else "tp_btf/sock_send_length").
  [[nodiscard]] std::string SendHook() const;
  // True when an earlier daemon's pins were taken over.
  [[nodiscard]] bool Resumed() const { return m_resumed; }
  // Removes every pin of `pin_dir` and the folder (the hooks detach once no daemon holds
  // them). True when nothing is left; false with the reason.
  [[nodiscard]] static bool Unpin(const std::string& pin_dir, std::string* error);

  // Readable when events wait in the ring buffer (not every event wakes it: see Consume).
  [[nodiscard]] int EventFd() const;
  // Hands every waiting event to the sink; the number handed, or negative on failure.
  int Consume();
  // How long the poll may sleep without reading the ring after a turn that handed
  // `consumed` events, having been woken by the ring or not: events are queued without a
  // wake-up while they come, so a busy ring is read every millisecond; -1 when idle.
  [[nodiscard]] static int PollTimeoutMs(int consumed, bool timed_out);
  // Every IPv4 TCP and UDP socket of every process that exists now.
  [[nodiscard]] bool Snapshot(std::vector<hook_event>* sockets, std::string* error);
  // A counter summed over the processors.
  [[nodiscard]] uint64_t Counter(hook_counter slot) const;
  // The daemons' state kept across restarts (mapped from the pinned map).
  [[nodiscard]] daemon_state* State() const { return m_state; }

 private:
  static int OnEvent(void* self, void* data, size_t size);
  bool Load(const HookOptions& options, bool trace_function, std::string* error, std::string* notice);
  bool ReuseMaps(const std::string& pin_dir, std::string* error, std::string* notice);
  bool AttachHooks(const HookOptions& options, std::string* error);

  zrkestavod_bpf* m_skel = nullptr;
  bpf_program* m_sends = nullptr;  // the hook that follows UDP sends
  ring_buffer* m_ring = nullptr;
  std::vector<bpf_link*> m_links;  // pinned: closing them leaves the hooks attached
  std::vector<int> m_link_fds;     // pinned links updated in place
  bpf_link* m_owners = nullptr;    // the snapshot iterators
  bpf_link* m_tcp = nullptr;
  bpf_link* m_udp = nullptr;
  daemon_state* m_state = nullptr;
  Sink m_sink;
  int m_cgroup = -1;
  bool m_resumed = false;
};

}  // namespace zrkestavod
