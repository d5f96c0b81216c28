#pragma once

// Typed user settings with change notification. Stands in for the application's user
// defaults: values keep their type (Boolean, integer, real, text, date), so "a Boolean under
// this key" can be told from a text that reads "true". Built on QSettings with a JSON file
// format of our own under the XDG config folder; writes are atomic and locked by QSettings.

#include <QSettings>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace velk::platform {

// A point in time, stored as Unix milliseconds.
struct SettingDate {
  int64_t unix_ms = 0;
  bool operator==(const SettingDate&) const = default;
};

using SettingValue = std::variant<bool, int64_t, double, std::string, SettingDate>;

class Settings {
 public:
  // The settings kept in `file` (created on the first write, with its folder).
  explicit Settings(const std::filesystem::path& file);
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Each gives the value under `key` only when it is stored with that type.
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<int64_t> integer(const std::string& key) const;
  std::optional<double> real(const std::string& key) const;
  std::optional<std::string> text(const std::string& key) const;
  std::optional<SettingDate> date(const std::string& key) const;
  std::optional<SettingValue> value(const std::string& key) const;
  bool contains(const std::string& key) const;

  // Stores and writes through at once; observers hear of it afterwards, on this thread.
  void set(const std::string& key, SettingValue value);
  void remove(const std::string& key);

  // Called with the key after every set or remove through this object, until the returned
  // handle is destroyed.
  using Observer = std::function<void(const std::string& key)>;
  std::shared_ptr<void> observe(Observer observer);

  // False when the file exists but could not be read as settings (its values are ignored).
  bool readable() const;

 private:
  void notify(const std::string& key);

  struct ObserverList {
    std::mutex mutex;
    uint64_t next = 0;
    std::map<uint64_t, Observer> observers;
  };

  mutable std::mutex mutex_;
  std::unique_ptr<QSettings> settings_;
  // Shared with the handles, which may outlive this object.
  std::shared_ptr<ObserverList> observers_ = std::make_shared<ObserverList>();
};

}  // namespace velk::platform
