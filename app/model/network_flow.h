#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/application_identity.h"
#include "app/model/date.h"
#include "app/model/hashing.h"
#include "app/model/uuid.h"

namespace velk::app {

enum class NetworkTransportProtocol { kTcp, kUdp };
// "tcp", "udp"; the screens show it in upper case.
std::string_view rawValue(NetworkTransportProtocol protocol);

enum class FlowDirection { kOutbound, kInbound };

enum class ConnectionState { kConnecting, kEstablished, kClosed, kFailed };

// Where an address is, from the offline location databases.
struct IPGeolocation {
  std::string ipAddress;
  std::optional<std::string> city;
  std::optional<std::string> region;
  std::optional<std::string> countryCode;
  std::optional<std::string> countryName;
  std::optional<std::string> autonomousSystemNumber;
  std::optional<std::string> organization;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::string source;

  friend bool operator==(const IPGeolocation&, const IPGeolocation&) = default;
};

// The core's offline explanation of a destination's address and port, as keys.
struct DestinationContext {
  enum class AddressScope {
    kPublicAddress,
    kPrivateNetwork,
    kShared,
    kLoopback,
    kLinkLocal,
    kMulticast,
    kSpecialPurpose,
    kUnspecified
  };
  enum class PortRole { kRemoteService, kRemoteClient, kUnspecified };
  enum class Confidence { kLow, kMedium, kHigh, kUnspecified };

  AddressScope addressScope = AddressScope::kUnspecified;
  std::string addressBlockKey;
  std::optional<std::string> addressBlock;
  std::string addressSource;
  PortRole portRole = PortRole::kUnspecified;
  std::optional<std::string> serviceKey;
  Confidence serviceConfidence = Confidence::kUnspecified;
  std::string serviceSource;
  std::vector<std::string> caveatKeys;

  friend bool operator==(const DestinationContext&, const DestinationContext&) = default;
};

// The remote end of a connection.
struct Destination {
  std::optional<std::string> domain;
  std::string ipAddress;
  int64_t port = 0;
  std::optional<std::string> countryCode;
  std::optional<std::string> autonomousSystemNumber;
  std::optional<IPGeolocation> geolocation;

  // The domain when present (even empty), else the address; then ":" and the port. IPv6
  // addresses are not bracketed.
  std::string id() const;
  // One line naming where the address is: place (country name, region, city; repeats and
  // empties dropped) and network (AS number, organization), joined by " · ". Absent without
  // a geolocation or when nothing is left.
  std::optional<std::string> locationText() const;

  friend bool operator==(const Destination&, const Destination&) = default;
};

// One observed connection of one program.
struct NetworkFlow {
  Uuid id;
  Date timestamp;
  Date firstSeen;
  ApplicationIdentity application;
  Destination destination;
  NetworkTransportProtocol transportProtocol = NetworkTransportProtocol::kTcp;
  FlowDirection direction = FlowDirection::kOutbound;
  int64_t bytesSent = 0;
  int64_t bytesReceived = 0;
  ConnectionState state = ConnectionState::kConnecting;
  // The schema's flow event kind number the value was made from, kept as received.
  std::optional<int> observationEventKind;
  std::optional<DestinationContext> destinationContext;

  friend bool operator==(const NetworkFlow&, const NetworkFlow&) = default;
};

// This computer, as the dashboard describes it.
struct Device {
  Uuid id;
  std::string name;
  std::string platform;
  std::string operatingSystemVersion;
  Date lastSeenAt;

  friend bool operator==(const Device&, const Device&) = default;
};

// "major.minor", with ".patch" only when patch is not 0.
std::string formatOperatingSystemVersion(int64_t major, int64_t minor, int64_t patch);

size_t hashValue(const Date& date);
size_t hashValue(const IPGeolocation& value);
size_t hashValue(const DestinationContext& value);
size_t hashValue(const Destination& value);
size_t hashValue(const NetworkFlow& value);
size_t hashValue(const Device& value);

}  // namespace velk::app

VELK_APP_DECLARE_HASH(velk::app::Date);
VELK_APP_DECLARE_HASH(velk::app::IPGeolocation);
VELK_APP_DECLARE_HASH(velk::app::DestinationContext);
VELK_APP_DECLARE_HASH(velk::app::Destination);
VELK_APP_DECLARE_HASH(velk::app::NetworkFlow);
VELK_APP_DECLARE_HASH(velk::app::Device);
