/*
 * Compares each socket snapshot with the flows remembered from earlier ones and turns the
 * differences into opened, statistics and closed events. Update tracks sockets by cookie and
 * merges in the connections a hook reported; UpdateDatagrams keeps a separate table keyed by
 * cookie and remote peer. In both, first sight opens a flow, changed counters produce statistics
 * at most once per interval, and absence from the list closes it. Nothing here locks, so callers
 * must not run these methods concurrently.
 */
#include "network-filter/flow_tracker.h"

#include <netinet/in.h>

#include "network-filter/flow_id.h"
#include "platform/netlink/inet_diag.h"

namespace velk::network_filter {

FlowTracker::FlowTracker(std::uint64_t id_salt, std::int64_t statistics_interval_ms)
    : salt_(id_salt), statistics_interval_ms_(statistics_interval_ms) {}

// Mixes in the cookie, each address byte, the family and the port; unsigned overflow simply wraps.
// The port fills the low 16 bits and the family sits above it, so they cannot overlap: family 2
// with port 443 gives 0x201BB.
std::size_t DatagramPeerHash::operator()(const DatagramPeer& peer) const {
  std::uint64_t hash = peer.cookie * 0x9E3779B97F4A7C15ULL;
  for (std::uint8_t byte : peer.remote_address) hash = (hash ^ byte) * 0x100000001B3ULL;
  hash ^= (static_cast<std::uint64_t>(peer.family) << 16) | peer.remote_port;
  return static_cast<std::size_t>(hash * 0x9E3779B97F4A7C15ULL);
}

std::vector<std::uint64_t> FlowTracker::Cookies() const {
  std::vector<std::uint64_t> cookies;
  cookies.reserve(flows_.size() + datagrams_.size());
  for (const auto& [cookie, flow] : flows_) cookies.push_back(cookie);
  // One datagram socket has an entry for each peer it talks to. A socket with three peers
  // therefore contributes its cookie once, not three times.
  std::unordered_set<std::uint64_t> datagram_sockets;
  for (const auto& [peer, flow] : datagrams_) {
    if (datagram_sockets.insert(peer.cookie).second) cookies.push_back(peer.cookie);
  }
  return cookies;
}

std::string FlowTracker::FlowId(std::uint64_t cookie) const { return FlowIdText(salt_, cookie); }

velk::macos::v1::CapturedFlowEvent FlowTracker::MakeEvent(const Flow& flow,
                                                          std::int64_t now_unix_ms,
                                                          velk::v1::FlowEventKind kind) const {
  velk::macos::v1::CapturedFlowEvent event;
  event.set_id(flow.id);
  event.set_timestamp_unix_ms(now_unix_ms);
  // Linux has no "responsible application" of a process: the app token stays empty.
  event.set_source_process_audit_token(flow.process_token);
  event.set_remote_address(flow.remote_address);
  event.set_remote_port(flow.remote_port);
  event.set_transport_protocol(flow.udp ? velk::v1::TRANSPORT_PROTOCOL_UDP
                                        : velk::v1::TRANSPORT_PROTOCOL_TCP);
  event.set_direction(flow.inbound ? velk::v1::FLOW_DIRECTION_INBOUND
                                   : velk::v1::FLOW_DIRECTION_OUTBOUND);
  // An opened event carries zero counters even when bytes have already moved; the totals follow in
  // a statistics or closed event.
  const bool opened = kind == velk::v1::FLOW_EVENT_KIND_OPENED;
  event.set_bytes_sent(opened ? 0 : flow.bytes_sent);
  event.set_bytes_received(opened ? 0 : flow.bytes_received);
  event.set_event_kind(kind);
  return event;
}

std::vector<velk::macos::v1::CapturedFlowEvent> FlowTracker::LiveFlows(
    std::int64_t now_unix_ms) const {
  std::vector<velk::macos::v1::CapturedFlowEvent> events;
  // Replays the tracked flows without changing them, so the statistics throttle is unaffected. A
  // flow with traffic needs the second event because its opened event shows zeros.
  auto add = [&](const Flow& flow) {
    events.push_back(MakeEvent(flow, now_unix_ms, velk::v1::FLOW_EVENT_KIND_OPENED));
    if (flow.bytes_sent > 0 || flow.bytes_received > 0) {
      events.push_back(MakeEvent(flow, now_unix_ms, velk::v1::FLOW_EVENT_KIND_STATISTICS));
    }
  };
  for (const auto& [cookie, flow] : flows_) add(flow);
  for (const auto& [peer, flow] : datagrams_) add(flow);
  return events;
}

std::vector<velk::macos::v1::CapturedFlowEvent> FlowTracker::Update(
    std::int64_t now_unix_ms, const std::vector<SocketRecord>& sockets,
    const std::vector<GuardConnect>& connects, const OwnerLookup& owner_for) {
  // Each flow found in this snapshot is stamped with this number; the sweep at the end closes
  // those still carrying an older one.
  ++poll_;
  std::vector<velk::macos::v1::CapturedFlowEvent> events;
  std::unordered_map<std::uint64_t, const GuardConnect*> connect_by_cookie;
  // The pointers refer into connects and are good for this call only. If a cookie occurs twice,
  // the later entry wins.
  for (const GuardConnect& connect : connects) connect_by_cookie[connect.cookie] = &connect;

  std::unordered_set<std::uint64_t> still_held;
  for (const SocketRecord& socket : sockets) {
    const std::uint64_t cookie = socket.cookie();
    auto found = flows_.find(cookie);
    if (found == flows_.end()) {
      auto connect = connect_by_cookie.find(cookie);
      SocketOwner owner;
      const bool reported = connect != connect_by_cookie.end();
      if (!reported) {
        owner = owner_for(socket);
        // An outbound socket with no known owner and no hook report is held back for one poll,
        // giving the report time to arrive. If it is first seen in poll 7, poll 8 opens it with
        // the hook's token, or with whatever the owner lookup then finds, even nothing. If it is
        // gone by poll 8 and was never reported, it produces no events.
        if (connects_reported_ && owner.process_token.empty() && !owner.inbound &&
            !held_.contains(cookie)) {
          still_held.insert(cookie);
          continue;
        }
      }
      Flow flow;
      flow.id = FlowIdText(salt_, cookie);
      flow.remote_address = platform::netlink::address_text(socket.family, socket.remote_address);
      flow.remote_port = socket.remote_port;
      flow.udp = socket.protocol == IPPROTO_UDP;
      if (reported && !connect->second->inbound) {
        // The hook saw the caller itself, which beats any later look through /proc.
        flow.process_token = connect->second->process_token;
        flow.inbound = false;
      } else {
        // Accepted connections have no caller: whoever holds the socket owns them.
        if (reported) owner = owner_for(socket);
        flow.process_token = std::move(owner.process_token);
        // A reported connection gets here only when the hook marked it inbound, so that mark
        // stands even if the owner lookup disagrees.
        flow.inbound = owner.inbound || reported;
      }
      found = flows_.emplace(cookie, std::move(flow)).first;
      events.push_back(MakeEvent(found->second, now_unix_ms, velk::v1::FLOW_EVENT_KIND_OPENED));
      // Backdated by one interval so that the first traffic is reported at once. With an interval
      // of 1000 and now at 5000 this stores 4000, and a new socket that already has bytes yields
      // opened and statistics in the same poll.
      found->second.last_statistics_ms = now_unix_ms - statistics_interval_ms_;
    }
    Flow& flow = found->second;
    flow.seen_in_poll = poll_;
    // A snapshot without a counter keeps the last known value, so missing data does not look like
    // a fall to zero.
    const std::uint64_t sent = socket.bytes_sent.value_or(flow.bytes_sent);
    const std::uint64_t received = socket.bytes_received.value_or(flow.bytes_received);
    if ((sent != flow.bytes_sent || received != flow.bytes_received)) {
      // Stored even when the interval holds the event back, so whichever event comes next carries
      // the full totals.
      flow.bytes_sent = sent;
      flow.bytes_received = received;
      if (now_unix_ms - flow.last_statistics_ms >= statistics_interval_ms_) {
        flow.last_statistics_ms = now_unix_ms;
        events.push_back(MakeEvent(flow, now_unix_ms, velk::v1::FLOW_EVENT_KIND_STATISTICS));
      }
    }
  }

  // Only cookies held in this poll survive the swap, which limits the wait to one poll and forgets
  // sockets that have vanished.
  held_.swap(still_held);

  // Connections that opened and ended between two polls: known only from the hook.
  for (const GuardConnect& connect : connects) {
    // A tracked flow is left to the loops around this one: it was either refreshed above or will
    // be closed below.
    if (flows_.contains(connect.cookie)) continue;
    Flow flow;
    flow.id = FlowIdText(salt_, connect.cookie);
    flow.process_token = connect.process_token;
    flow.remote_address = platform::netlink::address_text(connect.family, connect.remote_address);
    flow.remote_port = connect.remote_port;
    flow.udp = connect.protocol == IPPROTO_UDP;
    flow.inbound = connect.inbound;
    flow.bytes_sent = connect.bytes_sent;
    flow.bytes_received = connect.bytes_received;
    // Both events come from a temporary flow that never enters flows_, so the sweep cannot close
    // it a second time. The hook's byte counts appear only in the closed event.
    events.push_back(MakeEvent(flow, now_unix_ms, velk::v1::FLOW_EVENT_KIND_OPENED));
    events.push_back(MakeEvent(flow, now_unix_ms, velk::v1::FLOW_EVENT_KIND_CLOSED));
  }

  for (auto it = flows_.begin(); it != flows_.end();) {
    if (it->second.seen_in_poll != poll_) {
      events.push_back(MakeEvent(it->second, now_unix_ms, velk::v1::FLOW_EVENT_KIND_CLOSED));
      it = flows_.erase(it);
    } else {
      ++it;
    }
  }
  return events;
}

// Expects the complete list each time: a tracked peer that is not in it is closed, so an empty
// list closes them all.
std::vector<velk::macos::v1::CapturedFlowEvent> FlowTracker::UpdateDatagrams(
    std::int64_t now_unix_ms, const std::vector<DatagramFlow>& flows) {
  std::vector<velk::macos::v1::CapturedFlowEvent> events;
  std::unordered_set<DatagramPeer, DatagramPeerHash> listed;
  for (const DatagramFlow& datagram : flows) {
    const DatagramPeer& peer = datagram.peer;
    listed.insert(peer);
    auto found = datagrams_.find(peer);
    if (found == datagrams_.end()) {
      Flow flow;
      // The id includes the remote peer because flows of one socket share a cookie and would
      // otherwise be indistinguishable.
      flow.id = DatagramFlowIdText(salt_, peer.cookie, peer.family, peer.remote_address,
                                   peer.remote_port);
      flow.process_token = datagram.process_token;
      flow.remote_address = platform::netlink::address_text(peer.family, peer.remote_address);
      flow.remote_port = peer.remote_port;
      flow.udp = true;
      found = datagrams_.emplace(peer, std::move(flow)).first;
      events.push_back(MakeEvent(found->second, now_unix_ms, velk::v1::FLOW_EVENT_KIND_OPENED));
      found->second.last_statistics_ms = now_unix_ms - statistics_interval_ms_;
    }
    Flow& flow = found->second;
    const bool changed =
        datagram.bytes_sent != flow.bytes_sent || datagram.bytes_received != flow.bytes_received;
    // Updated before the ended check so that the closed event carries the final totals.
    flow.bytes_sent = datagram.bytes_sent;
    flow.bytes_received = datagram.bytes_received;
    // An end is reported regardless of the interval. A peer that is already ended when first
    // listed gives opened and then closed. Its entry is erased here, so the sweep below finds
    // nothing left to close.
    if (datagram.ended) {
      events.push_back(MakeEvent(flow, now_unix_ms, velk::v1::FLOW_EVENT_KIND_CLOSED));
      datagrams_.erase(found);
    } else if (changed && now_unix_ms - flow.last_statistics_ms >= statistics_interval_ms_) {
      flow.last_statistics_ms = now_unix_ms;
      events.push_back(MakeEvent(flow, now_unix_ms, velk::v1::FLOW_EVENT_KIND_STATISTICS));
    }
  }
  for (auto it = datagrams_.begin(); it != datagrams_.end();) {
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    events.push_back(MakeEvent(it->second, now_unix_ms, velk::v1::FLOW_EVENT_KIND_CLOSED));
    it = datagrams_.erase(it);
  }
  return events;
}

}  // namespace velk::network_filter
