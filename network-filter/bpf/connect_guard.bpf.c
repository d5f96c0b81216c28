// Connect and send hooks on the cgroup v2 root: refuse every new connection of a blocked
// executable before a packet leaves, count the refusals, and tell the filter about each connect
// so that connections shorter than its poll interval are still seen.
//
// Built without kernel headers: the few kernel structures read here are declared with
// preserve_access_index, so libbpf relocates the field offsets against the running kernel's BTF.
// The helpers need the kernel's BPF types declared first: keep this order.
// clang-format off
#include <linux/bpf.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>
// clang-format on

#include "connect_guard.h"

#define AF_INET 2
#define AF_INET6 10
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

struct super_block {
  unsigned int s_dev;
} __attribute__((preserve_access_index));

struct inode {
  unsigned long i_ino;
  struct super_block *i_sb;
} __attribute__((preserve_access_index));

struct file {
  struct inode *f_inode;
} __attribute__((preserve_access_index));

struct mm_struct {
  struct file *exe_file;
} __attribute__((preserve_access_index));

typedef struct {
  unsigned int val;
} kuid_t;

struct cred {
  kuid_t euid;
} __attribute__((preserve_access_index));

struct task_struct {
  struct mm_struct *mm;
  int tgid;
  char comm[16];
  struct task_struct *group_leader;
  unsigned long long start_boottime;
  const struct cred *cred;
} __attribute__((preserve_access_index));

struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, VELK_BLOCKED_MAX_ENTRIES);
  __type(key, struct velk_exe_key);
  __type(value, __u8);
} blocked SEC(".maps");

// Refusals per executable, summed by the filter at each poll; never lost when the ring is full.
struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, VELK_BLOCKED_MAX_ENTRIES);
  __type(key, struct velk_exe_key);
  __type(value, __u64);
} drops SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_RINGBUF);
  __uint(max_entries, VELK_EVENTS_RING_BYTES);
} events SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, VELK_FLOW_BYTES_MAX_ENTRIES);
  __type(key, __u64);
  __type(value, struct velk_flow_bytes);
} flow_bytes SEC(".maps");

// Destinations of unconnected datagram sockets and their payload; entries are made by the
// send hooks only, so the packet hooks never fill the map with traffic nobody reported.
struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, VELK_DATAGRAM_PEERS_MAX_ENTRIES);
  __type(key, struct velk_datagram_peer);
  __type(value, struct velk_datagram_bytes);
} datagram_peers SEC(".maps");

// The name each executable was last started by (see struct velk_exe_name); the oldest go first.
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, VELK_EXE_NAMES_MAX_ENTRIES);
  __type(key, struct velk_exe_key);
  __type(value, struct velk_exe_name);
} exe_names SEC(".maps");

// Who bound each TCP port (struct velk_binder): names the accepted connections, which no
// process is running when the handshake completes; the oldest go first.
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, VELK_BINDERS_MAX_ENTRIES);
  __type(key, struct velk_port_key);
  __type(value, struct velk_binder);
} binders SEC(".maps");

// Room to build one name: too big for the hook's stack.
struct {
  __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, struct velk_exe_name);
} exe_name_scratch SEC(".maps");

// Events that found the ring full; the filter reports the loss rather than hiding it.
struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, __u64);
} lost SEC(".maps");

static __always_inline int current_exe(struct velk_exe_key *key) {
  struct task_struct *task = bpf_get_current_task_btf();
  struct mm_struct *mm = task->mm;
  if (!mm) return 0;  // kernel threads have no executable
  struct file *exe = mm->exe_file;
  if (!exe) return 0;
  struct inode *inode = exe->f_inode;
  if (!inode) return 0;
  struct super_block *sb = inode->i_sb;
  if (!sb) return 0;
  key->dev = sb->s_dev;
  key->ino = inode->i_ino;
  return 1;
}

// Set when the socket tables changed since the filter last read them; a change event is sent
// only when it goes from 0 to 1, and the filter clears it before each read.
struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, __u32);
} changed SEC(".maps");

static __always_inline void signal_change(void) {
  __u32 zero = 0;
  __u32 *flag = bpf_map_lookup_elem(&changed, &zero);
  // A plain test and set: two CPUs racing here send two events, which costs nothing more.
  if (!flag || *(volatile __u32 *)flag) return;
  *(volatile __u32 *)flag = 1;
  __u32 *event = bpf_ringbuf_reserve(&events, sizeof(__u64), 0);
  if (!event) {
    // The queue is full, so the filter wakes anyway; the next change tries again.
    *(volatile __u32 *)flag = 0;
    return;
  }
  *event = VELK_GUARD_EVENT_CHANGED;
  bpf_ringbuf_submit(event, 0);
}

static __always_inline void count_lost(void) {
  __u32 zero = 0;
  __u64 *count = bpf_map_lookup_elem(&lost, &zero);
  if (count) __sync_fetch_and_add(count, 1);
}

// An IPv6 address from a context field, one 4-byte read per word: the verifier refuses wider
// reads of these context fields.
static __always_inline void copy_ip6(__u8 addr[16], const __u32 *words) {
  __u32 ip6[4];
  ip6[0] = *(volatile const __u32 *)&words[0];
  ip6[1] = *(volatile const __u32 *)&words[1];
  ip6[2] = *(volatile const __u32 *)&words[2];
  ip6[3] = *(volatile const __u32 *)&words[3];
  __builtin_memcpy(addr, ip6, 16);
}

// Where the call goes: family, address (network byte order) and port (host byte order).
// `v6` is a constant at each call site: a connect4 program may not read the IPv6 fields of its
// context at all, so the two address reads must be separate code paths after inlining.
static __always_inline void read_destination(struct bpf_sock_addr *ctx, int v6, __u32 *family,
                                             __u8 addr[16], __u32 *port) {
  if (!v6) {
    *family = AF_INET;
    __u32 ip4 = ctx->user_ip4;
    __builtin_memcpy(addr, &ip4, 4);
  } else {
    *family = AF_INET6;
    copy_ip6(addr, ctx->user_ip6);
  }
  *port = __builtin_bswap16((__u16)ctx->user_port);
}

// Reports one call of the current task (a connect, or a datagram to a new destination).
// False when the ring had no room (counted as lost).
static __always_inline int emit_call(struct bpf_sock_addr *ctx, __u32 kind, __u64 cookie,
                                     const struct velk_exe_key *key, __u32 family,
                                     const __u8 addr[16], __u32 port) {
  struct velk_guard_event *event = bpf_ringbuf_reserve(&events, sizeof(*event), 0);
  if (!event) {
    count_lost();
    return 0;
  }
  __builtin_memset(event, 0, sizeof(*event));
  event->kind = kind;
  event->tgid = (__u32)(bpf_get_current_pid_tgid() >> 32);
  event->cookie = cookie;
  event->dev = key->dev;
  event->ino = key->ino;
  event->protocol = ctx->protocol;
  event->family = family;
  __builtin_memcpy(event->addr, addr, 16);
  event->port = port;
  event->ktime_ns = bpf_ktime_get_ns();
  bpf_get_current_comm(event->comm, sizeof(event->comm));
  struct task_struct *task = bpf_get_current_task_btf();
  struct task_struct *leader = task->group_leader;
  // Kernels before 5.5 have no such field: the start stays unknown and /proc tells.
  if (leader && bpf_core_field_exists(leader->start_boottime))
    event->start_ns = leader->start_boottime;
  const struct cred *cred = task->cred;
  if (cred) event->uid = cred->euid.val;
  bpf_ringbuf_submit(event, 0);
  return 1;
}

#define TCP_ESTABLISHED 1
#define TCP_CLOSE 7
#define EEXIST 17

// A datagram of an unconnected socket: its destination is reported the first time the socket
// sends there, and only then, so a busy resolver costs one lookup per datagram, not one
// report. A connected socket is one flow of its own, seen through its connect.
static __always_inline void note_datagram(struct bpf_sock_addr *ctx, int v6,
                                          const struct velk_exe_key *key) {
  struct bpf_sock *sk = ctx->sk;
  if (!sk || sk->state == TCP_ESTABLISHED) return;
  struct velk_datagram_peer peer = {};
  peer.cookie = bpf_get_socket_cookie(ctx);
  read_destination(ctx, v6, &peer.family, peer.addr, &peer.port);
  if (bpf_map_lookup_elem(&datagram_peers, &peer)) return;
  struct velk_datagram_bytes fresh = {};
  long rc = bpf_map_update_elem(&datagram_peers, &peer, &fresh, BPF_NOEXIST);
  if (rc == -EEXIST) return;  // another CPU got there first and reports it
  if (rc != 0) {
    count_lost();  // the map is full: this destination goes unreported
    return;
  }
  // Without a report the filter would never learn of the entry nor remove it: it goes, and
  // the socket's next datagram there tries again.
  if (!emit_call(ctx, VELK_GUARD_EVENT_DATAGRAM, peer.cookie, key, peer.family, peer.addr,
                 peer.port)) {
    bpf_map_delete_elem(&datagram_peers, &peer);
  }
}

// Returns 1 to let the call go on, 0 to refuse it with EPERM.
static __always_inline int guard(struct bpf_sock_addr *ctx, int v6, int datagram) {
  struct velk_exe_key key = {};
  if (!current_exe(&key)) return 1;
  if (bpf_map_lookup_elem(&blocked, &key)) {
    __u64 one = 1;
    __u64 *count = bpf_map_lookup_elem(&drops, &key);
    if (count)
      __sync_fetch_and_add(count, 1);
    else
      bpf_map_update_elem(&drops, &key, &one, BPF_NOEXIST);
    return 0;
  }
  if (datagram) {
    note_datagram(ctx, v6, &key);
  } else {
    __u32 family = 0, port = 0;
    __u8 addr[16] = {};
    read_destination(ctx, v6, &family, addr, &port);
    emit_call(ctx, VELK_GUARD_EVENT_CONNECT, bpf_get_socket_cookie(ctx), &key, family, addr, port);
  }
  return 1;
}

// A TCP socket bound to a port (by bind(), or by listen() on an unbound socket): the caller
// is the program that will listen there.
static __always_inline int note_binder(struct bpf_sock *sk, __u32 family) {
  if (sk->protocol != IPPROTO_TCP) return 1;
  struct velk_exe_key key = {};
  if (!current_exe(&key)) return 1;
  struct velk_port_key port = {};
  port.family = family;
  port.port = sk->src_port;
  struct velk_binder binder = {};
  binder.tgid = (__u32)(bpf_get_current_pid_tgid() >> 32);
  binder.dev = key.dev;
  binder.ino = key.ino;
  struct task_struct *task = bpf_get_current_task_btf();
  struct task_struct *leader = task->group_leader;
  if (leader && bpf_core_field_exists(leader->start_boottime))
    binder.start_ns = leader->start_boottime;
  const struct cred *cred = task->cred;
  if (cred) binder.uid = cred->euid.val;
  bpf_get_current_comm(binder.comm, sizeof(binder.comm));
  bpf_map_update_elem(&binders, &port, &binder, BPF_ANY);
  return 1;
}

SEC("cgroup/post_bind4")
int velk_post_bind4(struct bpf_sock *sk) { return note_binder(sk, AF_INET); }

SEC("cgroup/post_bind6")
int velk_post_bind6(struct bpf_sock *sk) { return note_binder(sk, AF_INET6); }

SEC("cgroup/connect4")
int velk_connect4(struct bpf_sock_addr *ctx) { return guard(ctx, 0, 0); }

SEC("cgroup/connect6")
int velk_connect6(struct bpf_sock_addr *ctx) { return guard(ctx, 1, 0); }

// Datagrams sent with a destination (sendto, sendmsg with a name): refused for blocked
// programs; each new destination of an unconnected socket is reported once.
SEC("cgroup/sendmsg4")
int velk_sendmsg4(struct bpf_sock_addr *ctx) { return guard(ctx, 0, 1); }

SEC("cgroup/sendmsg6")
int velk_sendmsg6(struct bpf_sock_addr *ctx) { return guard(ctx, 1, 1); }

struct linux_binprm {
  const char *filename;
} __attribute__((preserve_access_index));

// Every exec, with the executable it now runs: the filter looks up the name each executable
// was started by, to name connects whose process is gone before their reports are read. A raw
// tracepoint, so that no tracing file system is needed to attach it. Kept in a map, not sent
// as a report: a full queue loses no name, and the queue holds only reports.
SEC("raw_tp/sched_process_exec")
int velk_exec(struct bpf_raw_tracepoint_args *ctx) {
  struct velk_exe_key key = {};
  if (!current_exe(&key)) return 0;
  struct linux_binprm *bprm = (struct linux_binprm *)ctx->args[2];
  const char *filename = BPF_CORE_READ(bprm, filename);
  __u32 zero = 0;
  struct velk_exe_name *name = bpf_map_lookup_elem(&exe_name_scratch, &zero);
  if (!name || !filename) return 0;
  if (bpf_probe_read_kernel_str(name->path, sizeof(name->path), filename) <= 0) return 0;
  bpf_map_update_elem(&exe_names, &key, name, BPF_ANY);
  return 0;
}

#define ETH_P_IP 0x0800
#define ETH_P_IPV6 0x86DD

// The part of a TCP segment's payload past what was already counted in its direction: all of
// it the first time, then only what lies beyond the highest sequence counted so far, so that
// a retransmitted segment counts nothing. Moves the mark.
static __always_inline __u64 new_tcp_payload(__u32 *end_mark, __u32 *known, __u32 bit, __u32 seq,
                                             __u64 payload) {
  __u32 end = seq + (__u32)payload;
  if (!(*known & bit)) {
    *end_mark = end;
    *known |= bit;
    return payload;
  }
  __s32 ahead = (__s32)(end - *end_mark);
  if (ahead <= 0) return 0;
  *end_mark = end;
  return (__u64)ahead < payload ? (__u64)ahead : payload;
}

// Adds a datagram's payload to its destination's count, when the send hook recorded that
// destination for this unconnected socket: the peer is where an outgoing datagram goes and
// where an incoming one (a reply) comes from. IPv4 packets are keyed as IPv4 whatever the
// socket: the kernel sends an IPv6 socket's datagrams to a mapped address (::ffff:a.b.c.d)
// as IPv4, and runs the IPv4 send hook for them.
static __always_inline void count_datagram_peer(struct __sk_buff *skb, int ip4_packet, __u32 l3,
                                                int egress, __u64 cookie, __u64 payload) {
  struct velk_datagram_peer peer = {};
  peer.cookie = cookie;
  __u16 port = 0;
  if (bpf_skb_load_bytes(skb, l3 + (egress ? 2 : 0), &port, 2) != 0) return;
  peer.port = __builtin_bswap16(port);
  if (ip4_packet) {
    peer.family = AF_INET;
    if (bpf_skb_load_bytes(skb, egress ? 16 : 12, peer.addr, 4) != 0) return;
  } else {
    peer.family = AF_INET6;
    if (bpf_skb_load_bytes(skb, egress ? 24 : 8, peer.addr, 16) != 0) return;
  }
  struct velk_datagram_bytes *bytes = bpf_map_lookup_elem(&datagram_peers, &peer);
  if (!bytes) return;
  if (egress)
    __sync_fetch_and_add(&bytes->sent, payload);
  else
    __sync_fetch_and_add(&bytes->received, payload);
}

// Counts the payload of one packet (the data after the IP and transport headers) for the
// socket it belongs to; for TCP, retransmitted data is not counted again. Never refuses
// anything: returns 1 on every path.
static __always_inline int count_bytes(struct __sk_buff *skb, int egress) {
  struct bpf_sock *sk = skb->sk;
  if (!sk) return 1;
  sk = bpf_sk_fullsock(sk);
  if (!sk) return 1;
  __u32 protocol = sk->protocol;
  if (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP) return 1;
  const int unconnected_datagram = protocol == IPPROTO_UDP && sk->state != TCP_ESTABLISHED;
  __u32 l3 = 0;
  const int ip4_packet = skb->protocol == __builtin_bswap16(ETH_P_IP);
  if (ip4_packet) {
    __u8 version_ihl = 0;
    if (bpf_skb_load_bytes(skb, 0, &version_ihl, 1) != 0) return 1;
    l3 = (version_ihl & 0x0f) * 4;
  } else if (skb->protocol == __builtin_bswap16(ETH_P_IPV6)) {
    l3 = 40;
  } else {
    return 1;
  }
  __u32 l4 = 8;
  __u32 seq = 0;
  if (protocol == IPPROTO_TCP) {
    __u8 data_offset = 0;
    if (bpf_skb_load_bytes(skb, l3 + 12, &data_offset, 1) != 0) return 1;
    l4 = (data_offset >> 4) * 4;
    if (bpf_skb_load_bytes(skb, l3 + 4, &seq, 4) != 0) return 1;
    seq = __builtin_bswap32(seq);
  }
  __u32 length = skb->len;
  if (length <= l3 + l4) return 1;
  __u64 payload = length - l3 - l4;
  __u64 cookie = bpf_get_socket_cookie(skb);
  if (!cookie) return 1;
  if (unconnected_datagram) count_datagram_peer(skb, ip4_packet, l3, egress, cookie, payload);
  struct velk_flow_bytes *bytes = bpf_map_lookup_elem(&flow_bytes, &cookie);
  if (!bytes) {
    struct velk_flow_bytes fresh = {};
    bpf_map_update_elem(&flow_bytes, &cookie, &fresh, BPF_NOEXIST);
    bytes = bpf_map_lookup_elem(&flow_bytes, &cookie);
    if (!bytes) return 1;
  }
  if (protocol == IPPROTO_TCP) {
    payload = egress ? new_tcp_payload(&bytes->sent_end, &bytes->ends_known, 1, seq, payload)
                     : new_tcp_payload(&bytes->received_end, &bytes->ends_known, 2, seq, payload);
    if (!payload) return 1;
  }
  if (egress)
    __sync_fetch_and_add(&bytes->sent, payload);
  else
    __sync_fetch_and_add(&bytes->received, payload);
  return 1;
}

// Accepted TCP connections, reported when their handshake completes: one that ends before
// the filter's next poll is in no socket table by then, but it was a flow all the same.
// Every connection made or accepted from now on also tells when it ends (its state callback),
// so the filter need not read the tables to find out.
SEC("sockops")
int velk_sockops(struct bpf_sock_ops *ops) {
  const __u32 op = ops->op;
  if (op == BPF_SOCK_OPS_STATE_CB) {
    if (ops->args[1] == TCP_CLOSE) signal_change();
    return 1;
  }
  if (op != BPF_SOCK_OPS_PASSIVE_ESTABLISHED_CB && op != BPF_SOCK_OPS_ACTIVE_ESTABLISHED_CB) {
    return 1;
  }
  bpf_sock_ops_cb_flags_set(ops, ops->bpf_sock_ops_cb_flags | BPF_SOCK_OPS_STATE_CB_FLAG);
  if (op != BPF_SOCK_OPS_PASSIVE_ESTABLISHED_CB) return 1;
  struct velk_guard_event *event = bpf_ringbuf_reserve(&events, sizeof(*event), 0);
  if (!event) {
    count_lost();
    return 1;
  }
  __builtin_memset(event, 0, sizeof(*event));
  event->kind = VELK_GUARD_EVENT_ACCEPT;
  event->cookie = bpf_get_socket_cookie(ops);
  event->protocol = IPPROTO_TCP;
  __u32 family = ops->family;
  event->family = family;
  if (family == AF_INET) {
    __u32 ip4 = *(volatile __u32 *)&ops->remote_ip4;
    __builtin_memcpy(event->addr, &ip4, 4);
  } else {
    copy_ip6(event->addr, ops->remote_ip6);
  }
  // Network byte order; some kernels hand it over in the upper half of the word.
  __u32 port = ops->remote_port;
  if (port > 0xffff) port >>= 16;
  event->port = __builtin_bswap16((__u16)port);
  event->local_port = ops->local_port;
  event->ktime_ns = bpf_ktime_get_ns();
  // The program listening there, as it bound the port; an IPv4 connection may have come in
  // through a dual-stack IPv6 listener.
  struct velk_port_key port_key = {};
  port_key.family = family;
  port_key.port = ops->local_port;
  struct velk_binder *binder = bpf_map_lookup_elem(&binders, &port_key);
  if (!binder && family == AF_INET) {
    port_key.family = AF_INET6;
    binder = bpf_map_lookup_elem(&binders, &port_key);
  }
  if (binder) {
    event->tgid = binder->tgid;
    event->uid = binder->uid;
    event->dev = binder->dev;
    event->ino = binder->ino;
    event->start_ns = binder->start_ns;
    __builtin_memcpy(event->comm, binder->comm, sizeof(event->comm));
  }
  bpf_ringbuf_submit(event, 0);
  return 1;
}

// A TCP or UDP socket closed by its program: a connected datagram socket's flow, or an
// unconnected one's destinations, end here, and so may a connection older than the filter
// (whose state callback was never asked for).
SEC("cgroup/sock_release")
int velk_release(struct bpf_sock *sk) {
  const __u32 protocol = sk->protocol;
  if (protocol == IPPROTO_TCP || protocol == IPPROTO_UDP) signal_change();
  return 1;
}

SEC("cgroup_skb/egress")
int velk_egress(struct __sk_buff *skb) { return count_bytes(skb, 1); }

SEC("cgroup_skb/ingress")
int velk_ingress(struct __sk_buff *skb) { return count_bytes(skb, 0); }

char LICENSE[] SEC("license") = "GPL";
