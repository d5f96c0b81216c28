#pragma once

// Showing a folder in the desktop's file manager: through the desktop portal
// (org.freedesktop.portal.OpenURI.OpenDirectory on the session bus), else through xdg-open.
// When neither is there, the caller gets a text that says so and where the folder is.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velk::app::services {

struct DesktopFolderWays {
  // Asks the portal to show the folder holding `file`; true once the portal accepted.
  std::function<bool(const std::filesystem::path& file)> portal;
  // Starts xdg-open on `folder`; true once it started.
  std::function<bool(const std::filesystem::path& folder)> xdgOpen;
};

// The desktop's own ways on the session bus and the path.
DesktopFolderWays systemDesktopFolderWays();

// Shows the folder holding `file`. Nothing when a way took it; else the text, in the interface
// language, that no file manager could be reached, naming the folder.
std::optional<std::string> showContainingFolder(const std::filesystem::path& file,
                                                const DesktopFolderWays& ways);

}  // namespace velk::app::services
