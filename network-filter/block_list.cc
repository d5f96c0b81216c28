#include "network-filter/block_list.h"

namespace velk::network_filter {

bool IsBlockablePath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  if (path.find("/../") != std::string_view::npos) return false;
  if (path.find("/AppTranslocation/") != std::string_view::npos) return false;
  if (path.starts_with("/usr/local/")) return true;
  for (std::string_view prefix : kProtectedPrefixes) {
    if (path.starts_with(prefix)) return false;
  }
  return true;
}

std::optional<BlockSet> ValidatedBlockList(const std::vector<std::string>& paths) {
  if (paths.size() > kMaxBlockedPrograms) return std::nullopt;
  BlockSet kept;
  for (const std::string& path : paths) {
    if (IsBlockablePath(path)) kept.insert(path);
  }
  return kept;
}

std::optional<std::string> MatchBlocked(const std::optional<std::string>& process_path,
                                        const std::optional<std::string>& app_path,
                                        const BlockSet& blocked) {
  if (process_path && blocked.contains(*process_path)) return process_path;
  if (app_path && blocked.contains(*app_path)) return app_path;
  return std::nullopt;
}

}  // namespace velk::network_filter
