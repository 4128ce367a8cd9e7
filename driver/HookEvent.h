// One event of the kernel hooks, as they write it into the ring buffer (and the snapshot
// iterator into its output). Shared by the eBPF programs and the daemon, so plain C types.
// Addresses are in network order as the kernel keeps them; ports in host order.
#pragma once

#ifndef __VMLINUX_H__
#include <linux/types.h>
#endif

enum hook_event_kind { HOOK_OPEN = 0, HOOK_CLEANUP = 1 };

// Snapshot events only: what the iterator knew of the socket.
enum hook_event_flags {
  HOOK_SEEN_BY_HOOKS = 1,  // a hook reported it before (so it is not an accepted connection)
  HOOK_LISTENING = 2,      // a TCP listener
};

// Slots of the per-CPU counter array.
enum hook_counter {
  COUNTER_RING_DROPS = 0,   // events the full ring buffer could not take
  COUNTER_IPV6 = 1,         // IPv6 endpoints, which the record cannot carry
  COUNTER_STORAGE_FAILURES = 2,  // sockets whose socket storage could not be made
  COUNTER_OTHER_NETNS = 3,  // sockets of other network namespaces, not reported
  COUNTER_SLOTS = 4,
};

struct hook_event {
  __u64 cookie;       // the socket cookie: stable for the socket's life
  __u64 time_ns;      // CLOCK_MONOTONIC when the hook ran
  __u32 kind;         // enum hook_event_kind
  __u32 protocol;     // IPPROTO_TCP or IPPROTO_UDP
  __u32 local_ip;     // network order
  __u32 remote_ip;    // network order
  __u16 local_port;   // host order
  __u16 remote_port;  // host order
  __u32 tgid;         // the process (thread group)
  __u32 session;      // audit session id, 4294967295 when none
  __u32 euid;         // effective uid
  __u32 flags;        // enum hook_event_flags (snapshot events)
  __u64 socket_address;  // snapshot events: the kernel's address of the socket, to find its owner
  __u64 cgroup_id;    // the owning process's cgroup v2 (its inode number), to find its log-in session
};

// What the daemon had seen, kept in a pinned map across its restarts.
struct daemon_state {
  __u64 ring_drops_seen;  // the ring buffer drops it had logged
  __u64 started;          // daemons started on these pins
};

// Snapshot: a process that holds a socket.
struct socket_owner {
  __u64 socket_address;
  __u32 tgid;
  __u32 session;
  __u32 euid;
  __u32 unused;
  __u64 cgroup_id;
};
