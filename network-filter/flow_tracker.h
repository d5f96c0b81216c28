#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/netlink/socket_record.h"
#include "velk/macos/v1/network_extension.pb.h"

namespace velk::network_filter {

using platform::netlink::SocketRecord;

struct ResolvedProcess;

// Who owns a socket and which way it points, known when the filter first sees it.
struct SocketOwner {
  std::string process_token;  // platform::kProcessTokenSize, or empty when the owner is unknown
  bool inbound = false;
};

// A connect the kernel hook reported, possibly for a socket that is gone before the poll.
struct GuardConnect {
  std::uint64_t cookie = 0;
  std::uint8_t family = 0;
  std::uint8_t protocol = 0;
  std::array<std::uint8_t, 16> remote_address{};
  std::uint16_t remote_port = 0;
  std::string process_token;
  // The program's identity, resolved when the report was read (outbound reports only; null
  // when its program could not be named).
  std::shared_ptr<const ResolvedProcess> process;
  // An accepted connection (its program is the listening socket's) rather than a connect.
  bool inbound = false;
  std::uint16_t local_port = 0;
  // Payload counted by the packet hooks, for a connection already gone at the poll.
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  // The first datagram an unconnected socket sent to this destination, not a connect.
  bool datagram = false;
};

// One destination of an unconnected datagram socket; each is a flow of its own.
struct DatagramPeer {
  std::uint64_t cookie = 0;
  std::uint8_t family = 0;
  std::array<std::uint8_t, 16> remote_address{};
  std::uint16_t remote_port = 0;
  bool operator==(const DatagramPeer&) const = default;
};

struct DatagramPeerHash {
  std::size_t operator()(const DatagramPeer& peer) const;
};

// Where one datagram destination stands at a poll.
struct DatagramFlow {
  DatagramPeer peer;
  std::string process_token;  // of the program that sent the first datagram there
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  bool ended = false;  // its socket is gone: the flow closes with these counts
};

// Turns successive socket tables into flow events: a new cookie is a flow opened, changed byte
// counters are statistics (at most one per flow per `statistics_interval_ms`), a cookie that is
// gone is a flow closed with its last counts. Events carry every field but `source_process`.
// Not thread-safe: one poll loop owns it.
class FlowTracker {
 public:
  using OwnerLookup = std::function<SocketOwner(const SocketRecord&)>;

  FlowTracker(std::uint64_t id_salt, std::int64_t statistics_interval_ms);

  // One poll. `sockets` is the whole current table of flows (listeners excluded); `owner_for`
  // is asked only about sockets seen for the first time without a matching connect;
  // `connects` are the hook's reports since the previous poll.
  std::vector<velk::macos::v1::CapturedFlowEvent> Update(std::int64_t now_unix_ms,
                                                         const std::vector<SocketRecord>& sockets,
                                                         const std::vector<GuardConnect>& connects,
                                                         const OwnerLookup& owner_for);

  // One poll of the destinations of unconnected datagram sockets: `flows` are all of them
  // known now. A new destination is a flow opened (and closed at once when its socket is
  // already gone), changed counts are statistics (at most one per flow per
  // `statistics_interval_ms`), an ended one or one no longer listed is a flow closed.
  std::vector<velk::macos::v1::CapturedFlowEvent> UpdateDatagrams(
      std::int64_t now_unix_ms, const std::vector<DatagramFlow>& flows);

  // Every flow open now, for an application that has just registered: each as opened, then
  // as statistics with its counts so far when it has carried any. Ids are the flows' own,
  // so later events of the same flows follow on.
  std::vector<velk::macos::v1::CapturedFlowEvent> LiveFlows(std::int64_t now_unix_ms) const;

  bool IsTracked(std::uint64_t cookie) const { return flows_.contains(cookie); }
  // The sockets of every flow open now, datagram destinations' included (once each).
  std::vector<std::uint64_t> Cookies() const;
  // With the kernel hooks every outbound connect is reported, though its report may still be
  // on its way when the poll finds the socket: a new outbound socket that no process holds
  // (its program exited at once) then waits one poll for its report, which names its program,
  // before it is reported without one.
  void SetConnectsReported(bool reported) { connects_reported_ = reported; }
  std::size_t size() const { return flows_.size() + datagrams_.size(); }
  std::string FlowId(std::uint64_t cookie) const;
  // The owner token of a tracked flow; nothing when the cookie is not tracked.
  const std::string* TokenOf(std::uint64_t cookie) const {
    auto found = flows_.find(cookie);
    return found == flows_.end() ? nullptr : &found->second.process_token;
  }

 private:
  struct Flow {
    std::string id;
    std::string process_token;
    std::string remote_address;
    std::uint32_t remote_port = 0;
    bool udp = false;
    bool inbound = false;
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_received = 0;
    std::int64_t last_statistics_ms = 0;
    std::uint64_t seen_in_poll = 0;
  };

  velk::macos::v1::CapturedFlowEvent MakeEvent(const Flow& flow, std::int64_t now_unix_ms,
                                               velk::v1::FlowEventKind kind) const;

  std::uint64_t salt_;
  std::int64_t statistics_interval_ms_;
  std::uint64_t poll_ = 0;
  std::unordered_map<std::uint64_t, Flow> flows_;
  std::unordered_map<DatagramPeer, Flow, DatagramPeerHash> datagrams_;
  bool connects_reported_ = false;
  std::unordered_set<std::uint64_t> held_;  // sockets waiting one poll for their report
};

}  // namespace velk::network_filter
