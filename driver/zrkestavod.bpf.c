// The kernel side of zrkestavod: hooks on a cgroup v2 that report each IPv4 TCP or UDP
// local endpoint a process opens, once per socket, and its cleanup when the socket is
// released. What a socket reported is kept in its socket-local storage, because the
// release hook cannot read the local endpoint any more.
//
// Where each open is seen:
//   TCP client    sockops TCP_CONNECT_CB: inside connect(), after the source port is chosen
//   TCP listener  sockops TCP_LISTEN_CB
//   UDP bound     post_bind4/6 when bind() gave it a port
//   UDP sending   cgroup_skb egress, first datagram (the port is chosen after connect4);
//                 connect4/6 and sendmsg4 record the owner beforehand, in its own context
//   release       sock_release: the cleanup of what was reported
// A dual-stack socket's IPv4-mapped endpoints are reported as IPv4; other IPv6 endpoints
// are only counted.
#include "vmlinux.h"

#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "HookEvent.h"

char LICENSE[] SEC("license") = "GPL";

#define AF_INET 2
#define AF_INET6 10
#define ETH_P_IP 0x0800
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define TCP_LISTEN 10
#define TCP_TIME_WAIT 6
#define TCP_CLOSE 7
#define TCP_NEW_SYN_RECV 12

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
  __u8 owner_known;
  __u8 reported;
  __u8 ipv6_counted;
  __u8 by_hook;  // reported by a hook (else by a snapshot)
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

static __always_inline void count(__u32 slot) {
  __u64* value = bpf_map_lookup_elem(&counters, &slot);
  if (value) *value += 1;
}

static __always_inline void take_owner(struct sock_state* st) {
  struct task_struct* task = bpf_get_current_task_btf();
  st->tgid = task->tgid;
  st->session = task->sessionid;
  st->euid = task->cred->euid.val;
  st->cgroup_id = bpf_get_current_cgroup_id();
  st->owner_known = 1;
}

// True for ::ffff:a.b.c.d.
static __always_inline int is_v4_mapped(const __u32* ip6) {
  return ip6[0] == 0 && ip6[1] == 0 && ip6[2] == bpf_htonl(0xffff);
}

static __always_inline int is_v6_any(const __u32* ip6) {
  return ip6[0] == 0 && ip6[1] == 0 && ip6[2] == 0 && ip6[3] == 0;
}

// Writes the open (or the cleanup) of what `st` holds into the ring buffer.
static __always_inline void emit(const struct sock_state* st, __u32 kind) {
  struct hook_event* e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
  if (!e) {
    count(COUNTER_RING_DROPS);
    return;
  }
  e->cookie = st->cookie;
  e->time_ns = bpf_ktime_get_ns();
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
  bpf_ringbuf_submit(e, 0);
}

// Reports the open once per socket. A lost event still marks the socket reported: the
// snapshot taken after a loss reports it, and its cleanup must then follow.
static __always_inline void report_open(struct sock_state* st, __u64 cookie, __u8 protocol, __u32 local_ip,
                                        __u16 local_port, __u32 remote_ip, __u16 remote_port) {
  if (st->reported) return;
  if (!st->owner_known) take_owner(st);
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

// connect4/connect6/sendmsg4: remember who uses a UDP socket, in that process's context.
static __always_inline void note_udp_owner(struct bpf_sock_addr* ctx) {
  if (ctx->protocol != IPPROTO_UDP || !ctx->sk) return;
  struct sock_state* st = bpf_sk_storage_get(&sockets, ctx->sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
  if (st && !st->reported) take_owner(st);
}

SEC("cgroup/connect4")
int on_connect4(struct bpf_sock_addr* ctx) {
  note_udp_owner(ctx);
  return 1;
}

SEC("cgroup/connect6")
int on_connect6(struct bpf_sock_addr* ctx) {
  __u32 ip6[4] = {ctx->user_ip6[0], ctx->user_ip6[1], ctx->user_ip6[2], ctx->user_ip6[3]};
  if (is_v4_mapped(ip6)) {
    note_udp_owner(ctx);
  } else if (ctx->sk) {
    count_ipv6_once(bpf_sk_storage_get(&sockets, ctx->sk, 0, BPF_SK_STORAGE_GET_F_CREATE));
  }
  return 1;
}

SEC("cgroup/sendmsg4")
int on_sendmsg4(struct bpf_sock_addr* ctx) {
  note_udp_owner(ctx);
  return 1;
}

// An explicitly bound UDP socket receives from anyone: its open is the bind.
static __always_inline void post_bind(struct bpf_sock* sk, __u32 local_ip) {
  if (sk->protocol != IPPROTO_UDP || sk->src_port == 0) return;
  struct sock_state* st = bpf_sk_storage_get(&sockets, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
  if (st) report_open(st, bpf_get_socket_cookie(sk), IPPROTO_UDP, local_ip, sk->src_port, 0, 0);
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
    post_bind(sk, 0);  // dual-stack: it takes IPv4 datagrams too
  } else if (sk->protocol == IPPROTO_UDP) {
    count_ipv6_once(bpf_sk_storage_get(&sockets, sk, 0, BPF_SK_STORAGE_GET_F_CREATE));
  }
  return 1;
}

SEC("sockops")
int on_sockops(struct bpf_sock_ops* ctx) {
  if (ctx->op != BPF_SOCK_OPS_TCP_CONNECT_CB && ctx->op != BPF_SOCK_OPS_TCP_LISTEN_CB) return 1;
  struct bpf_sock* sk = ctx->sk;
  if (!sk) return 1;
  __u32 local_ip = ctx->local_ip4;
  __u32 remote_ip = ctx->remote_ip4;
  if (ctx->family == AF_INET6) {
    __u32 local6[4] = {ctx->local_ip6[0], ctx->local_ip6[1], ctx->local_ip6[2], ctx->local_ip6[3]};
    __u32 remote6[4] = {ctx->remote_ip6[0], ctx->remote_ip6[1], ctx->remote_ip6[2], ctx->remote_ip6[3]};
    int listening = ctx->op == BPF_SOCK_OPS_TCP_LISTEN_CB;
    if (listening && is_v6_any(local6)) {
      local_ip = 0;
    } else if (listening ? is_v4_mapped(local6) : is_v4_mapped(remote6)) {
      local_ip = local6[3];
      remote_ip = remote6[3];
    } else {
      if (listening) count_ipv6_once(bpf_sk_storage_get(&sockets, sk, 0, BPF_SK_STORAGE_GET_F_CREATE));
      return 1;  // an IPv6 connection was counted at connect6
    }
  } else if (ctx->family != AF_INET) {
    return 1;
  }
  struct sock_state* st = bpf_sk_storage_get(&sockets, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
  if (!st) return 1;
  if (ctx->op == BPF_SOCK_OPS_TCP_LISTEN_CB) {
    report_open(st, bpf_get_socket_cookie(ctx), IPPROTO_TCP, local_ip, ctx->local_port, 0, 0);
  } else {
    report_open(st, bpf_get_socket_cookie(ctx), IPPROTO_TCP, local_ip, ctx->local_port, remote_ip,
                bpf_ntohl(ctx->remote_port));
  }
  return 1;
}

struct ip4_udp_header {
  __u8 version_ihl;
  __u8 tos;
  __u16 total_length;
  __u16 id;
  __u16 fragment;
  __u8 ttl;
  __u8 protocol;
  __u16 checksum;
  __u32 saddr;
  __u32 daddr;
};

// The first IPv4 datagram of a UDP socket that no bind reported: its addresses are final here.
SEC("cgroup_skb/egress")
int on_egress(struct __sk_buff* skb) {
  struct bpf_sock* sk = skb->sk;
  if (!sk) return 1;
  sk = bpf_sk_fullsock(sk);
  if (!sk || sk->protocol != IPPROTO_UDP) return 1;
  struct sock_state* st = bpf_sk_storage_get(&sockets, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
  if (!st || st->reported) return 1;
  if (skb->protocol != bpf_htons(ETH_P_IP)) {
    count_ipv6_once(st);
    return 1;
  }
  struct ip4_udp_header ip;
  __u16 ports[2];
  if (bpf_skb_load_bytes(skb, 0, &ip, sizeof(ip)) != 0 || ip.protocol != IPPROTO_UDP) return 1;
  if (bpf_skb_load_bytes(skb, (ip.version_ihl & 0x0f) * 4, ports, sizeof(ports)) != 0) return 1;
  report_open(st, bpf_get_socket_cookie(skb), IPPROTO_UDP, ip.saddr, bpf_ntohs(ports[0]), ip.daddr,
              bpf_ntohs(ports[1]));
  return 1;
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
  owner.session = task->sessionid;
  owner.euid = task->cred->euid.val;
  owner.cgroup_id = task->cgroups->dfl_cgrp->kn->id;
  bpf_seq_write(ctx->meta->seq, &owner, sizeof(owner));
  return 0;
}

// Then every IPv4 (or IPv4-mapped, or dual-stack wildcard) TCP and UDP socket. One that
// no hook reported yet is marked reported here, so that its release gives a cleanup.
static __always_inline void snapshot_socket(struct seq_file* seq, struct sock* sk, __u8 protocol, __u32 uid) {
  __u16 family = sk->__sk_common.skc_family;
  __u8 state = sk->__sk_common.skc_state;
  __u16 port = sk->__sk_common.skc_num;
  if ((family != AF_INET && family != AF_INET6) || port == 0) return;
  __u32 local_ip = sk->__sk_common.skc_rcv_saddr;
  __u32 remote_ip = sk->__sk_common.skc_daddr;
  if (family == AF_INET6) {
    __u32 local6[4], remote6[4];
    for (int i = 0; i < 4; i++) {
      local6[i] = sk->__sk_common.skc_v6_rcv_saddr.in6_u.u6_addr32[i];
      remote6[i] = sk->__sk_common.skc_v6_daddr.in6_u.u6_addr32[i];
    }
    if (!(is_v4_mapped(local6) || is_v6_any(local6)) || !(is_v4_mapped(remote6) || is_v6_any(remote6))) return;
    local_ip = local6[3];
    remote_ip = remote6[3];
  }
  struct sock_state* st = bpf_sk_storage_get(&sockets, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
  if (!st) return;
  struct hook_event e = {};
  e.flags = protocol == IPPROTO_TCP && state == TCP_LISTEN ? HOOK_LISTENING : 0;
  if (st->by_hook) e.flags |= HOOK_SEEN_BY_HOOKS;
  if (!st->reported) {
    st->cookie = bpf_get_socket_cookie(sk);
    st->protocol = protocol;
    st->local_ip = local_ip;
    st->local_port = port;
    st->remote_ip = remote_ip;
    st->remote_port = bpf_ntohs(sk->__sk_common.skc_dport);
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
