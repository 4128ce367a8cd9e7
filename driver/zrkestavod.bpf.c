// The kernel side of zrkestavod: hooks on a cgroup v2 that report each IPv4 TCP or UDP
// local endpoint a process opens, and its cleanup when the socket is released. What a
// socket reported is kept in its socket-local storage, because the release hook cannot
// read the local endpoint any more.
//
// Where each open is seen:
//   TCP client    sockops TCP_CONNECT_CB: inside connect(), after the source port is chosen
//   TCP listener  sockops TCP_LISTEN_CB
//   UDP bound     post_bind4/6 when bind() gave it a port
//   UDP sending   fexit of udp_sendmsg (UDP sends only, never other traffic): a connected
//                 socket with its peer, an unconnected one with remote 0.0.0.0:0
//   release       sock_release: the cleanup of what was reported
// A socket whose endpoint changes (a refused connect() tried again from a new port, a UDP
// socket connected elsewhere) gets the cleanup of the old endpoint, then the open of the
// new one, under the same cookie.
// A dual-stack socket's IPv4-mapped endpoints are reported as IPv4; other IPv6 endpoints
// (a v6-only [::] too) are only counted. Sockets of other network namespaces than the
// daemon's are only counted: their addresses mean nothing outside.
#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "HookEvent.h"

char LICENSE[] SEC("license") = "GPL";

#define AF_INET 2
#define AF_INET6 10
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define SOCK_DGRAM 2
#define TCP_ESTABLISHED 1
#define TCP_LISTEN 10
#define TCP_TIME_WAIT 6
#define TCP_CLOSE 7
#define TCP_NEW_SYN_RECV 12

// Set by the daemon before loading.
const volatile __u64 own_netns_cookie = 0;  // 0: every namespace counts as its own
const volatile __u8 filter_cgroup = 0;      // fexit: only processes below watched_cgroup

// Wake-ups of the daemon. A wake-up costs the connecting process a cross-CPU interrupt
// and switch, so events are submitted without one, except when the last was long enough
// ago (a lone event is read at once) or the ring fills. The daemon polls every
// WAKE_INTERVAL_NS while events come, so those that woke nobody are read within it.
#define WAKE_INTERVAL_NS 1000000ULL  // 1 ms: the daemon's poll period while busy
#define WAKE_BYTES (512 * 1024)      // an eighth of the ring
__u64 last_wakeup_ns = 0;

struct sock_state {
  __u64 cookie;
  __u64 cgroup_id;
  __u32 local_ip;
  __u32 remote_ip;
  __u16 local_port;
  __u16 remote_port;
  __u32 tgid;
  __u32 session;
  __u32 euid;
  __u8 protocol;
  __u8 reported;
  __u8 ipv6_counted;
  __u8 by_hook;      // reported by a hook (else by a snapshot)
  __u8 other_netns;  // of another network namespace: counted, never reported
};

struct {
  __uint(type, BPF_MAP_TYPE_RINGBUF);
  __uint(max_entries, 4 * 1024 * 1024);
} events SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_SK_STORAGE);
  __uint(map_flags, BPF_F_NO_PREALLOC);
  __type(key, int);
  __type(value, struct sock_state);
} sockets SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
  __uint(max_entries, COUNTER_SLOTS);
  __type(key, __u32);
  __type(value, __u64);
} counters SEC(".maps");

// What the daemon has handled, kept across its restarts (the programs never touch it).
struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, struct daemon_state);
  __uint(map_flags, BPF_F_MMAPABLE);
} daemon SEC(".maps");

// The watched cgroup, for the hook that is not a cgroup hook.
struct {
  __uint(type, BPF_MAP_TYPE_CGROUP_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, __u32);
} watched_cgroup SEC(".maps");

static __always_inline void count(__u32 slot) {
  __u64* value = bpf_map_lookup_elem(&counters, &slot);
  if (value) *value += 1;
}

// The socket's state, made on first use; a failure to make it is counted.
static __always_inline struct sock_state* state_of(void* sk) {
  struct sock_state* st = bpf_sk_storage_get(&sockets, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
  if (!st) count(COUNTER_STORAGE_FAILURES);
  return st;
}

static __always_inline void take_owner(struct sock_state* st) {
  struct task_struct* task = bpf_get_current_task_btf();
  st->tgid = task->tgid;
  // A kernel without CONFIG_AUDIT has no audit sessions.
  st->session = bpf_core_field_exists(task->sessionid) ? task->sessionid : 0xffffffff;
  st->euid = task->cred->euid.val;
  st->cgroup_id = bpf_get_current_cgroup_id();
}

// True for ::ffff:a.b.c.d.
static __always_inline int is_v4_mapped(const __u32* ip6) {
  return ip6[0] == 0 && ip6[1] == 0 && ip6[2] == bpf_htonl(0xffff);
}

static __always_inline int is_v6_any(const __u32* ip6) {
  return ip6[0] == 0 && ip6[1] == 0 && ip6[2] == 0 && ip6[3] == 0;
}

static __always_inline int is_v6_only(struct sock* sk) {
  return BPF_CORE_READ_BITFIELD(&sk->__sk_common, skc_ipv6only);
}

// The same for a TCP socket that a sockops program sees.
static __always_inline int is_tcp_v6_only(struct bpf_sock* sk) {
  if (!bpf_core_type_exists(struct tcp6_sock)) return 0;  // a kernel without IPv6
  struct tcp6_sock* tcp6 = bpf_skc_to_tcp6_sock(sk);
  return tcp6 && is_v6_only(&tcp6->tcp.inet_conn.icsk_inet.sk);
}

// False for a socket of another network namespace, which is counted once.
static __always_inline int in_own_netns(struct sock_state* st, __u64 netns_cookie) {
  if (st->other_netns) return 0;
  if (own_netns_cookie == 0 || netns_cookie == own_netns_cookie) return 1;
  st->other_netns = 1;
  count(COUNTER_OTHER_NETNS);
  return 0;
}

// Writes the open (or the cleanup) of what `st` holds into the ring buffer.
static __always_inline void emit(const struct sock_state* st, __u32 kind) {
  const __u64 now = bpf_ktime_get_ns();
  struct hook_event* e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
  if (!e) {
    count(COUNTER_RING_DROPS);
    return;
  }
  e->cookie = st->cookie;
  e->time_ns = now;
  e->kind = kind;
  e->protocol = st->protocol;
  e->local_ip = st->local_ip;
  e->remote_ip = st->remote_ip;
  e->local_port = st->local_port;
  e->remote_port = st->remote_port;
  e->tgid = st->tgid;
  e->session = st->session;
  e->euid = st->euid;
  e->flags = 0;
  e->socket_address = 0;
  e->cgroup_id = st->cgroup_id;
  __u64 flags = BPF_RB_NO_WAKEUP;
  if (now - last_wakeup_ns >= WAKE_INTERVAL_NS || bpf_ringbuf_query(&events, BPF_RB_AVAIL_DATA) >= WAKE_BYTES) {
    last_wakeup_ns = now;
    flags = BPF_RB_FORCE_WAKEUP;
  }
  bpf_ringbuf_submit(e, flags);
}

// Reports the socket's endpoint: the open the first time, and again (after the cleanup of
// the old one) when it changed. A lost event still marks the socket reported: the snapshot
// taken after a loss reports it, and its cleanup must then follow.
static __always_inline void report_open(struct sock_state* st, __u64 cookie, __u8 protocol, __u32 local_ip,
                                        __u16 local_port, __u32 remote_ip, __u16 remote_port) {
  if (st->reported) {
    if (st->protocol == protocol && st->local_ip == local_ip && st->local_port == local_port &&
        st->remote_ip == remote_ip && st->remote_port == remote_port) {
      return;
    }
    emit(st, HOOK_CLEANUP);
  }
  take_owner(st);
  st->cookie = cookie;
  st->protocol = protocol;
  st->local_ip = local_ip;
  st->local_port = local_port;
  st->remote_ip = remote_ip;
  st->remote_port = remote_port;
  st->reported = 1;
  st->by_hook = 1;
  emit(st, HOOK_OPEN);
}

static __always_inline void count_ipv6_once(struct sock_state* st) {
  if (st && !st->ipv6_counted) {
    st->ipv6_counted = 1;
    count(COUNTER_IPV6);
  }
}

// connect() or sendto() of an IPv6 socket: one to an IPv6 peer is counted.
static __always_inline void count_ipv6_peer(struct bpf_sock_addr* ctx) {
  __u32 ip6[4] = {ctx->user_ip6[0], ctx->user_ip6[1], ctx->user_ip6[2], ctx->user_ip6[3]};
  if (is_v4_mapped(ip6) || !ctx->sk) return;
  struct sock_state* st = state_of(ctx->sk);
  if (st && in_own_netns(st, bpf_get_netns_cookie(ctx))) count_ipv6_once(st);
}

SEC("cgroup/connect6")
int on_connect6(struct bpf_sock_addr* ctx) {
  count_ipv6_peer(ctx);
  return 1;
}

SEC("cgroup/sendmsg6")
int on_sendmsg6(struct bpf_sock_addr* ctx) {
  count_ipv6_peer(ctx);
  return 1;
}

// An explicitly bound UDP socket receives from anyone: its open is the bind.
static __always_inline void post_bind(struct bpf_sock* sk, __u32 local_ip) {
  if (sk->protocol != IPPROTO_UDP || sk->src_port == 0) return;
  struct sock_state* st = state_of(sk);
  if (st && in_own_netns(st, bpf_get_netns_cookie(sk))) {
    report_open(st, bpf_get_socket_cookie(sk), IPPROTO_UDP, local_ip, sk->src_port, 0, 0);
  }
}

SEC("cgroup/post_bind4")
int on_post_bind4(struct bpf_sock* sk) {
  post_bind(sk, sk->src_ip4);
  return 1;
}

SEC("cgroup/post_bind6")
int on_post_bind6(struct bpf_sock* sk) {
  __u32 ip6[4] = {sk->src_ip6[0], sk->src_ip6[1], sk->src_ip6[2], sk->src_ip6[3]};
  if (is_v4_mapped(ip6)) {
    post_bind(sk, ip6[3]);
  } else if (is_v6_any(ip6)) {
    // Dual-stack: it takes IPv4 datagrams too. (A v6-only one cannot be told apart here,
    // the bind hook sees no socket options.)
    post_bind(sk, 0);
  } else if (sk->protocol == IPPROTO_UDP) {
    struct sock_state* st = state_of(sk);
    if (st && in_own_netns(st, bpf_get_netns_cookie(sk))) count_ipv6_once(st);
  }
  return 1;
}

SEC("sockops")
int on_sockops(struct bpf_sock_ops* ctx) {
  if (ctx->op != BPF_SOCK_OPS_TCP_CONNECT_CB && ctx->op != BPF_SOCK_OPS_TCP_LISTEN_CB) return 1;
  struct bpf_sock* sk = ctx->sk;
  if (!sk) return 1;
  const int listening = ctx->op == BPF_SOCK_OPS_TCP_LISTEN_CB;
  __u32 local_ip = ctx->local_ip4;
  __u32 remote_ip = ctx->remote_ip4;
  if (ctx->family == AF_INET6) {
    __u32 local6[4] = {ctx->local_ip6[0], ctx->local_ip6[1], ctx->local_ip6[2], ctx->local_ip6[3]};
    __u32 remote6[4] = {ctx->remote_ip6[0], ctx->remote_ip6[1], ctx->remote_ip6[2], ctx->remote_ip6[3]};
    if (listening && is_v6_any(local6) && !is_tcp_v6_only(sk)) {
      local_ip = 0;
    } else if (listening ? is_v4_mapped(local6) : is_v4_mapped(remote6)) {
      local_ip = local6[3];
      remote_ip = remote6[3];
    } else {
      if (listening) {
        struct sock_state* st = state_of(sk);
        if (st && in_own_netns(st, bpf_get_netns_cookie(ctx))) count_ipv6_once(st);
      }
      return 1;  // an IPv6 connection was counted at connect6
    }
  } else if (ctx->family != AF_INET) {
    return 1;
  }
  struct sock_state* st = state_of(sk);
  if (!st || !in_own_netns(st, bpf_get_netns_cookie(ctx))) return 1;
  if (listening) {
    report_open(st, bpf_get_socket_cookie(ctx), IPPROTO_TCP, local_ip, ctx->local_port, 0, 0);
  } else {
    report_open(st, bpf_get_socket_cookie(ctx), IPPROTO_TCP, local_ip, ctx->local_port, remote_ip,
                bpf_ntohl(ctx->remote_port));
  }
  return 1;
}

// The namespace of a socket that the tracing hook sees as a kernel structure.
static __always_inline __u64 netns_cookie_of(struct sock* sk) {
  struct net* net = sk->__sk_common.skc_net.net;
  return bpf_core_field_exists(net->net_cookie) ? net->net_cookie : 0;
}

// After every UDP send (IPv4, and IPv4-mapped or dual-stack from an IPv6 socket): a socket
// that no bind reported gets its open with the first datagram, a connected one with its
// peer, an unconnected one with remote 0.0.0.0:0 (where it sends is not followed); a
// socket connected elsewhere since is reported again.
static __always_inline void udp_sent(struct sock* sk) {
  if (filter_cgroup && bpf_current_task_under_cgroup(&watched_cgroup, 0) != 1) return;
  const __u16 port = sk->__sk_common.skc_num;
  if (port == 0) return;
  const int connected = sk->__sk_common.skc_state == TCP_ESTABLISHED;
  __u32 local_ip = sk->__sk_common.skc_rcv_saddr;
  if (sk->__sk_common.skc_family == AF_INET6) {
    if (!bpf_core_field_exists(sk->__sk_common.skc_v6_rcv_saddr)) return;
    __u32 local6[4], remote6[4];
    for (int i = 0; i < 4; i++) {
      local6[i] = sk->__sk_common.skc_v6_rcv_saddr.in6_u.u6_addr32[i];
      remote6[i] = sk->__sk_common.skc_v6_daddr.in6_u.u6_addr32[i];
    }
    // IPv4 goes only through a dual-stack wildcard or an IPv4-mapped address.
    if (is_v4_mapped(local6)) {
      local_ip = local6[3];
    } else if (is_v6_any(local6) && !is_v6_only(sk)) {
      local_ip = 0;
    } else {
      return;
    }
    if (connected && !is_v4_mapped(remote6)) return;  // an IPv6 peer: counted at connect6
  }
  struct sock_state* st = bpf_sk_storage_get(&sockets, sk, 0, 0);
  if (st && st->reported && !connected && st->remote_port == 0) return;  // the usual case, cheaply
  if (!st) st = state_of(sk);
  if (!st || !in_own_netns(st, netns_cookie_of(sk))) return;
  report_open(st, bpf_get_socket_cookie(sk), IPPROTO_UDP, local_ip, port,
              connected ? sk->__sk_common.skc_daddr : 0, connected ? bpf_ntohs(sk->__sk_common.skc_dport) : 0);
}

// Runs on UDP sends only, where the kernel lets programs trace functions.
SEC("fexit/udp_sendmsg")
int BPF_PROG(on_udp_sendmsg, struct sock* sk, struct msghdr* msg, size_t len, int ret) {
  udp_sent(sk);
  return 0;
}

// Else the send tracepoint: every send() of any socket, so the others leave at once.
SEC("tp_btf/sock_send_length")
int BPF_PROG(on_send_length, struct sock* sk, int ret, int flags) {
  if (sk->sk_protocol == IPPROTO_UDP && sk->sk_type == SOCK_DGRAM) udp_sent(sk);
  return 0;
}

SEC("cgroup/sock_release")
int on_sock_release(struct bpf_sock* sk) {
  struct sock_state* st = bpf_sk_storage_get(&sockets, sk, 0, 0);
  if (st && st->reported) emit(st, HOOK_CLEANUP);
  return 1;
}

// The snapshot, in two parts joined by the daemon. First which process holds each socket
// (by the socket's kernel address): the task's view of a socket is not one the socket
// storage may be reached from.
SEC("iter/task_file")
int socket_owners(struct bpf_iter__task_file* ctx) {
  struct task_struct* task = ctx->task;
  struct file* file = ctx->file;
  if (!task || !file) return 0;
  struct socket* sock = bpf_sock_from_file(file);
  if (!sock || !sock->sk) return 0;
  struct socket_owner owner = {};
  owner.socket_address = (__u64)sock->sk;
  owner.tgid = task->tgid;
  owner.session = bpf_core_field_exists(task->sessionid) ? task->sessionid : 0xffffffff;
  owner.euid = task->cred->euid.val;
  owner.cgroup_id = task->cgroups->dfl_cgrp->kn->id;
  bpf_seq_write(ctx->meta->seq, &owner, sizeof(owner));
  return 0;
}

// Then every IPv4 (or IPv4-mapped, or dual-stack wildcard) TCP and UDP socket of the
// daemon's namespace (the iterators see no other). One that no hook reported yet is
// marked reported here, so that its release gives a cleanup. The iterator reports the
// endpoint as the hooks would, so that a later hook sees no change.
static __always_inline void snapshot_socket(struct seq_file* seq, struct sock* sk, __u8 protocol, __u32 uid) {
  __u16 family = sk->__sk_common.skc_family;
  __u8 state = sk->__sk_common.skc_state;
  __u16 port = sk->__sk_common.skc_num;
  if ((family != AF_INET && family != AF_INET6) || port == 0) return;
  __u32 local_ip = sk->__sk_common.skc_rcv_saddr;
  __u32 remote_ip = sk->__sk_common.skc_daddr;
  if (family == AF_INET6) {
    if (!bpf_core_field_exists(sk->__sk_common.skc_v6_rcv_saddr)) return;
    __u32 local6[4], remote6[4];
    for (int i = 0; i < 4; i++) {
      local6[i] = sk->__sk_common.skc_v6_rcv_saddr.in6_u.u6_addr32[i];
      remote6[i] = sk->__sk_common.skc_v6_daddr.in6_u.u6_addr32[i];
    }
    if (!(is_v4_mapped(local6) || is_v6_any(local6)) || !(is_v4_mapped(remote6) || is_v6_any(remote6))) return;
    if (is_v6_any(local6) && is_v6_only(sk)) return;
    local_ip = local6[3];
    remote_ip = remote6[3];
  }
  // A UDP socket counts as connected only when it is (its peer is kept after a disconnect).
  const int peer = protocol == IPPROTO_TCP || state == TCP_ESTABLISHED;
  struct sock_state* st = state_of(sk);
  if (!st || st->other_netns) return;
  struct hook_event e = {};
  e.flags = protocol == IPPROTO_TCP && state == TCP_LISTEN ? HOOK_LISTENING : 0;
  if (st->by_hook) e.flags |= HOOK_SEEN_BY_HOOKS;
  if (!st->reported) {
    st->cookie = bpf_get_socket_cookie(sk);
    st->protocol = protocol;
    st->local_ip = local_ip;
    st->local_port = port;
    st->remote_ip = peer ? remote_ip : 0;
    st->remote_port = peer ? bpf_ntohs(sk->__sk_common.skc_dport) : 0;
    st->tgid = 0;
    st->session = 0xffffffff;
    st->euid = uid;
    st->cgroup_id = 0;
    st->reported = 1;
  }
  e.cookie = st->cookie;
  e.socket_address = (__u64)sk;
  e.time_ns = bpf_ktime_get_ns();
  e.kind = HOOK_OPEN;
  e.protocol = st->protocol;
  e.local_ip = st->local_ip;
  e.remote_ip = st->remote_ip;
  e.local_port = st->local_port;
  e.remote_port = st->remote_port;
  e.tgid = st->tgid;
  e.session = st->session;
  e.euid = st->euid;
  e.cgroup_id = st->cgroup_id;
  bpf_seq_write(seq, &e, sizeof(e));
}

SEC("iter/tcp")
int tcp_sockets(struct bpf_iter__tcp* ctx) {
  struct sock_common* skc = ctx->sk_common;
  if (!skc) return 0;
  __u8 state = skc->skc_state;
  // Time-wait and request sockets have no owner any more, or not yet.
  if (state == TCP_CLOSE || state == TCP_TIME_WAIT || state == TCP_NEW_SYN_RECV) return 0;
  snapshot_socket(ctx->meta->seq, (struct sock*)skc, IPPROTO_TCP, ctx->uid);
  return 0;
}

SEC("iter/udp")
int udp_sockets(struct bpf_iter__udp* ctx) {
  struct udp_sock* udp = ctx->udp_sk;
  if (!udp) return 0;
  snapshot_socket(ctx->meta->seq, (struct sock*)udp, IPPROTO_UDP, ctx->uid);
  return 0;
}
