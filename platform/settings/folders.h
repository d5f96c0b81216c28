#pragma once

// The programs' folders. Stand in for the Application Support and Preferences folders:
// the XDG data folder (velk/) holds the application's data, the XDG config folder (velk/)
// its settings, and /var/lib/velk/<service>/ the root services' state.

#include <filesystem>
#include <optional>
#include <string_view>

namespace velk::platform {

// The user's home: $HOME when absolute, else the password database's entry for this user.
std::optional<std::filesystem::path> home_folder();
// $XDG_CONFIG_HOME when absolute, else <home>/.config; nothing without a home.
std::optional<std::filesystem::path> config_home();
// $XDG_DATA_HOME when absolute, else <home>/.local/share; nothing without a home.
std::optional<std::filesystem::path> data_home();

// <data home>/velk: the application's data (the core store, location databases); the
// "Application Support/Velk" folder of the original. Nothing without a home; not created.
std::optional<std::filesystem::path> application_data_folder();
// <config home>/velk/<program>.json: one program's settings file.
std::optional<std::filesystem::path> settings_file(std::string_view program);
// /var/lib/velk/<service>: a root service's own state (for example "network-filter").
std::filesystem::path service_state_folder(std::string_view service);

// Creates `folder` and its parents with mode 0700 for the parts it creates; false on failure.
bool create_private_folder(const std::filesystem::path& folder);

}  // namespace velk::platform
