/*
 * Turns the dashboard's view model into one JSON text and puts it in a file for an outside reader.
 * The document is built afresh from the model on each call, using the functions the screens
 * themselves draw from, so it holds what they would show. Listening sockets take another path: a
 * recorder sits between the inventory source and its sink, keeps the latest socket section as JSON
 * text, and the dump merges that text in when a recorder is given. The recorder's text is the only
 * state shared between the inventory's queue and the dumping side, and a mutex guards it.
 */
#include "app/shell/testing/state_dump.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/screens/findings/findings.h"
#include "app/screens/rules_overview/overview.h"
#include "app/services/application_summary.h"
#include "app/ui/flow_row.h"
#include "velk/v1/observation.pb.h"

namespace velk::app::shell::testing {
namespace {

// These words are part of the dump's format and tests compare them literally, so renaming an
// enumerator must not change them. The switch has no default, which lets a compiler warn about an
// unhandled enumerator; a value outside the enum ends as "unknown".
const char* stepStateName(CollectionSetupStepState state) {
  switch (state) {
    case CollectionSetupStepState::kDone:
      return "done";
    case CollectionSetupStepState::kPending:
      return "pending";
    case CollectionSetupStepState::kInProgress:
      return "inProgress";
    case CollectionSetupStepState::kNeedsAction:
      return "needsAction";
    case CollectionSetupStepState::kFailed:
      return "failed";
  }
  return "unknown";
}

const char* flowStateName(ConnectionState state) {
  switch (state) {
    case ConnectionState::kConnecting:
      return "connecting";
    case ConnectionState::kEstablished:
      return "established";
    case ConnectionState::kClosed:
      return "closed";
    case ConnectionState::kFailed:
      return "failed";
  }
  return "unknown";
}

}  // namespace

InventoryRecorder::InventoryRecorder(std::shared_ptr<InventoryScheduling> inner,
                                     std::function<void()> changed)
    : changed_(std::move(changed)), inner_(std::move(inner)) {}

// The wrapper captures this, so the recorder must outlive every delivery from the inner source.
void InventoryRecorder::start(Sink sink) {
  inner_->start([this, sink = std::move(sink)](const std::string& bytes) {
    velk::v1::ObservationEnvelope envelope;
    // Bytes that do not parse, or that carry another section, skip the recording but still reach
    // the sink below.
    if (envelope.ParseFromString(bytes) && envelope.has_host_inventory() &&
        envelope.host_inventory().has_listening_sockets()) {
      const velk::v1::HostInventory& inventory = envelope.host_inventory();
      nlohmann::json sockets = nlohmann::json::array();
      for (const velk::v1::ListeningSocket& socket : inventory.listening_sockets().sockets()) {
        sockets.push_back({{"processID", socket.process_id()},
                           {"port", socket.local_port()},
                           {"address", socket.local_address()}});
      }
      const nlohmann::json section = {{"status", static_cast<int>(inventory.status())},
                                      {"sockets", std::move(sockets)}};
      {
        // The lock covers only the assignment. It must be released before changed_ runs, because a
        // callback that writes a dump calls listeningSockets(), which takes this same
        // non-recursive mutex and would deadlock.
        std::lock_guard lock(mutex_);
        listening_ = section.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
      if (changed_) changed_();
    }
    // Forwarded last, so the section is already recorded when the sink reacts to the same bytes.
    sink(bytes);
  });
}

// The recorded section is kept, so a dump after stopping still shows the last one.
void InventoryRecorder::stop() { inner_->stop(); }

std::string InventoryRecorder::listeningSockets() const {
  std::lock_guard lock(mutex_);
  return listening_;
}

std::string stateDumpText(const DashboardViewModel& model, const InventoryRecorder* inventory) {
  nlohmann::json flows = nlohmann::json::array();
  // A missing executable path is written as "" and a missing process ID as 0, so each key is
  // present for every flow.
  for (const NetworkFlow& flow : model.flows()) {
    // "stateText" is the text the connections table's state column shows for the flow.
    flows.push_back({{"id", uuidString(flow.id)},
                     {"stateText", ui::connectionStateText(flow.state)},
                     {"program", applicationDisplayName(flow.application)},
                     {"executablePath", flow.application.executablePath.value_or("")},
                     {"applicationID", flow.application.id()},
                     {"processID", flow.application.processID.value_or(0)},
                     {"address", flow.destination.ipAddress},
                     {"port", flow.destination.port},
                     {"state", flowStateName(flow.state)}});
  }
  // The set-up checklist's step states, in checklist order.
  nlohmann::json steps = nlohmann::json::array();
  for (const CollectionSetupStep& step : model.setupSteps()) {
    steps.push_back(stepStateName(step.state));
  }
  // The findings screen's cards under its first filter (every level), and the overview's
  // finding figures and recent-risk rows: the same functions the two screens draw from.
  nlohmann::json findingCards = nlohmann::json::array();
  for (const SecurityFinding& finding : screens::filteredFindings(model.findings(), std::nullopt)) {
    findingCards.push_back({{"id", finding.id},
                            {"ruleID", finding.ruleID},
                            {"level", std::string(rawValue(finding.severity))},
                            {"title", findingTitle(finding)},
                            {"subject", screens::findingSubjectText(finding)}});
  }
  nlohmann::json risks = nlohmann::json::array();
  for (const screens::RiskRowPresentation& row : screens::recentRiskRows(model.findings())) {
    risks.push_back({{"id", row.id},
                     {"level", std::string(rawValue(row.severity))},
                     {"title", row.title},
                     {"subtitle", row.subtitle}});
  }
  // Counts cover the whole model while recentRisks is capped. Two programs, one with an
  // established flow and one with a closed flow, give activeApplications 1 and applications 2.
  nlohmann::json overview = {
      {"activeApplications", screens::activeApplications(model.applicationSummaries())},
      {"applications", model.applicationSummaries().size()},
      {"findingCount", model.findings().size()},
      {"highRiskFindings", services::highRiskFindingCount(model.findings())},
      {"recentRisks", std::move(risks)},
  };
  nlohmann::json blocked = nlohmann::json::array();
  // Plain paths, the same form the "unblock" test action takes.
  for (const BlockedProgram& program : model.blockedPrograms()) {
    blocked.push_back(program.executablePath);
  }
  nlohmann::json document = {
      {"monitoringStatus", static_cast<int>(model.monitoringStatus().kind)},
      {"monitoringReason", model.monitoringStatus().reasonText()},
      {"isMonitoring", model.isMonitoring()},
      {"setupSteps", std::move(steps)},
      {"flowCount", model.flows().size()},
      {"flows", std::move(flows)},
      {"findings", std::move(findingCards)},
      {"overview", std::move(overview)},
      {"blockedPrograms", std::move(blocked)},
      {"enforcementActive", model.enforcementActive()},
  };
  if (inventory != nullptr) {
    const std::string listening = inventory->listeningSockets();
    // Before the first section the key is left out altogether, which a reader can tell apart from
    // a section with no sockets.
    if (!listening.empty()) {
      document["listeningSockets"] = nlohmann::json::parse(listening, nullptr, false);
    }
  }
  // Program names come from other processes: invalid UTF-8 is replaced, never thrown on.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool writeStateDump(const DashboardViewModel& model, const std::filesystem::path& file,
                    const InventoryRecorder* inventory) {
  std::filesystem::path temporary = file;
  // Appends to the name itself: state.json becomes state.json.tmp in the same folder, which keeps
  // the rename within one file system.
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << stateDumpText(model, inventory);
    // Flushing here brings a failed write to light before the rename, so the previous dump stays
    // in place.
    if (!out.flush()) return false;
  }
  std::error_code error;
  // The stream is closed by the end of its block before this runs. The error_code overload reports
  // failure through the result instead of throwing.
  std::filesystem::rename(temporary, file, error);
  return !error;
}

}  // namespace velk::app::shell::testing
