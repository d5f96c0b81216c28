/*
 * Turns the core's protobuf snapshot into the value types the interface works with.
 * projectSnapshot drives the work: it converts the flows, correlations and file activities,
 * indexes program identities and correlations, resolves the findings against both indexes, and
 * then copies rules, blocked programs, trusted behaviors and status. A flow, correlation or file
 * activity identifier that is not a UUID ends the projection with an error, while an enum number
 * without a branch of its own falls to a default. Rule texts are taken as untranslated rows. The
 * functions share no mutable state and pass what they need as arguments.
 */
#include "app/client/snapshot_projection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "app/client/rule_text.h"
#include "app/model/uuid.h"
#include "velk/v1/finding.pb.h"
#include "velk/v1/observation.pb.h"

#ifndef VELK_LOCATION_PROVIDER_DOMAIN
// Used only when the build defines no value of its own. A replacement should be a string literal
// too, since locationSourceLabel returns a view of it that has to outlive the call.
#define VELK_LOCATION_PROVIDER_DOMAIN "db-ip.com"
#endif

namespace velk::app {
namespace {

using CorrelationIndex = std::unordered_map<Uuid, std::vector<size_t>>;

// 2^63 - 1 kept unsigned, so that it compares directly with the core's uint64 counters.
// processVersionFromInstanceID also uses this value plus one, the magnitude of the smallest
// int64_t, which still fits in 64 unsigned bits.
constexpr uint64_t kMaxSigned = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Saturates instead of wrapping: 2^63 becomes 2^63 - 1, where a bare cast would give a negative
// count. Smaller values pass unchanged.
int64_t clamped(uint64_t value) { return static_cast<int64_t>(std::min(value, kMaxSigned)); }

Date dateFromMs(int64_t ms) { return Date::fromUnixMilliseconds(ms); }

VelkCoreClientError invalidIdentifier(std::string_view field, std::string_view raw) {
  return VelkCoreClientError::invalidIdentifier(std::string(field), std::string(raw));
}

// Presence comes from the flag, not from the text: a field that was sent empty stays an empty
// string, and only an unset one becomes nullopt. Testing value.empty() instead would merge the two
// cases.
std::optional<std::string> optionalText(bool present, const std::string& value) {
  if (!present) return std::nullopt;
  return value;
}

// The number 64500 becomes "AS64500". The flag alone decides, so a 0 that was sent gives "AS0" and
// an unset number gives nullopt.
std::optional<std::string> asnText(bool present, uint64_t number) {
  if (!present) return std::nullopt;
  return "AS" + std::to_string(number);
}

// The parameter is a plain int, so a number from a core that knows more states than this build
// still reaches a branch, the default one.
ConnectionState connectionStateFromSchema(int state) {
  switch (state) {
    case velk::v1::FLOW_STATE_CLOSED:
      return ConnectionState::kClosed;
    case velk::v1::FLOW_STATE_FAILED:
      return ConnectionState::kFailed;
    case velk::v1::FLOW_STATE_ATTEMPTED:
      return ConnectionState::kConnecting;
    default:
      // Unspecified, established and numbers this build does not know.
      return ConnectionState::kEstablished;
  }
}

// Unspecified and unknown numbers become kUnlabeled, which stays apart from kUnavailable: the
// latter is something the core stated, the former means that no usable label came.
EvidenceQuality qualityFromSchema(int quality) {
  switch (quality) {
    case velk::v1::EVIDENCE_QUALITY_EXACT:
      return EvidenceQuality::kExact;
    case velk::v1::EVIDENCE_QUALITY_CORRELATED:
      return EvidenceQuality::kCorrelated;
    case velk::v1::EVIDENCE_QUALITY_INFERRED:
      return EvidenceQuality::kInferred;
    case velk::v1::EVIDENCE_QUALITY_UNAVAILABLE:
      return EvidenceQuality::kUnavailable;
    default:
      return EvidenceQuality::kUnlabeled;
  }
}

// The evidence as values; its lines are made where they are shown (findingEvidenceLines).
FindingEvidence evidenceFromSnapshot(const velk::v1::FindingEvidence& entry) {
  // The braces fill the fields by position, so reordering the members of the app's FindingEvidence
  // changes which value lands where.
  return {entry.key(), entry.value(), qualityFromSchema(entry.quality()), entry.source()};
}

// The confidence as a whole percentage: the single-precision product, truncated toward zero.
// A confidence that is not a number or whose percentage does not fit gets no line.
std::optional<int64_t> confidencePercent(float confidence) {
  const float percent = confidence * 100.0f;
  // Catches NaN and infinity, including an infinity made by the multiplication when a huge finite
  // confidence overflows float. Casting either to int64_t would be undefined behavior, so this
  // must stay ahead of the cast.
  if (!std::isfinite(percent)) return std::nullopt;
  // 0.875 gives 87.5 and then 87, and -0.875 gives -87: the fraction is dropped, not rounded.
  const float truncated = std::trunc(percent);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (truncated >= 9223372036854775808.0f || truncated < -9223372036854775808.0f) {
    // The bounds differ in form, >= above and < below, because -2^63 is itself an int64_t value
    // while 2^63 is not.
    return std::nullopt;
  }
  return static_cast<int64_t>(truncated);
}

// Builds one finding with the help of two lookups made beforehand. by_flow must come from this
// very correlations vector, since it holds positions in it that are used as subscripts without a
// check. A related flow identifier that is not a UUID is the only cause of failure here.
Result<SecurityFinding> findingFromSnapshot(const velk::v1::SecurityFinding& message,
                                            const ApplicationIndex& applications,
                                            const std::vector<FileNetworkCorrelation>& correlations,
                                            const CorrelationIndex& by_flow) {
  SecurityFinding finding;
  // The rule's texts as the table's rows: they are put into words where they are shown.
  const RuleText texts = ruleTextRows(message.rule_id());

  std::optional<ApplicationIdentity> application;
  // An identifier without a match is no error: application stays empty and the finding gets the
  // unknown identity further down. subjectFromEvidence is still false in that case, because it
  // looks at the message and not at the outcome of this lookup.
  if (message.has_application_id()) {
    auto found = applications.find(message.application_id());
    if (found != applications.end()) application = found->second;
  }

  finding.connectionIDs.reserve(static_cast<size_t>(message.related_flow_ids_size()));
  for (const std::string& raw : message.related_flow_ids()) {
    std::optional<Uuid> id = parseUuid(raw);
    if (!id) return invalidIdentifier("finding.related_flow_id", raw);
    // Repeated identifiers are kept as often as they were sent. Only the correlation lookup below
    // drops the repeats, so this list can be longer than the number of distinct connections.
    finding.connectionIDs.push_back(*id);
  }

  // The file activities of the correlations that name one of the finding's connections, each
  // once. The flow index gives the same correlations a scan of all of them would.
  if (!finding.connectionIDs.empty() && !correlations.empty()) {
    std::vector<size_t> matching;
    std::unordered_set<Uuid> seen_connections;
    for (const Uuid& connection : finding.connectionIDs) {
      // Skipping a connection met before keeps its positions from entering matching twice.
      if (!seen_connections.insert(connection).second) continue;
      auto hit = by_flow.find(connection);
      if (hit == by_flow.end()) continue;
      matching.insert(matching.end(), hit->second.begin(), hit->second.end());
    }
    // Restores the order of the correlation list, so the result does not depend on the order of
    // the finding's connections. Say correlation 0 links flow A to x and y, and correlation 1
    // links flow B to y and z. For connections B, A the positions are 1, 0; sorted they are 0, 1,
    // and the activities come out as x, y, z instead of y, z, x.
    std::sort(matching.begin(), matching.end());
    std::unordered_set<Uuid> seen_activities;
    for (size_t index : matching) {
      for (const Uuid& activity : correlations[index].fileActivityIDs) {
        // insert tells whether the activity is new, so its first appearance fixes its place and
        // later correlations that share it add nothing.
        if (seen_activities.insert(activity).second) finding.fileActivityIDs.push_back(activity);
      }
    }
  }

  finding.id = message.id();
  finding.severity = riskLevelFromSchema(message.severity());
  finding.title = texts.title;
  finding.summary = texts.description;
  finding.evidenceValues.reserve(static_cast<size_t>(message.evidence_size()));
  for (const velk::v1::FindingEvidence& entry : message.evidence()) {
    finding.evidenceValues.push_back(evidenceFromSnapshot(entry));
  }
  finding.confidencePercent = confidencePercent(message.confidence());
  finding.application = application ? std::move(*application) : unknownApplicationIdentity();
  // Without a program, the finding is shown by its primary evidence, worded where it is shown.
  finding.subjectFromEvidence = !message.has_application_id();
  finding.blockableExecutablePath =
      optionalText(message.has_blockable_executable_path(), message.blockable_executable_path());
  // A subject that was sent can still come back as nullopt, when its path or signer is empty.
  if (message.has_trust_subject()) {
    finding.trustSubject = trustSubjectFromSnapshot(message.trust_subject());
  }
  // The count and the list are separate fields of the message. A count of 500 with 20 identifiers
  // gives 500, and a count of 0 with 3 identifiers gives 3, so the number is not smaller than the
  // list beside it.
  finding.connectionCount = std::max(clamped(message.related_flow_count()),
                                     static_cast<int64_t>(finding.connectionIDs.size()));
  finding.recommendation = texts.recommendation;
  finding.ruleID = message.rule_id();
  finding.detectedAt = dateFromMs(message.detected_at_unix_ms());
  return finding;
}

// Maps each flow to the positions of its correlations, in rising order because the list is walked
// once from the front. A flow with several correlations keeps every position. The index is valid
// only as long as the vector is not reordered or shortened.
CorrelationIndex indexCorrelations(const std::vector<FileNetworkCorrelation>& correlations) {
  CorrelationIndex index;
  index.reserve(correlations.size());
  for (size_t i = 0; i < correlations.size(); ++i) index[correlations[i].flowID].push_back(i);
  return index;
}

BlockedProgram blockedProgramFromSnapshot(const velk::v1::BlockedProgram& message) {
  BlockedProgram program;
  program.executablePath = message.executable_path();
  // Only the automatic source is tested for, so an unspecified or unknown source becomes manual.
  program.source = message.source() == velk::v1::BLOCK_SOURCE_AUTOMATIC
                       ? BlockedProgram::Source::kAutomatic
                       : BlockedProgram::Source::kManual;
  program.ruleID = optionalText(message.has_rule_id(), message.rule_id());
  program.blockedAt = dateFromMs(message.blocked_at_unix_ms());
  return program;
}

}  // namespace

std::string_view locationSourceLabel() { return VELK_LOCATION_PROVIDER_DOMAIN; }

// TCP stands for whatever is not UDP, unspecified and unknown numbers included. A protocol added
// to the schema would read as TCP until it gets a branch here.
NetworkTransportProtocol transportFromSchema(int value) {
  return value == velk::v1::TRANSPORT_PROTOCOL_UDP ? NetworkTransportProtocol::kUdp
                                                   : NetworkTransportProtocol::kTcp;
}

// Outbound is also the answer for an unspecified or unknown direction, so a flow counts as inbound
// only when the core says so.
FlowDirection directionFromSchema(int value) {
  return value == velk::v1::FLOW_DIRECTION_INBOUND ? FlowDirection::kInbound
                                                   : FlowDirection::kOutbound;
}

// A missing or unknown scope stays kUnspecified, so an address the core did not classify is not
// passed off as a public one.
DestinationContext::AddressScope addressScopeFromSchema(int value) {
  using S = DestinationContext::AddressScope;
  switch (value) {
    case velk::v1::ADDRESS_SCOPE_PUBLIC:
      return S::kPublicAddress;
    case velk::v1::ADDRESS_SCOPE_PRIVATE:
      return S::kPrivateNetwork;
    case velk::v1::ADDRESS_SCOPE_SHARED:
      return S::kShared;
    case velk::v1::ADDRESS_SCOPE_LOOPBACK:
      return S::kLoopback;
    case velk::v1::ADDRESS_SCOPE_LINK_LOCAL:
      return S::kLinkLocal;
    case velk::v1::ADDRESS_SCOPE_MULTICAST:
      return S::kMulticast;
    case velk::v1::ADDRESS_SCOPE_SPECIAL_PURPOSE:
      return S::kSpecialPurpose;
    default:
      return S::kUnspecified;
  }
}

DestinationContext::PortRole portRoleFromSchema(int value) {
  using R = DestinationContext::PortRole;
  switch (value) {
    case velk::v1::PORT_ROLE_REMOTE_SERVICE:
      return R::kRemoteService;
    case velk::v1::PORT_ROLE_REMOTE_CLIENT:
      return R::kRemoteClient;
    default:
      return R::kUnspecified;
  }
}

// The default keeps a missing rating apart from kLow, which is a rating the core gave.
DestinationContext::Confidence confidenceFromSchema(int value) {
  using C = DestinationContext::Confidence;
  switch (value) {
    case velk::v1::EXPLANATION_CONFIDENCE_LOW:
      return C::kLow;
    case velk::v1::EXPLANATION_CONFIDENCE_MEDIUM:
      return C::kMedium;
    case velk::v1::EXPLANATION_CONFIDENCE_HIGH:
      return C::kHigh;
    default:
      return C::kUnspecified;
  }
}

// Unspecified and unknown numbers become kUnknown, not kUnsigned: having no verdict differs from
// the verdict that there is no signature.
SigningStatus signingStatusFromSchema(int value) {
  switch (value) {
    case velk::v1::SIGNING_STATUS_TRUSTED:
      return SigningStatus::kTrusted;
    case velk::v1::SIGNING_STATUS_UNSIGNED:
      return SigningStatus::kUnsigned;
    case velk::v1::SIGNING_STATUS_INVALID:
      return SigningStatus::kInvalid;
    default:
      return SigningStatus::kUnknown;
  }
}

// Low also stands for unspecified and unknown numbers. An unset field would therefore read as a
// real level, so a caller with an optional severity has to check its presence first, as
// detectionRuleFromSnapshot does.
RiskLevel riskLevelFromSchema(int value) {
  switch (value) {
    case velk::v1::SEVERITY_MEDIUM:
      return RiskLevel::kMedium;
    case velk::v1::SEVERITY_HIGH:
      return RiskLevel::kHigh;
    case velk::v1::SEVERITY_CRITICAL:
      return RiskLevel::kCritical;
    default:
      return RiskLevel::kLow;
  }
}

FileOperation fileOperationFromSchema(int value) {
  switch (value) {
    case velk::v1::FILE_EVENT_KIND_OPENED_FOR_READ:
      return FileOperation::kOpenedForRead;
    case velk::v1::FILE_EVENT_KIND_OPENED_FOR_WRITE:
      return FileOperation::kOpenedForWrite;
    case velk::v1::FILE_EVENT_KIND_CREATED:
      return FileOperation::kCreated;
    case velk::v1::FILE_EVENT_KIND_WROTE:
      return FileOperation::kWrote;
    case velk::v1::FILE_EVENT_KIND_RENAMED:
      return FileOperation::kRenamed;
    case velk::v1::FILE_EVENT_KIND_EXECUTED:
      return FileOperation::kExecuted;
    // Unspecified and unknown kinds land here too, so kModified says no more than that none of the
    // operations above was reported.
    default:
      return FileOperation::kModified;
  }
}

// The evidence label decides first, and the process identifier counts only when the label is not
// exact, correlated or inferred. An unavailable label thus still gives kPartial when there is a
// process identifier, and kUnavailable when there is none. An empty quality equals none of the
// constants and takes the same path.
AttributionQuality attributionFromEvidenceQuality(std::optional<int> quality, bool has_process_id) {
  if (quality == velk::v1::EVIDENCE_QUALITY_EXACT) return AttributionQuality::kExact;
  if (quality == velk::v1::EVIDENCE_QUALITY_CORRELATED ||
      quality == velk::v1::EVIDENCE_QUALITY_INFERRED) {
    return AttributionQuality::kPartial;
  }
  return has_process_id ? AttributionQuality::kPartial : AttributionQuality::kUnavailable;
}

// Reads the trailing number of an identifier made of pieces between colons, with an optional sign:
// "812:5" gives 5 and "812:-5" gives -5. Whatever is not a whole decimal number within int64_t
// gives 0, so a caller cannot tell a real version 0 from an unreadable one.
int64_t processVersionFromInstanceID(std::string_view id) {
  // The last non-empty piece between colons: "7::" is version 7, a bare "42" is 42.
  size_t end = id.size();
  while (end > 0 && id[end - 1] == ':') --end;
  // Reached for an empty identifier or one of colons only. Leaving here keeps end - 1 from
  // wrapping below and ensures that piece has at least one character, which front() requires.
  if (end == 0) return 0;
  // For "812:5::" the trim leaves end at 5, the search back from index 4 finds the colon at 3, and
  // piece is the single character at 4.
  const size_t colon = id.rfind(':', end - 1);
  const size_t begin = colon == std::string_view::npos ? 0 : colon + 1;
  std::string_view piece = id.substr(begin, end - begin);
  bool negative = false;
  // from_chars accepts no plus sign, and no minus sign for an unsigned type, so the sign is taken
  // off by hand. A second sign then fails the digit check and a lone sign leaves piece empty; both
  // give 0.
  if (piece.front() == '+' || piece.front() == '-') {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
  }
  // Read the magnitude unsigned so that the smallest signed value still fits.
  uint64_t magnitude = 0;
  const auto parsed = std::from_chars(piece.data(), piece.data() + piece.size(), magnitude);
  // Digits alone can still be too many: 18446744073709551616 is 2^64, which does not fit in
  // magnitude and sets ec.
  if (parsed.ec != std::errc() || parsed.ptr != piece.data() + piece.size()) return 0;
  if (negative) {
    // A magnitude of 2^63 is valid only with the minus sign. It has no positive int64_t to negate,
    // so that case returns the minimum directly, while smaller magnitudes are cast and then
    // negated.
    if (magnitude > kMaxSigned + 1) return 0;
    return magnitude == kMaxSigned + 1 ? std::numeric_limits<int64_t>::min()
                                       : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxSigned) return 0;
  return static_cast<int64_t>(magnitude);
}

// The display name wins whenever it is present, even when it is empty; otherwise the last
// component of the path is used. "/opt/tool/bin/" gives "bin", a bare "tool" gives "tool", "//"
// gives "/", and without either input the name is empty.
std::string programName(const std::optional<std::string>& display_name,
                        const std::optional<std::string>& executable_path) {
  if (display_name) return *display_name;
  if (!executable_path) return {};
  std::string_view path = *executable_path;
  // Trailing slashes name no component of their own; a path of slashes only is "/".
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  // The root path needs its own test: its slash is at index 0, and the substring after it would be
  // an empty name.
  if (slash == std::string_view::npos || path == "/") return std::string(path);
  return std::string(path.substr(slash + 1));
}

StorageStatus storageStatusFromMessage(const velk::v1::StorageStatus& m) {
  StorageStatus s;
  s.databaseBytes = m.database_bytes();
  s.flowCount = m.flow_count();
  s.fileActivityCount = m.file_activity_count();
  s.findingCount = m.finding_count();
  s.maxFlows = m.max_flows();
  s.maxFileActivities = m.max_file_activities();
  s.evictedFlows = m.evicted_flows();
  s.evictedFileActivities = m.evicted_file_activities();
  // Both times are converted only when sent, since an unset field would read as 0 and turn into
  // the start of Unix time.
  if (m.has_last_eviction_unix_ms()) s.lastEvictionAt = dateFromMs(m.last_eviction_unix_ms());
  if (m.has_oldest_flow_unix_ms()) s.oldestFlowAt = dateFromMs(m.oldest_flow_unix_ms());
  // Seconds from the core's milliseconds.
  s.retention = static_cast<double>(m.retention_ms()) / 1000.0;
  return s;
}

// Null means that no diagnostics came and gives a default-made value. The argument is a pointer so
// that projectSnapshot can pass on the absence of the field.
IngestDiagnostics ingestDiagnosticsFromMessage(const velk::v1::IngestDiagnostics* m) {
  if (m == nullptr) return IngestDiagnostics{};
  IngestDiagnostics d;
  d.rejectedObservations = m->rejected_observations();
  d.rejectedInventoryItems = m->rejected_inventory_items();
  d.rejections.reserve(static_cast<size_t>(m->rejections_size()));
  for (const auto& r : m->rejections()) d.rejections.push_back({r.code(), r.count()});
  if (m->has_last_rejected_unix_ms()) d.lastRejectedAt = dateFromMs(m->last_rejected_unix_ms());
  d.unreadableStoredRecords = m->unreadable_stored_records();
  return d;
}

// quality belongs to the enclosing flow, not to the identity message. It is used only for the
// attribution, together with the presence of a process identifier.
ApplicationIdentity applicationIdentityFromSnapshot(const velk::v1::ApplicationIdentity& message,
                                                    int quality) {
  ApplicationIdentity identity;
  // An empty identifier is not copied, so stableID then keeps its default.
  if (!message.stable_id().empty()) identity.stableID = message.stable_id();
  std::optional<int64_t> process_id;
  if (message.has_process_id()) process_id = static_cast<int64_t>(message.process_id());
  identity.name =
      programName(optionalText(message.has_display_name(), message.display_name()),
                  optionalText(message.has_executable_path(), message.executable_path()));
  identity.bundleIdentifier = optionalText(message.has_bundle_id(), message.bundle_id());
  identity.processID = process_id;
  identity.processInstanceID =
      optionalText(message.has_process_instance_id(), message.process_instance_id());
  identity.executablePath = optionalText(message.has_executable_path(), message.executable_path());
  identity.version = optionalText(message.has_version(), message.version());
  identity.signingStatus = signingStatusFromSchema(message.signing_status());
  identity.signatureKind = message.signature_kind();
  identity.signingIdentifier =
      optionalText(message.has_signing_identifier(), message.signing_identifier());
  identity.teamIdentifier = optionalText(message.has_team_identifier(), message.team_identifier());
  identity.attribution = attributionFromEvidenceQuality(quality, message.has_process_id());
  return identity;
}

Destination destinationFromSnapshot(const velk::v1::Destination& message) {
  Destination destination;
  destination.domain = optionalText(message.has_hostname(), message.hostname());
  destination.ipAddress = message.ip_address();
  destination.port = static_cast<int64_t>(message.port());
  destination.countryCode = optionalText(message.has_country_code(), message.country_code());
  destination.autonomousSystemNumber =
      asnText(message.has_autonomous_system_number(), message.autonomous_system_number());
  return destination;
}

DestinationContext destinationContextFromSnapshot(const velk::v1::DestinationContext& message) {
  DestinationContext context;
  context.addressScope = addressScopeFromSchema(message.address_scope());
  context.addressBlockKey = message.address_block_key();
  context.addressBlock = optionalText(message.has_address_block(), message.address_block());
  context.addressSource = message.address_source();
  context.portRole = portRoleFromSchema(message.port_role());
  context.serviceKey = optionalText(message.has_service_key(), message.service_key());
  context.serviceConfidence = confidenceFromSchema(message.service_confidence());
  context.serviceSource = message.service_source();
  context.caveatKeys.assign(message.caveat_keys().begin(), message.caveat_keys().end());
  return context;
}

// Only the flow's own identifier can make this fail. A missing program gets the unknown identity,
// and unknown enum numbers get the defaults of the functions above.
Result<NetworkFlow> networkFlowFromSnapshot(const velk::v1::NetworkFlow& message) {
  std::optional<Uuid> id = parseUuid(message.id());
  if (!id) return invalidIdentifier("flow.id", message.id());
  NetworkFlow flow;
  flow.id = *id;
  // timestamp holds the last time the flow was seen; its start is in firstSeen.
  flow.timestamp = dateFromMs(message.last_seen_unix_ms());
  flow.firstSeen = dateFromMs(message.first_seen_unix_ms());
  flow.application =
      message.has_application()
          ? applicationIdentityFromSnapshot(message.application(), message.application_quality())
          : unknownApplicationIdentity();
  // When the field is unset, protobuf hands out the default message, so this needs no presence
  // check and gives a destination built from defaults.
  flow.destination = destinationFromSnapshot(message.destination());
  flow.transportProtocol = transportFromSchema(message.transport_protocol());
  flow.direction = directionFromSchema(message.direction());
  flow.bytesSent = clamped(message.bytes_sent());
  flow.bytesReceived = clamped(message.bytes_received());
  flow.state = connectionStateFromSchema(message.state());
  // Only an attempted flow gets an event kind here, alongside kConnecting in flow.state. For other
  // states observationEventKind keeps its default.
  if (message.state() == velk::v1::FLOW_STATE_ATTEMPTED) {
    flow.observationEventKind = velk::v1::FLOW_EVENT_KIND_ATTEMPTED;
  }
  if (message.has_destination_context()) {
    flow.destinationContext = destinationContextFromSnapshot(message.destination_context());
  }
  return flow;
}

// One file event identifier that does not parse fails the whole correlation and, through
// projectSnapshot, the whole snapshot.
Result<FileNetworkCorrelation> correlationFromSnapshot(
    const velk::v1::FileFlowCorrelation& message) {
  std::optional<Uuid> flow_id = parseUuid(message.flow_id());
  if (!flow_id) return invalidIdentifier("correlation.flow_id", message.flow_id());
  FileNetworkCorrelation correlation;
  correlation.flowID = *flow_id;
  correlation.fileActivityIDs.reserve(static_cast<size_t>(message.file_event_ids_size()));
  for (const std::string& raw : message.file_event_ids()) {
    std::optional<Uuid> id = parseUuid(raw);
    if (!id) return invalidIdentifier("correlation.file_event_id", raw);
    correlation.fileActivityIDs.push_back(*id);
  }
  // A missing instance becomes the text "unknown". Code that compares this field must not take two
  // such correlations for the same process.
  correlation.processInstanceID =
      message.has_process_instance_id() ? message.process_instance_id() : "unknown";
  correlation.confidence = static_cast<double>(message.confidence());
  // Only inferred evidence makes the link weak; an unavailable or unspecified label leaves the
  // flag false as well.
  correlation.weakLink = message.quality() == velk::v1::EVIDENCE_QUALITY_INFERRED;
  return correlation;
}

Result<FileActivity> fileActivityFromSnapshot(const velk::v1::FileActivityRecord& message) {
  std::optional<Uuid> id = parseUuid(message.id());
  if (!id) return invalidIdentifier("file_activity.id", message.id());
  FileActivity activity;
  activity.id = *id;
  activity.timestamp = dateFromMs(message.timestamp_unix_ms());
  // 0 means here that no process identifier was sent, whereas ApplicationIdentity::processID is
  // left empty in that case.
  activity.processID = message.has_process_id() ? static_cast<int64_t>(message.process_id()) : 0;
  activity.processVersion = processVersionFromInstanceID(message.process_instance_id());
  activity.executablePath = message.executable_path();
  activity.signingIdentifier =
      optionalText(message.has_signing_identifier(), message.signing_identifier());
  activity.teamIdentifier = optionalText(message.has_team_identifier(), message.team_identifier());
  activity.isPlatformBinary = message.is_platform_binary();
  activity.operation = fileOperationFromSchema(message.event_kind());
  activity.path = message.path();
  activity.destinationPath =
      optionalText(message.has_destination_path(), message.destination_path());
  // Read only when sent, because an unset size would read as 0, just like an empty file.
  if (message.has_file_size()) activity.fileSize = clamped(message.file_size());
  activity.pathWasTruncated = message.path_was_truncated();
  return activity;
}

// Converts a single finding outside a whole snapshot. It builds the flow index anew on each call,
// at a cost that grows with the correlation list, so a loop over many findings should build the
// index once, as projectSnapshot does.
Result<SecurityFinding> securityFindingFromSnapshot(
    const velk::v1::SecurityFinding& finding, const ApplicationIndex& applications,
    const std::vector<FileNetworkCorrelation>& correlations) {
  return findingFromSnapshot(finding, applications, correlations, indexCorrelations(correlations));
}

// Both parts are required: a path without a signer, or a signer without a path, names no subject.
std::optional<TrustSubject> trustSubjectFromSnapshot(const velk::v1::TrustSubject& subject) {
  if (subject.executable_path().empty() || subject.signer().empty()) return std::nullopt;
  return TrustSubject{subject.executable_path(), subject.signer()};
}

CoreCapabilitySummary capabilitySummaryFromSnapshot(const velk::v1::CollectorCapabilities& c) {
  CoreCapabilitySummary summary;
  summary.networkMetadata = c.network_metadata();
  summary.applicationAttribution = c.application_attribution();
  summary.exactByteCounters = c.exact_byte_counters();
  summary.domainAttribution = c.domain_attribution();
  summary.applicationSignature = c.application_signature();
  summary.executablePath = c.executable_path();
  summary.processEvents = c.process_events();
  summary.fileEvents = c.file_events();
  summary.inboundFlows = c.inbound_flows();
  // This must be a reference: the lines below write through it into summary, and with a copy the
  // returned hostInventories would keep its defaults.
  HostInventoryCoverage& inventories = summary.hostInventories;
  inventories.launchItems = c.launch_item_inventory();
  inventories.applications = c.application_inventory();
  inventories.processes = c.process_inventory();
  inventories.listeningSockets = c.listening_socket_inventory();
  inventories.processTraffic = c.process_traffic_counters();
  inventories.networkConfiguration = c.network_configuration();
  inventories.securityPosture = c.security_posture();
  inventories.systemExtensions = c.system_extension_inventory();
  inventories.deviceManagement = c.device_management();
  return summary;
}

DetectionRule detectionRuleFromSnapshot(const velk::v1::RuleStatus& message) {
  DetectionRule rule;
  const RuleText texts = ruleTextRows(message.rule_id());
  rule.id = message.rule_id();
  rule.title = texts.title;
  rule.summary = texts.description;
  switch (message.state()) {
    case velk::v1::RULE_STATE_ACTIVE:
      rule.state = DetectionRule::Active{};
      break;
    case velk::v1::RULE_STATE_DISABLED:
      rule.state = DetectionRule::Disabled{};
      break;
    // An unspecified or unknown state also counts as skipped, possibly with an empty list of
    // missing capabilities.
    default:
      rule.state = DetectionRule::Skipped{std::vector<std::string>(
          message.missing_capabilities().begin(), message.missing_capabilities().end())};
      break;
  }
  // Without this check an unset override would pass through riskLevelFromSchema and look like a
  // deliberate override to low.
  if (message.has_severity_override()) {
    rule.severityOverride = riskLevelFromSchema(message.severity_override());
  }
  rule.autoBlock = message.auto_block();
  return rule;
}

IPGeolocation ipGeolocationFromLocation(std::string_view ip_address,
                                        const velk::v1::IpLocation& location) {
  IPGeolocation result;
  result.ipAddress = std::string(ip_address);
  result.city = optionalText(location.has_city(), location.city());
  result.region = optionalText(location.has_region(), location.region());
  result.countryCode = optionalText(location.has_country_code(), location.country_code());
  result.countryName = optionalText(location.has_country_name(), location.country_name());
  result.autonomousSystemNumber =
      asnText(location.has_autonomous_system_number(), location.autonomous_system_number());
  result.organization = optionalText(location.has_organization(), location.organization());
  // Presence is tested instead of the value, because 0 is a real latitude and a real longitude.
  if (location.has_latitude()) result.latitude = location.latitude();
  if (location.has_longitude()) result.longitude = location.longitude();
  result.source = std::string(locationSourceLabel());
  return result;
}

// The order of the steps follows their needs: the program index reads the finished flows, and the
// findings read that index and the finished correlations. The first conversion error is returned
// and what was gathered so far is dropped, so a caller gets a complete projection or none.
Result<CoreSnapshotProjection> projectSnapshot(const velk::v1::SnapshotResponse& response) {
  CoreSnapshotProjection projection;

  projection.flows.reserve(static_cast<size_t>(response.flows_size()));
  for (const velk::v1::NetworkFlow& message : response.flows()) {
    Result<NetworkFlow> flow = networkFlowFromSnapshot(message);
    // The ClientError is handed to the Result of the projection as it is, so the caller still sees
    // which field failed and with what text.
    if (!flow) return flow.error();
    // The move selects the rvalue overload of value(), so the flow is moved into the vector and
    // not copied.
    projection.flows.push_back(std::move(flow).value());
  }

  // Of the flows of one program, the identity of the one listed last wins. Walking from the
  // end and keeping the first one met copies each program's identity once, not once a flow
  // (10,000 flows are a few hundred programs).
  ApplicationIndex applications;
  for (auto flow = projection.flows.rbegin(); flow != projection.flows.rend(); ++flow) {
    // try_emplace leaves an existing entry alone. For flows listed as A1, B1, A2 the walk meets
    // A2, B1, A1 and keeps A2 and B1.
    applications.try_emplace(flow->application.id(), flow->application);
  }

  projection.correlations.reserve(static_cast<size_t>(response.file_flow_correlations_size()));
  for (const velk::v1::FileFlowCorrelation& message : response.file_flow_correlations()) {
    Result<FileNetworkCorrelation> correlation = correlationFromSnapshot(message);
    if (!correlation) return correlation.error();
    projection.correlations.push_back(std::move(correlation).value());
  }

  projection.fileActivities.reserve(static_cast<size_t>(response.file_activities_size()));
  for (const velk::v1::FileActivityRecord& message : response.file_activities()) {
    Result<FileActivity> activity = fileActivityFromSnapshot(message);
    if (!activity) return activity.error();
    projection.fileActivities.push_back(std::move(activity).value());
  }

  // Made once, after the last correlation was added, because it stores positions in
  // projection.correlations. That vector must not change until the findings are done.
  const CorrelationIndex by_flow = indexCorrelations(projection.correlations);
  projection.findings.reserve(static_cast<size_t>(response.findings_size()));
  for (const velk::v1::SecurityFinding& message : response.findings()) {
    Result<SecurityFinding> finding =
        findingFromSnapshot(message, applications, projection.correlations, by_flow);
    if (!finding) return finding.error();
    projection.findings.push_back(std::move(finding).value());
  }

  // An unset message reads as its defaults: every capability false.
  projection.capabilities = capabilitySummaryFromSnapshot(response.effective_capabilities());
  projection.monitoringPaused = response.monitoring_paused();

  projection.rules.reserve(static_cast<size_t>(response.rules_size()));
  for (const velk::v1::RuleStatus& message : response.rules()) {
    projection.rules.push_back(detectionRuleFromSnapshot(message));
  }
  for (const velk::v1::BlockedProgram& message : response.blocked_programs()) {
    // A block without a path names no program. It is left out and does not fail the snapshot the
    // way a bad identifier does.
    if (message.executable_path().empty()) continue;
    projection.blockedPrograms.push_back(blockedProgramFromSnapshot(message));
  }
  for (const velk::v1::TrustedBehavior& message : response.trusted_behaviors()) {
    if (!message.has_subject()) continue;
    std::optional<TrustSubject> subject = trustSubjectFromSnapshot(message.subject());
    // Trusted behaviors without a usable subject are skipped too, so each one in the projection
    // has both a path and a signer.
    if (!subject) continue;
    TrustedBehavior behavior;
    behavior.ruleID = message.rule_id();
    behavior.ruleTitle = ruleTextRows(message.rule_id()).title;
    behavior.subject = std::move(*subject);
    behavior.trustedAt = dateFromMs(message.trusted_at_unix_ms());
    behavior.suppressedFindings = static_cast<int64_t>(message.suppressed_findings());
    projection.trustedBehaviors.push_back(std::move(behavior));
  }

  projection.ingestDiagnostics = ingestDiagnosticsFromMessage(
      response.has_ingest_diagnostics() ? &response.ingest_diagnostics() : nullptr);
  // Unlike the diagnostics, an unset storage message is not turned into a value:
  // projection.storage keeps its default.
  if (response.has_storage()) projection.storage = storageStatusFromMessage(response.storage());
  return projection;
}

}  // namespace velk::app
