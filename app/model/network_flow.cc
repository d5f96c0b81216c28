/*
 * Turns connection records into display text and hash values. The text functions leave out absent
 * or empty parts before joining, so no separator is left dangling. Each struct declared in the
 * header has a hash overload that feeds in the members its defaulted equality compares, so equal
 * values hash alike. A member added to one of those structs belongs in its overload too, otherwise
 * values that differ only there share a hash.
 */
#include "app/model/network_flow.h"

namespace velk::app {
namespace {

constexpr std::string_view kSeparator = " · ";

bool presentAndNonEmpty(const std::optional<std::string>& text) {
  return text.has_value() && !text->empty();
}

// An empty list gives an empty string, and a single part comes back without a separator.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kSeparator;
    out += parts[i];
  }
  return out;
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run.
std::string_view rawValue(NetworkTransportProtocol protocol) {
  return protocol == NetworkTransportProtocol::kUdp ? "udp" : "tcp";
}

std::string Destination::id() const {
  return (domain ? *domain : ipAddress) + ":" + std::to_string(port);
}

std::optional<std::string> Destination::locationText() const {
  if (!geolocation) return std::nullopt;
  std::vector<std::string> place;
  // Pointers spare a copy of each optional. The order of this list is the order shown, from
  // country down to city.
  for (const auto* part : {&geolocation->countryName, &geolocation->region, &geolocation->city}) {
    if (!presentAndNonEmpty(*part)) continue;
    bool repeat = false;
    // Compares with each name kept so far, not just the last: Monaco, Monaco Region, Monaco gives
    // "Monaco · Monaco Region".
    for (const std::string& kept : place) repeat = repeat || kept == **part;
    if (!repeat) place.push_back(**part);
  }
  std::vector<std::string> network;
  // Repeats stay in this group: "X" and "X" give "X · X".
  for (const auto* part : {&geolocation->autonomousSystemNumber, &geolocation->organization}) {
    if (presentAndNonEmpty(*part)) network.push_back(**part);
  }
  std::vector<std::string> parts;
  if (!place.empty()) parts.push_back(join(place));
  if (!network.empty()) parts.push_back(join(network));
  if (parts.empty()) return std::nullopt;
  // Both groups use the same separator, so the result reads as one flat list.
  return join(parts);
}

std::string formatOperatingSystemVersion(int64_t major, int64_t minor, int64_t patch) {
  std::string out = std::to_string(major) + "." + std::to_string(minor);
  if (patch != 0) out += "." + std::to_string(patch);
  return out;
}

size_t hashValue(const Date& date) {
  Hasher h;
  h.add(date.secondsSince1970);
  return h.value();
}

size_t hashValue(const IPGeolocation& g) {
  Hasher h;
  h.add(std::string_view(g.ipAddress));
  h.addOptional(g.city);
  h.addOptional(g.region);
  h.addOptional(g.countryCode);
  h.addOptional(g.countryName);
  h.addOptional(g.autonomousSystemNumber);
  h.addOptional(g.organization);
  h.addOptional(g.latitude);
  h.addOptional(g.longitude);
  h.add(std::string_view(g.source));
  return h.value();
}

size_t hashValue(const DestinationContext& c) {
  Hasher h;
  h.add(static_cast<int>(c.addressScope));
  h.add(std::string_view(c.addressBlockKey));
  h.addOptional(c.addressBlock);
  h.add(std::string_view(c.addressSource));
  h.add(static_cast<int>(c.portRole));
  h.addOptional(c.serviceKey);
  h.add(static_cast<int>(c.serviceConfidence));
  h.add(std::string_view(c.serviceSource));
  // The keys follow their count in list order, because vector equality also tells {a, b} from {b,
  // a}.
  h.add(static_cast<uint64_t>(c.caveatKeys.size()));
  for (const std::string& key : c.caveatKeys) h.add(std::string_view(key));
  return h.value();
}

// Takes in the address even when a domain is present, unlike id().
size_t hashValue(const Destination& d) {
  Hasher h;
  h.addOptional(d.domain);
  h.add(std::string_view(d.ipAddress));
  h.add(d.port);
  h.addOptional(d.countryCode);
  h.addOptional(d.autonomousSystemNumber);
  h.addOptionalHashOf(d.geolocation);
  return h.value();
}

size_t hashValue(const NetworkFlow& f) {
  Hasher h;
  h.addHashOf(f.id);
  h.addHashOf(f.timestamp);
  h.addHashOf(f.firstSeen);
  h.addHashOf(f.application);
  h.addHashOf(f.destination);
  h.add(static_cast<int>(f.transportProtocol));
  h.add(static_cast<int>(f.direction));
  h.add(f.bytesSent);
  h.add(f.bytesReceived);
  h.add(static_cast<int>(f.state));
  h.addOptional(f.observationEventKind);
  h.addOptionalHashOf(f.destinationContext);
  return h.value();
}

size_t hashValue(const Device& d) {
  Hasher h;
  h.addHashOf(d.id);
  h.add(std::string_view(d.name));
  h.add(std::string_view(d.platform));
  h.add(std::string_view(d.operatingSystemVersion));
  h.addHashOf(d.lastSeenAt);
  return h.value();
}

}  // namespace velk::app
