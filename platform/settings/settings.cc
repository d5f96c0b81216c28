/*
 * Keeps typed settings in a JSON file through a custom QSettings format, with a type tag where
 * plain JSON would lose the type. A write turns the variant into a QVariant, syncs it under the
 * settings mutex and, once that mutex is released, calls the observers. Reads go the other way by
 * switching on the stored QVariant type, and the typed getters give a value only on an exact
 * match. Observers live in a list with its own mutex, which the handles reach through a weak
 * pointer.
 */
#include "platform/settings/settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTimeZone>

#include "platform/settings/folders.h"

namespace velk::platform {
namespace {

// Largest settings file read; a larger one is refused rather than read into memory.
constexpr qint64 kMaxSettingsFileBytes = 1 << 20;

// QVariant types stand for the setting types: bool, qlonglong, double, QString, and QDateTime
// (in UTC) for dates. In the file: true/false, strings, and tagged objects for the rest,
// since JSON numbers cannot hold every 64-bit integer.
bool read_json(QIODevice& device, QSettings::SettingsMap& map) {
  // The limit is checked twice: size() refuses early, and asking for one byte past the limit
  // catches a device that delivers more than it reported.
  if (device.size() > kMaxSettingsFileBytes) return false;
  const QByteArray bytes = device.read(kMaxSettingsFileBytes + 1);
  if (bytes.size() > kMaxSettingsFileBytes) return false;
  // An empty or blank file means no settings yet, not a format error.
  if (bytes.trimmed().isEmpty()) return true;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QJsonValue value = it.value();
    if (value.isBool()) {
      map.insert(it.key(), value.toBool());
    } else if (value.isString()) {
      map.insert(it.key(), value.toString());
    } else if (value.isObject()) {
      const QJsonObject tagged = value.toObject();
      if (tagged.size() != 1) continue;  // not one of ours: ignored, never guessed at
      bool ok = false;
      if (tagged.contains("integer")) {
        // The digits are held as a string. A bare JSON number under this tag becomes an empty
        // string here, and that or a value outside 64 bits leaves ok false, so this entry is
        // skipped while the others still load.
        const qlonglong n = tagged.value("integer").toString().toLongLong(&ok);
        if (ok) map.insert(it.key(), n);
      } else if (tagged.contains("real") && tagged.value("real").isDouble()) {
        map.insert(it.key(), tagged.value("real").toDouble());
      } else if (tagged.contains("date_unix_ms")) {
        const qlonglong ms = tagged.value("date_unix_ms").toString().toLongLong(&ok);
        if (ok) map.insert(it.key(), QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
      }
    }
  }
  return true;
}

// The tag names and value forms written here must match what read_json accepts, or stored values
// would vanish on the next load.
bool write_json(QIODevice& device, const QSettings::SettingsMap& map) {
  QJsonObject object;
  for (auto it = map.begin(); it != map.end(); ++it) {
    const QVariant& value = it.value();
    switch (value.typeId()) {
      case QMetaType::Bool:
        object.insert(it.key(), value.toBool());
        break;
      case QMetaType::LongLong:
        object.insert(it.key(), QJsonObject{{"integer", QString::number(value.toLongLong())}});
        break;
      case QMetaType::Double:
        // A real of 2.0 may be written as a bare 2; the tag is what says it is a real.
        object.insert(it.key(), QJsonObject{{"real", value.toDouble()}});
        break;
      case QMetaType::QDateTime:
        object.insert(
            it.key(),
            QJsonObject{{"date_unix_ms", QString::number(value.toDateTime().toMSecsSinceEpoch())}});
        break;
      // Text lands here, and so would any type not listed above, in its string form.
      default:
        object.insert(it.key(), value.toString());
        break;
    }
  }
  return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

// The static registers the format once per process, however many Settings objects are opened, and
// its initialization is thread-safe.
QSettings::Format json_format() {
  static const QSettings::Format format =
      QSettings::registerFormat("json", read_json, write_json, Qt::CaseSensitive);
  return format;
}

QString q(const std::string& key) { return QString::fromStdString(key); }

}  // namespace

Settings::Settings(const std::filesystem::path& file) {
  // The folder is made before QSettings gets the path, so that the missing parts are created with
  // mode 0700.
  create_private_folder(file.parent_path());
  settings_ = std::make_unique<QSettings>(QString::fromStdString(file.string()), json_format());
  // Keys are taken as they are: a "/" is part of the key, not a group.
  settings_->setFallbacksEnabled(false);
}

Settings::~Settings() {
  std::lock_guard guard(mutex_);
  settings_->sync();
}

std::optional<SettingValue> Settings::value(const std::string& key) const {
  std::lock_guard guard(mutex_);
  const QVariant value = settings_->value(q(key));
  // A missing key gives an invalid QVariant, which ends in the default branch like any type
  // outside the variant.
  switch (value.typeId()) {
    case QMetaType::Bool:
      return SettingValue(value.toBool());
    case QMetaType::LongLong:
      return SettingValue(static_cast<int64_t>(value.toLongLong()));
    case QMetaType::Double:
      return SettingValue(value.toDouble());
    case QMetaType::QString:
      return SettingValue(value.toString().toStdString());
    case QMetaType::QDateTime:
      return SettingValue(SettingDate{value.toDateTime().toMSecsSinceEpoch()});
    default:
      return std::nullopt;
  }
}

// get_if matches the held alternative exactly and converts nothing: a stored integer 50 asked for
// as a double gives nothing.
template <class T>
static std::optional<T> typed(const std::optional<SettingValue>& value) {
  if (!value) return std::nullopt;
  if (const T* v = std::get_if<T>(&*value)) return *v;
  return std::nullopt;
}

// This getter and the four below take no lock themselves: value() locks mutex_, which is not
// recursive, so locking here as well would deadlock.
std::optional<bool> Settings::boolean(const std::string& key) const {
  return typed<bool>(value(key));
}
std::optional<int64_t> Settings::integer(const std::string& key) const {
  return typed<int64_t>(value(key));
}
std::optional<double> Settings::real(const std::string& key) const {
  return typed<double>(value(key));
}
std::optional<std::string> Settings::text(const std::string& key) const {
  return typed<std::string>(value(key));
}
std::optional<SettingDate> Settings::date(const std::string& key) const {
  return typed<SettingDate>(value(key));
}

// True whatever the stored type, so a typed getter may still give nothing for a key found here.
bool Settings::contains(const std::string& key) const {
  std::lock_guard guard(mutex_);
  return settings_->contains(q(key));
}

// The inner block ends the lock before notify. An observer that reads the key back takes mutex_
// again and would deadlock if it were still held.
void Settings::set(const std::string& key, SettingValue value) {
  {
    std::lock_guard guard(mutex_);
    // Each alternative maps to one of the QVariant types that value() and write_json switch on;
    // the qlonglong cast makes every integer a LongLong, whatever type int64_t is. The last branch
    // takes SettingDate, so a new alternative needs a branch here and a case in both switches.
    QVariant stored = std::visit(
        [](const auto& v) -> QVariant {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, bool>)
            return QVariant(v);
          else if constexpr (std::is_same_v<T, int64_t>)
            return QVariant(static_cast<qlonglong>(v));
          else if constexpr (std::is_same_v<T, double>)
            return QVariant(v);
          else if constexpr (std::is_same_v<T, std::string>)
            return QVariant(QString::fromStdString(v));
          else
            return QVariant(QDateTime::fromMSecsSinceEpoch(v.unix_ms, Qt::UTC));
        },
        value);
    settings_->setValue(q(key), stored);
    settings_->sync();
  }
  notify(key);
}

void Settings::remove(const std::string& key) {
  {
    std::lock_guard guard(mutex_);
    settings_->remove(q(key));
    settings_->sync();
  }
  notify(key);
}

// QSettings reports a format error when read_json returns false. Skipped entries do not count, and
// neither does a file that does not exist yet.
bool Settings::readable() const {
  std::lock_guard guard(mutex_);
  return settings_->status() != QSettings::FormatError;
}

// The handle holds no object, only a deleter that removes the observer when the last copy goes.
// Its pointer is null, so testing the handle as a boolean gives false even while the observer is
// registered.
std::shared_ptr<void> Settings::observe(Observer observer) {
  uint64_t id;
  {
    std::lock_guard guard(observers_->mutex);
    id = observers_->next++;
    observers_->observers.emplace(id, std::move(observer));
  }
  // A weak pointer lets a handle outlive the Settings: the lock then fails and the deleter does
  // nothing.
  std::weak_ptr<ObserverList> weak = observers_;
  return std::shared_ptr<void>(nullptr, [weak, id](void*) {
    if (auto list = weak.lock()) {
      std::lock_guard guard(list->mutex);
      list->observers.erase(id);
    }
  });
}

void Settings::notify(const std::string& key) {
  std::vector<Observer> observers;
  {
    std::lock_guard guard(observers_->mutex);
    // Ids only grow and the map is ordered, so observers are called in the order they registered.
    // One added during the calls hears from the next change on.
    for (const auto& [id, observer] : observers_->observers) observers.push_back(observer);
  }
  // Called outside the lock: an observer may read settings or stop observing.
  for (const Observer& observer : observers) observer(key);
}

}  // namespace velk::platform
