#pragma once
// The content-filter preferences: whether the filter is enabled and how it is configured,
// kept in a file of ours. Loading and saving answer through completions, as a system
// preferences service would; the file store answers before it returns.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/collection/platform_error.h"

namespace velk::app::collection {

struct FilterProviderConfiguration {
  bool filterSockets = false;
  bool filterPackets = false;
  std::string filterDataProviderBundleIdentifier;
  bool operator==(const FilterProviderConfiguration&) const = default;
};

struct FilterPreferences {
  std::optional<FilterProviderConfiguration> providerConfiguration;
  std::string localizedDescription;
  bool enabled = false;
  bool operator==(const FilterPreferences&) const = default;
};

class FilterPreferencesStore {
 public:
  using LoadCompletion =
      std::function<void(std::optional<FilterPreferences>, std::optional<PlatformError>)>;
  using SaveCompletion = std::function<void(std::optional<PlatformError>)>;
  virtual ~FilterPreferencesStore() = default;
  virtual void load(LoadCompletion completion) = 0;
  virtual void save(const FilterPreferences& preferences, SaveCompletion completion) = 0;
};

// The preferences as a small JSON file. A missing file is the empty preferences; a file that
// is too large, unreadable or malformed fails the load with "configuration invalid"; a save
// is written whole to a temporary file and renamed over the old one, and a refused write
// fails with "permission denied".
class FileFilterPreferencesStore final : public FilterPreferencesStore {
 public:
  static constexpr size_t kMaxFileBytes = 65'536;
  explicit FileFilterPreferencesStore(std::filesystem::path file);
  // <config home>/velk/filter-preferences.json.
  static std::optional<std::filesystem::path> default_path();
  void load(LoadCompletion completion) override;
  void save(const FilterPreferences& preferences, SaveCompletion completion) override;

 private:
  std::filesystem::path file_;
};

std::string encode_filter_preferences(const FilterPreferences& preferences);
std::optional<FilterPreferences> decode_filter_preferences(std::string_view bytes);

}  // namespace velk::app::collection
