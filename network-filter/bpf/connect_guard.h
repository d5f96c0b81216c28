// Shapes shared by the BPF program and the loader. Plain fixed-width fields only, so that the
// kernel side (compiled for the BPF target) and the user side agree byte for byte.
#ifndef VELK_NETWORK_FILTER_BPF_CONNECT_GUARD_H_
#define VELK_NETWORK_FILTER_BPF_CONNECT_GUARD_H_

#ifdef __cplusplus
#include <cstdint>
typedef std::uint8_t velk_u8;
typedef std::uint32_t velk_u32;
typedef std::uint64_t velk_u64;
#else
typedef unsigned char velk_u8;
typedef unsigned int velk_u32;
typedef unsigned long long velk_u64;
#endif

// An executable as the kernel names it: the device of its file system in the kernel's own
// encoding (major << 20 | minor) and its inode number.
struct velk_exe_key {
  velk_u64 dev;
  velk_u64 ino;
};

// Room for the whole block list (1,024 programs) plus the hard links and replaced files that
// one listed path can resolve to over time.
#define VELK_BLOCKED_MAX_ENTRIES 4096
// The reports' queue: 8 MiB holds about 87,000 reports (96 bytes each with the ring's header).
// A burst of 20,000 loopback connections at 10,000 a second beside 2,000 a second (both ends
// reported: about 48,000 reports) takes 4.6 MiB of it even while the reader is held up for the
// whole burst. Only reports travel here; the names programs were started by are kept in a map
// of their own.
#define VELK_EVENTS_RING_BYTES (1 << 23)

// Payload bytes of one socket, counted per packet by the cgroup skb hooks. The kernel's socket
// tables give TCP counters only for sockets that still exist; these also cover datagram
// sockets and connections that ended before the filter's next poll.
// For TCP only data not counted before is counted: each direction keeps the sequence number
// just past the data it has counted, so a retransmission adds nothing.
struct velk_flow_bytes {
  velk_u64 sent;
  velk_u64 received;
  velk_u32 sent_end;
  velk_u32 received_end;
  velk_u32 ends_known;  // bit 0: sent_end holds, bit 1: received_end holds
  velk_u32 reserved;
};

#define VELK_FLOW_BYTES_MAX_ENTRIES 65536

enum velk_guard_event_kind {
  VELK_GUARD_EVENT_CONNECT = 1,
  // A TCP connection this machine accepted, when the handshake completed; `local_port` names
  // the listening port. No process is running the accept at that moment: `tgid`, `dev`,
  // `ino`, `comm`, `start_ns` and `uid` are those of the process that bound the port (struct
  // velk_binder), empty when no bind of it was seen.
  VELK_GUARD_EVENT_ACCEPT = 2,
  // 3 was a program started; those now go to the exe_names map, never through the queue.
  // The first datagram an unconnected socket sends to one destination (struct
  // velk_guard_event, protocol UDP): each destination of such a socket is a flow of its own.
  VELK_GUARD_EVENT_DATAGRAM = 4,
  // The socket tables changed in a way no other event tells (a socket closed, a connection
  // ended): only the kind is set. At most one is queued until the filter next reads the
  // tables, so the filter can leave the tables alone while nothing changes.
  VELK_GUARD_EVENT_CHANGED = 5,
};

// One destination of an unconnected datagram socket, in the family its datagrams travel in:
// an IPv6 socket's datagrams to an IPv4-mapped address are IPv4 ones, to the IPv4 address.
struct velk_datagram_peer {
  velk_u64 cookie;
  velk_u32 family;  // AF_INET or AF_INET6
  velk_u32 port;    // host byte order
  velk_u8 addr[16];
};

// Payload exchanged with one destination: datagrams sent to it, and those received from it.
struct velk_datagram_bytes {
  velk_u64 sent;
  velk_u64 received;
};

// Destinations of unconnected sockets held at once; the filter removes those of sockets that
// are gone. A destination that finds the map full is counted as a lost report.
#define VELK_DATAGRAM_PEERS_MAX_ENTRIES 16384

#define VELK_EXEC_PATH_BYTES 256

// The file name an executable was last started by, as the exec tracepoint saw it (as the
// kernel resolved it for execve: possibly relative or a link), keyed by the executable's
// device and inode: what names the connects of a program gone before its reports are read.
// A map rather than a report, so that a full queue never loses a name.
struct velk_exe_name {
  char path[VELK_EXEC_PATH_BYTES];
};

#define VELK_EXE_NAMES_MAX_ENTRIES 16384

// A TCP port bound on this machine, by family (AF_INET or AF_INET6) and port (host byte
// order): an accepted connection belongs to the program listening there.
struct velk_port_key {
  velk_u32 family;
  velk_u32 port;
};

// The process that bound a TCP port, as the bind hook saw it: its process id, its executable,
// its name, its start in nanoseconds after boot and its effective user id.
struct velk_binder {
  velk_u32 tgid;
  velk_u32 uid;
  velk_u64 dev;
  velk_u64 ino;
  velk_u64 start_ns;
  char comm[16];
};

#define VELK_BINDERS_MAX_ENTRIES 16384

// One connect attempt as the hook saw it, before the socket exists in any socket table.
struct velk_guard_event {
  velk_u32 kind;
  velk_u32 tgid;
  velk_u64 cookie;
  velk_u64 dev;
  velk_u64 ino;
  velk_u32 family;      // AF_INET or AF_INET6
  velk_u32 protocol;    // IPPROTO_TCP, IPPROTO_UDP, ...
  velk_u8 addr[16];     // network byte order; the first four bytes for IPv4
  velk_u32 port;        // host byte order
  velk_u32 local_port;  // host byte order; accepts only
  velk_u64 ktime_ns;
  char comm[16];
  // The calling process, so that its token is built without reading /proc: the start time
  // of its thread group in nanoseconds after boot (/proc's start time, before it is turned
  // into clock ticks) and its effective user id. Empty for accepts.
  velk_u64 start_ns;
  velk_u32 uid;
  velk_u32 reserved;
};

#endif  // VELK_NETWORK_FILTER_BPF_CONNECT_GUARD_H_
