#include "app/viewmodel/state_dump.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

namespace velk::app::viewmodel {
namespace {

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

}  // namespace

std::string stateDumpText(const DashboardViewModel& model) {
  nlohmann::json flows = nlohmann::json::array();
  for (const NetworkFlow& flow : model.flows()) {
    flows.push_back({{"program", flow.application.name},
                     {"executablePath", flow.application.executablePath.value_or("")},
                     {"processID", flow.application.processID.value_or(0)},
                     {"address", flow.destination.ipAddress},
                     {"port", flow.destination.port}});
  }
  // The set-up checklist's step states, in checklist order.
  nlohmann::json steps = nlohmann::json::array();
  for (const CollectionSetupStep& step : model.setupSteps()) {
    steps.push_back(stepStateName(step.state));
  }
  nlohmann::json document = {
      {"monitoringStatus", static_cast<int>(model.monitoringStatus().kind)},
      {"monitoringReason", model.monitoringStatus().reason},
      {"isMonitoring", model.isMonitoring()},
      {"setupSteps", std::move(steps)},
      {"flowCount", model.flows().size()},
      {"flows", std::move(flows)},
  };
  // Program names come from other processes: invalid UTF-8 is replaced, never thrown on.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool writeStateDump(const DashboardViewModel& model, const std::filesystem::path& file) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << stateDumpText(model);
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  return !error;
}

}  // namespace velk::app::viewmodel
