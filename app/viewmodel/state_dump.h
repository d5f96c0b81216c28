#pragma once

// A test hook: when the environment names a file in VELK_STATE_DUMP, the application writes
// the dashboard's collection state there (status, the set-up checklist's step states and the
// flows' programs and destinations)
// each time it changes, so an end-to-end test can watch a running window from outside.

#include <filesystem>
#include <string>

#include "app/viewmodel/dashboard_view_model.h"

namespace velk::app::viewmodel {

inline constexpr const char* kStateDumpVariable = "VELK_STATE_DUMP";

// The state as one JSON document.
std::string stateDumpText(const DashboardViewModel& model);
// Writes it to a temporary file beside `file` and renames it over `file`, so a reader never
// sees half a document. False when either step fails.
bool writeStateDump(const DashboardViewModel& model, const std::filesystem::path& file);

}  // namespace velk::app::viewmodel
