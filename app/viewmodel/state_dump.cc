/*
 * Turns the dashboard model into one JSON text, puts that text into a file through a rename, and
 * cuts action lines out of a growing buffer. The dump only reads the model. The line reader keeps
 * no state between calls: an unfinished line stays in the caller's buffer, so the caller must
 * append to that same buffer.
 */
#include "app/viewmodel/state_dump.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <utility>

namespace velk::app::viewmodel {

std::string stateDumpText(const DashboardViewModel& model) {
  nlohmann::json flows = nlohmann::json::array();
  for (const NetworkFlow& flow : model.flows()) {
    flows.push_back({{"program", flow.application.name},
                     {"executablePath", flow.application.executablePath.value_or("")},
                     {"applicationID", flow.application.id()},
                     {"processID", flow.application.processID.value_or(0)},
                     {"address", flow.destination.ipAddress},
                     {"port", flow.destination.port}});
  }
  nlohmann::json blocked = nlohmann::json::array();
  for (const BlockedProgram& program : model.blockedPrograms()) {
    blocked.push_back(program.executablePath);
  }
  // The status kind goes out as its enum number, so reordering that enum changes what a reader of
  // the dump sees.
  nlohmann::json document = {
      {"monitoringStatus", static_cast<int>(model.monitoringStatus().kind)},
      {"monitoringReason", model.monitoringStatus().reason},
      {"isMonitoring", model.isMonitoring()},
      {"flowCount", model.flows().size()},
      {"flows", std::move(flows)},
      {"blockedPrograms", std::move(blocked)},
      {"enforcementActive", model.enforcementActive()},
  };
  // Program names come from other processes: invalid UTF-8 is replaced, never thrown on.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<TestAction> takeTestActions(std::string& buffer) {
  // Applies to the unfinished rest after the last newline; complete lines are taken at whatever
  // length.
  constexpr size_t kLineLimit = 4096;
  std::vector<TestAction> actions;
  size_t start = 0;
  while (true) {
    const size_t end = buffer.find('\n', start);
    if (end == std::string::npos) break;
    const std::string_view line(buffer.data() + start, end - start);
    start = end + 1;
    for (const auto& [prefix, kind] :
         {std::pair{std::string_view("block "), TestAction::Kind::kBlock},
          std::pair{std::string_view("unblock "), TestAction::Kind::kUnblock}}) {
      // At least one character must follow the prefix: "block a b" gives "a b", while a bare
      // "block " is skipped.
      if (line.starts_with(prefix) && line.size() > prefix.size()) {
        actions.push_back({kind, std::string(line.substr(prefix.size()))});
      }
    }
  }
  buffer.erase(0, start);
  // An endless line is dropped, never held.
  if (buffer.size() > kLineLimit) buffer.clear();
  return actions;
}

bool writeStateDump(const DashboardViewModel& model, const std::filesystem::path& file) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  {
    // This scope closes the stream before the rename. A failed open or write returns early and
    // leaves `file` as it was.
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
