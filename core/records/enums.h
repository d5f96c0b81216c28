#pragma once

// The enumerations the stored records hold, with the text each case is stored as.
// The declaration order of every enumeration is part of the stored format: maps keyed
// by InventorySection are written in that order, and a reader that meets an unknown
// text lists the spellings in that order. The underlying value of a case is its index
// in the spelling list.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace velk::core {

enum class TransportProtocol : uint8_t { kTcp, kUdp };
enum class FlowDirection : uint8_t { kOutbound, kInbound };
enum class FlowState : uint8_t { kEstablished, kClosed, kFailed, kAttempted };
enum class Platform : uint8_t { kMacos, kWindows, kLinux, kAndroid };
enum class FileEventKind : uint8_t {
  kOpenedForRead,
  kOpenedForWrite,
  kCreated,
  kWrote,
  kRenamed,
  kExecuted,
  kModified,
};
enum class SigningStatus : uint8_t { kUnknown, kTrusted, kUnsigned, kInvalid };
enum class SignatureKind : uint8_t {
  kUnknown,
  kAdHoc,
  kApplePlatform,
  kDeveloperId,
  kAppStore,
  kWindowsAuthenticode,
};
// Also the quality of an event of the AI case, which is stored with the same spellings.
enum class EvidenceQuality : uint8_t { kExact, kCorrelated, kInferred, kUnavailable };
enum class Severity : uint8_t { kLow, kMedium, kHigh, kCritical };
enum class BlockSource : uint8_t { kManual, kAutomatic };
// The nine host-inventory sections; section s is collector capability s + 11.
enum class InventorySection : uint8_t {
  kLaunchItems,
  kApplications,
  kProcesses,
  kListeningSockets,
  kProcessTraffic,
  kNetworkConfiguration,
  kSecurityPosture,
  kSystemExtensions,
  kDeviceManagement,
};
enum class InventoryStatus : uint8_t { kComplete, kPartial, kUnavailable, kPermissionDenied };
enum class LaunchItemKind : uint8_t { kUserAgent, kGlobalAgent, kDaemon, kLoginItem };
enum class SecurityControlKind : uint8_t { kSystemIntegrityProtection, kGatekeeper, kFilevault };
enum class SecurityControlState : uint8_t { kEnabled, kDisabled, kUnknown };
enum class SystemExtensionState : uint8_t { kEnabled, kDisabled, kWaitingForUser, kOther };
enum class AiProvider : uint8_t { kVelk, kByos };
enum class AiPurpose : uint8_t { kExplanation, kLeads, kConnectionTest };

}  // namespace velk::core

namespace velk::ai {

enum class JobKind : uint8_t { kSubmit, kPoll };
enum class Verdict : uint8_t { kBenign, kSuspicious, kUnknown };
enum class PayloadMode : uint8_t { kExplain, kClues };
enum class EntityKind : uint8_t { kApp, kHost, kIp, kPath, kProcess, kTeam, kLaunchItem };
using EntityType = EntityKind;  // the same enumeration under the name the stored forms use
enum class EventKind : uint8_t {
  kConnect,
  kFileRead,
  kSpawn,
  kLaunchItemAdded,
  kLaunchItemChanged,
  kDnsConfigChanged,
  kProxyConfigChanged,
};
enum class LaunchItemChange : uint8_t { kAdded, kModified };

}  // namespace velk::ai

namespace velk::records {

// Specialised once per enumeration: `kNames` lists the spellings in declaration order.
template <class E>
struct EnumSpellings;

// An enumeration that has stored spellings.
template <class E>
concept SpelledEnum = std::is_enum_v<E> && requires {
  EnumSpellings<E>::kNames;
};

template <SpelledEnum E>
constexpr std::span<const std::string_view> spellings() {
  return EnumSpellings<E>::kNames;
}

// The stored text of a case. Total over the declared cases; a value outside them (only a
// broken invariant produces one) gives the empty text.
template <SpelledEnum E>
constexpr std::string_view spelling(E value) {
  const auto index = static_cast<size_t>(value);
  const auto& names = EnumSpellings<E>::kNames;
  return index < names.size() ? names[index] : std::string_view{};
}

// The case whose spelling equals `text` byte for byte, or nothing. No trimming, no case
// folding, no prefixes.
template <SpelledEnum E>
constexpr std::optional<E> from_spelling(std::string_view text) {
  const auto& names = EnumSpellings<E>::kNames;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

#define VELK_ENUM_SPELLINGS(Enum, ...)                                                   \
  template <>                                                                            \
  struct EnumSpellings<Enum> {                                                           \
    static constexpr std::array kNames = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

VELK_ENUM_SPELLINGS(core::TransportProtocol, "tcp", "udp");
VELK_ENUM_SPELLINGS(core::FlowDirection, "outbound", "inbound");
VELK_ENUM_SPELLINGS(core::FlowState, "established", "closed", "failed", "attempted");
VELK_ENUM_SPELLINGS(core::Platform, "macos", "windows", "linux", "android");
VELK_ENUM_SPELLINGS(core::FileEventKind, "opened_for_read", "opened_for_write", "created", "wrote",
                    "renamed", "executed", "modified");
VELK_ENUM_SPELLINGS(core::SigningStatus, "unknown", "trusted", "unsigned", "invalid");
VELK_ENUM_SPELLINGS(core::SignatureKind, "unknown", "ad_hoc", "apple_platform", "developer_id",
                    "app_store", "windows_authenticode");
VELK_ENUM_SPELLINGS(core::EvidenceQuality, "exact", "correlated", "inferred", "unavailable");
VELK_ENUM_SPELLINGS(core::Severity, "low", "medium", "high", "critical");
VELK_ENUM_SPELLINGS(core::BlockSource, "manual", "automatic");
VELK_ENUM_SPELLINGS(core::InventorySection, "launch_items", "applications", "processes",
                    "listening_sockets", "process_traffic", "network_configuration",
                    "security_posture", "system_extensions", "device_management");
VELK_ENUM_SPELLINGS(core::InventoryStatus, "complete", "partial", "unavailable",
                    "permission_denied");
VELK_ENUM_SPELLINGS(core::LaunchItemKind, "user_agent", "global_agent", "daemon", "login_item");
VELK_ENUM_SPELLINGS(core::SecurityControlKind, "system_integrity_protection", "gatekeeper",
                    "filevault");
VELK_ENUM_SPELLINGS(core::SecurityControlState, "enabled", "disabled", "unknown");
VELK_ENUM_SPELLINGS(core::SystemExtensionState, "enabled", "disabled", "waiting_for_user", "other");
VELK_ENUM_SPELLINGS(core::AiProvider, "velk", "byos");
VELK_ENUM_SPELLINGS(core::AiPurpose, "explanation", "leads", "connection_test");
VELK_ENUM_SPELLINGS(ai::JobKind, "submit", "poll");
VELK_ENUM_SPELLINGS(ai::Verdict, "benign", "suspicious", "unknown");
VELK_ENUM_SPELLINGS(ai::PayloadMode, "explain", "clues");
VELK_ENUM_SPELLINGS(ai::EntityKind, "app", "host", "ip", "path", "process", "team", "launch_item");
VELK_ENUM_SPELLINGS(ai::EventKind, "connect", "file_read", "spawn", "launch_item_added",
                    "launch_item_changed", "dns_config_changed", "proxy_config_changed");
VELK_ENUM_SPELLINGS(ai::LaunchItemChange, "added", "modified");

#undef VELK_ENUM_SPELLINGS

}  // namespace velk::records
