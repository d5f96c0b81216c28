#pragma once

// The settings screen's texts and choices as pure functions of plain values: the alert level
// and its test notification, what is and is not recorded, the interface language, the
// location databases, the local data with its storage limit and clearing, and the about card
// with its diagnostics text. The QML presenter only hands the results on.

#include <QLocale>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/core_status.h"
#include "app/model/date.h"
#include "app/model/findings.h"
#include "app/model/localization.h"
#include "app/model/monitoring_status.h"
#include "app/services/alert_banner.h"
#include "app/ui/palette.h"
#include "app/ui/velk_icon.h"
#include "app/viewmodel/location_database_status.h"

namespace velk::app::screens {

// A line of an icon, a text and the text's colour.
struct SettingsLabel {
  std::string text;
  ui::VelkIcon icon = ui::VelkIcon::kCheckCircle;
  ui::PaletteRole color = ui::PaletteRole::kSecondaryText;
  friend bool operator==(const SettingsLabel&, const SettingsLabel&) = default;
};

// --- Alerts ---

// The defaults key of the lowest level that alerts.
inline constexpr std::string_view kAlertLevelDefaultsKey = "alerts.minimumLevel";
// The stored raw level; missing or not a level reads as medium.
RiskLevel alertLevelFromStoredSetting(const std::optional<std::string>& stored);
// The four levels, lowest first.
std::span<const RiskLevel> alertLevelChoices();
// "中及以上" / "Medium and above".
std::string alertLevelLabel(RiskLevel level);
// The notification line: reading (nothing known yet), shown, or why not. The desktop has no
// permission setting: what keeps notifications from showing is the notification service, or
// the lack of it, and the line names that cause. Without a cause, a refusal reads as a service
// that did not answer.
SettingsLabel notificationStatus(
    const std::optional<bool>& allowed,
    services::NotificationCause cause = services::NotificationCause::noAnswer,
    const std::string& detail = {});
// The result of a test notification: taken by the desktop, or the cause that kept it, the same
// cause the notification line and the log name.
std::string testNotificationResultText(const services::TestAlertOutcome& outcome);

// --- What is recorded ---

struct RecordedItem {
  std::string title;
  std::string detail;
  bool recorded = true;
  friend bool operator==(const RecordedItem&, const RecordedItem&) = default;
};
// Connections and system statistics, the file accesses an earlier version left (only while
// the storage report counts some), and what is never recorded.
std::vector<RecordedItem> recordedItems(const std::optional<StorageStatus>& storage);

// --- Interface language ---

// What following the system gives for these preferred languages, most preferred first.
UILanguage systemInterfaceLanguage(std::span<const std::string> preferred_languages);
// The picker's label of one choice; the two language names are never translated.
std::string languageLabel(AppLanguage choice, std::span<const std::string> preferred_languages);

// --- Location databases ---

// The last update check, as the location card shows it.
enum class LocationCheckKind { kIdle, kChecking, kUpToDate, kUpdated, kFailed };

// The state of the open databases; `failure` only for kFailed.
SettingsLabel locationDatabaseStatus(LocationDatabaseStatus kind, std::string_view failure);
// "数据版本 <month>（App 内置）" or "（已更新）"; nothing without databases in use.
std::optional<std::string> locationVersionText(const std::optional<std::string>& month,
                                               bool bundled);
// The status beside the check button; `text` is the month (kUpdated) or the error (kFailed).
// The last check's time is written in `system_locale`, not in the interface language.
std::optional<std::string> locationUpdateStatusText(LocationCheckKind kind, std::string_view text,
                                                    const std::optional<int64_t>& last_checked_ms,
                                                    const QLocale& system_locale);
// The provider's site the attribution link opens and shows as its help tag.
std::string locationAttributionUrl();
// The note on the automatic update and the attribution link's label, in the language in force.
std::string locationUpdateNote();
std::string locationAttributionLabel();

// --- Local data and storage limit ---

inline constexpr int64_t kDefaultStorageLimitMB = 50;
// 20, 50, 100, 200, 500.
std::span<const int64_t> storageLimitChoices();
bool isOfferedStorageLimit(int64_t megabytes);
// "50 MB（约 22,000 条连接，默认）"; the estimate is grouped in `locale`.
std::string storageLimitLabel(int64_t megabytes, const QLocale& locale);

// The storage rows: the one "not reported yet" line without a report, else the storage line,
// the retention line and the two warnings when they apply.
struct StorageRows {
  std::optional<std::string> notReported;
  std::string storageLine;
  std::string retentionLine;
  std::optional<std::string> overLimitWarning;
  std::optional<std::string> pruningWarning;
  friend bool operator==(const StorageRows&, const StorageRows&) = default;
};
StorageRows storageRows(const std::optional<StorageStatus>& storage, int64_t limit_mb,
                        const QLocale& locale);
bool databaseOverLimit(uint64_t database_bytes, int64_t limit_mb);
int64_t retentionHours(double retention_seconds);
// "因上限已提前删除 …。", nothing while nothing was pruned; the counts grouped by `locale`.
std::optional<std::string> pruningSentence(const StorageStatus& storage, const QLocale& locale);

// The malformed-data rows: the all-clear line, or the drop sentence and the code list.
struct DiagnosticsRows {
  std::optional<std::string> allClear;
  std::string dropSentence;
  std::optional<std::string> codeList;
  friend bool operator==(const DiagnosticsRows&, const DiagnosticsRows&) = default;
};
// The counts are grouped by `locale`, as on the storage line.
DiagnosticsRows diagnosticsRows(const IngestDiagnostics& diagnostics, const QLocale& locale);
// "code × 3，other × 1" with the localised "，".
std::string rejectionList(std::span<const IngestDiagnostics::Rejection> rejections);

// What choosing a limit does: call at once, or ask first (a lower limit).
enum class LimitChoice { kSetNow, kConfirmLower };
LimitChoice limitChoice(int64_t chosen_mb, int64_t current_mb);

// The clearing flow inside the card.
enum class ClearStep { kIdle, kConfirming, kDone };
enum class ClearEvent { kStart, kCancel, kConfirm, kAcknowledge };
// The next step; `clears` is set when the event must call the clearing first. An event that
// does not belong to the step leaves it as it is.
ClearStep nextClearStep(ClearStep step, ClearEvent event, bool* clears);

// --- About and diagnostics ---

// "1.2 (34)"; "未知" for a missing short version; "未知" alone without an information list.
std::string appVersionText(const std::optional<std::string>& short_version,
                           const std::optional<std::string>& build, bool has_info);
// "规则不可用", or "26 条（运行 24 条）".
std::string ruleCountText(std::span<const DetectionRule> rules);
// "已启用" while collecting, else the status's title.
std::string extensionStateText(const MonitoringStatus& status);
std::string_view enforcementIdentifier(EnforcementState state);

struct DiagnosticsInput {
  std::string version;
  // "Linux 6.1.0-13-amd64"
  std::string system;
  MonitoringStatus monitoring;
  EnforcementState enforcement = EnforcementState::kFilterOff;
  std::vector<DetectionRule> rules;
  bool coreStopped = false;
  CoreCapabilitySummary capabilities;
  std::optional<StorageStatus> storage;
  int64_t storageLimit = kDefaultStorageLimitMB;
  IngestDiagnostics ingest;
  int64_t droppedFlowEvents = 0;
};
// The lines for support, joined by line feeds, none at the end; no connection records.
std::string diagnosticsText(const DiagnosticsInput& input);
// "Linux <kernel release>" of this computer.
std::string systemVersionLine();
// The product's licence page the about card links to.
std::string licensePageUrl();
// The journal commands that show the logs, for when no log viewer is installed: the window's
// own (its user journal, by its program name) and the root programs'.
inline constexpr std::string_view kWindowLogCommand = "journalctl --user -t velk";
inline constexpr std::string_view kRootProgramsLogCommand =
    "sudo journalctl -t velk-network-filter -t velk-inventory-helper";
// What the about card says when no log viewer is installed: what to run instead.
std::string logViewerMissingText();
// What it says when no browser opens the licence page: the page, and where the licences of
// the packages Velk uses are on this computer.
std::string licensesNotOpenedText();

}  // namespace velk::app::screens
