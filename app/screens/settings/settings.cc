/*
 * Turns stored settings, service results and counters into the texts, icons and row structs of the
 * settings screen, and holds the small decisions behind its controls, such as which limit change
 * needs a confirmation. The functions keep no state of their own: callers pass in what they have
 * read, and systemVersionLine asks the system itself. The Chinese literals are the keys given to
 * localize, and format then fills their %@ marks with the arguments in order. Where a result or a
 * row field is optional, an empty one means there is nothing to show.
 */
#include "app/screens/settings/settings.h"

#include <sys/utsname.h>

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "app/model/localized_date.h"
#include "app/screens/text_search.h"
#include "app/ui/flow_row.h"

// The provider's hosts, as the build names them (the text table fills the same values in).
#ifndef VELK_LOCATION_DOWNLOAD_HOST
#define VELK_LOCATION_DOWNLOAD_HOST "download.db-ip.com"
#endif
#ifndef VELK_LOCATION_PROVIDER_DOMAIN
// Has to stay a string literal, like the host above, because both are joined to neighbouring
// literals at compile time.
#define VELK_LOCATION_PROVIDER_DOMAIN "db-ip.com"
#endif

namespace velk::app::screens {

namespace {

// How many of the latest connections behind each finding the limit never deletes.
constexpr int kEvidenceConnectionsPerFinding = 50;
// 1024 × 1024, so the limits count binary megabytes.
constexpr uint64_t kBytesPerMegabyte = 1'048'576;
// The estimate of one stored connection, for the limit choices.
constexpr uint64_t kBytesPerConnection = 2'300'000 / 1'000;

constexpr RiskLevel kLevels[] = {RiskLevel::kLow, RiskLevel::kMedium, RiskLevel::kHigh,
                                 RiskLevel::kCritical};
// Both the offered choices and the check in isOfferedStorageLimit read this array, so a new limit
// is added here alone.
constexpr int64_t kLimits[] = {20, 50, 100, 200, 500};

// The switch has no default, which lets the compiler warn about a new level. A value outside the
// enum falls through to the medium name, matching the fallback of alertLevelFromStoredSetting.
std::string levelShortName(RiskLevel level) {
  switch (level) {
    case RiskLevel::kLow:
      return localize("低");
    case RiskLevel::kMedium:
      return localize("中");
    case RiskLevel::kHigh:
      return localize("高");
    case RiskLevel::kCritical:
      return localize("严重");
  }
  return localize("中");
}

// The mark is itself a lookup key, so the separator can differ by language. An empty list gives an
// empty string and a single part gets no separator.
std::string joined(const std::vector<std::string>& parts, std::string_view mark) {
  const std::string separator = localize(mark);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

// --- Alerts ---

RiskLevel alertLevelFromStoredSetting(const std::optional<std::string>& stored) {
  // A setting that was never stored and one that can't be recognised both end at medium, so a
  // damaged value doesn't stop the screen from showing a level.
  if (!stored) return RiskLevel::kMedium;
  return riskLevelFromRawValue(*stored).value_or(RiskLevel::kMedium);
}

// The span views a constant array with static lifetime, so callers may keep it.
std::span<const RiskLevel> alertLevelChoices() { return kLevels; }

std::string alertLevelLabel(RiskLevel level) {
  return format(localize("%@及以上"), {levelShortName(level)});
}

// An empty optional means the permission hasn't been read yet and gets a neutral label. The cause
// matters when the answer is false, and detail is used for the failed cause alone.
SettingsLabel notificationStatus(const std::optional<bool>& allowed,
                                 services::NotificationCause cause, const std::string& detail) {
  if (!allowed) {
    return {localize("正在读取系统通知状态"), ui::VelkIcon::kMinusCircle,
            ui::PaletteRole::kSecondaryText};
  }
  if (*allowed) {
    return {localize("系统通知未关闭"), ui::VelkIcon::kCheckCircle,
            ui::PaletteRole::kSecondaryText};
  }
  std::string text;
  switch (cause) {
    case services::NotificationCause::noSessionBus:
      text = localize("这个会话没有 D-Bus 会话总线，无法连接桌面通知服务，只能在窗口内提醒。");
      break;
    case services::NotificationCause::noService:
      text = localize("桌面上没有运行通知服务，只能在窗口内提醒。");
      break;
    case services::NotificationCause::failed:
      text = format(localize("桌面通知服务报告了错误（%@），只能在窗口内提醒。"), {detail});
      break;
    // No answer shares the text for notifications turned off here, while
    // testNotificationResultText gives it a sentence of its own.
    case services::NotificationCause::answered:
    case services::NotificationCause::noAnswer:
      // The text for notifications turned off, in the desktop's words.
      text =
          localize("系统通知权限已关闭，只能在窗口内提醒。可在“系统设置 > 通知”中为 Velk 开启。");
      break;
  }
  return {std::move(text), ui::VelkIcon::kAlert, ui::PaletteRole::kOrange};
}

// A posted outcome returns before the cause is read. The answered cause has no special sentence
// and falls to the closing one, which sends the user to the notification permission.
std::string testNotificationResultText(const services::TestAlertOutcome& outcome) {
  if (outcome.posted) {
    return localize("测试提醒已提交给系统，请检查横幅左侧是否显示 Velk 图标。");
  }
  switch (outcome.cause) {
    case services::NotificationCause::noSessionBus:
      return localize("未能发送测试提醒：这个会话没有 D-Bus 会话总线，无法连接桌面通知服务。");
    case services::NotificationCause::noService:
      return localize("未能发送测试提醒：桌面上没有运行通知服务。");
    case services::NotificationCause::noAnswer:
      return localize("未能发送测试提醒：桌面通知服务没有应答。");
    case services::NotificationCause::failed:
      return format(localize("未能发送测试提醒：桌面通知服务报告了错误（%@）。"), {outcome.detail});
    case services::NotificationCause::answered:
      break;
  }
  return localize("未能发送测试提醒，请检查系统通知权限。");
}

// --- What is recorded ---

std::vector<RecordedItem> recordedItems(const std::optional<StorageStatus>& storage) {
  // The order here is the order of the rows. The last field tells recorded from not recorded, and
  // is false for the closing item alone.
  std::vector<RecordedItem> items;
  items.push_back({localize("连接记录"),
                   localize("哪个程序、何时、连到哪个地址和端口、协议、上传和下载的字节数"), true});
  items.push_back(
      {localize("系统统计"), localize("进程、自启动项、监听端口、系统扩展等状态"), true});
  // The row appears when storage has been reported and still holds file records from before; an
  // unreported status counts as none.
  if (storage && storage->fileActivityCount > 0) {
    items.push_back({localize("文件访问记录（之前的版本）"),
                     format(localize("本机还保存着之前版本记录的 %@ "
                                     "条文件访问，会按保留期限删除，也可以在上方“本地数据与诊断”"
                                     "中清除。当前版本不再采集文件访问。"),
                            {storage->fileActivityCount}),
                     true});
  }
  items.push_back({localize("不记录"),
                   localize("网页和网络内容、文件正文、密码、Cookie、登录令牌。不解密加密连接。"),
                   false});
  return items;
}

// --- Interface language ---

UILanguage systemInterfaceLanguage(std::span<const std::string> preferred_languages) {
  // Passing kSystem leaves the user's own choice out, so the result depends on the preferred
  // languages alone.
  return effectiveLanguage(AppLanguage::kSystem, preferred_languages);
}

std::string languageLabel(AppLanguage choice, std::span<const std::string> preferred_languages) {
  // Both names skip localize, so each language is written in its own script whatever the interface
  // language is.
  constexpr std::string_view kChinese = "简体中文";
  constexpr std::string_view kEnglish = "English";
  switch (choice) {
    case AppLanguage::kSimplifiedChinese:
      return std::string(kChinese);
    case AppLanguage::kEnglish:
      return std::string(kEnglish);
    case AppLanguage::kSystem:
      break;
  }
  // Following the system also names the language it resolves to, so the user sees the effect
  // before choosing it.
  const bool english = systemInterfaceLanguage(preferred_languages) == UILanguage::kEnglish;
  return format(localize("跟随系统（当前：%@）"), {english ? kEnglish : kChinese});
}

// --- Location databases ---

SettingsLabel locationDatabaseStatus(LocationDatabaseStatus kind, std::string_view failure) {
  // The failure text is read for kFailed alone, which leaves the switch and is also where a value
  // outside the enum ends.
  switch (kind) {
    case LocationDatabaseStatus::kOpening:
      return {localize("正在打开"), ui::VelkIcon::kMinusCircle, ui::PaletteRole::kText};
    case LocationDatabaseStatus::kAvailable:
      return {localize("已启用"), ui::VelkIcon::kCheckCircle, ui::PaletteRole::kText};
    case LocationDatabaseStatus::kMissing:
      return {localize("没有 IP 位置数据库，位置和依赖它的规则不可用。可以立即检查更新来下载。"),
              ui::VelkIcon::kMinusCircle, ui::PaletteRole::kText};
    case LocationDatabaseStatus::kFailed:
      break;
  }
  return {format(localize("IP 位置数据库打开失败：%@"), {failure}), ui::VelkIcon::kAlert,
          ui::PaletteRole::kText};
}

std::optional<std::string> locationVersionText(const std::optional<std::string>& month,
                                               bool bundled) {
  if (!month) return std::nullopt;
  // Each variant is a whole key rather than a shared stem with a suffix, so a translation can
  // order its words freely.
  return format(localize(bundled ? "数据版本 %@（App 内置）" : "数据版本 %@（已更新）"), {*month});
}

// The text means different things by kind: the data's version for kUpdated, the reason for
// kFailed, and it is ignored otherwise. An idle check falls back to the time of the last one, or
// to no text if there has been none.
std::optional<std::string> locationUpdateStatusText(LocationCheckKind kind, std::string_view text,
                                                    const std::optional<int64_t>& last_checked_ms,
                                                    const QLocale& system_locale) {
  switch (kind) {
    case LocationCheckKind::kUpdated:
      return format(localize("已更新到 %@ 的数据"), {text});
    case LocationCheckKind::kFailed:
      return format(localize("更新失败：%@"), {text});
    case LocationCheckKind::kChecking:
      return localize("正在检查更新…");
    case LocationCheckKind::kUpToDate:
      return localize("已是最新数据");
    case LocationCheckKind::kIdle:
      break;
  }
  if (!last_checked_ms) return std::nullopt;
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(*last_checked_ms).toLocalTime();
  // Date and time are written separately in the short form of the locale passed in, which needn't
  // be the interface language.
  const QString written = system_locale.toString(at.date(), QLocale::ShortFormat) +
                          QLatin1Char(' ') +
                          system_locale.toString(at.time(), QLocale::ShortFormat);
  return format(localize("上次检查：%@"), {written.toStdString()});
}

std::string locationAttributionUrl() { return "https://" VELK_LOCATION_PROVIDER_DOMAIN; }

std::string locationUpdateNote() {
  // The host becomes part of the lookup key at compile time. A build with another host therefore
  // looks up another key, and the text table has to carry the same value.
  return localize("每天检查一次，DB-IP 发布新一月的数据时从 " VELK_LOCATION_DOWNLOAD_HOST
                  " 下载（约 65 MB）。只下载数据，不发送连接记录、IP 列表或其他用户数据；DB-IP "
                  "能看到你的公网 IP。关闭后可以手动检查更新。");
}

std::string locationAttributionLabel() {
  return localize("IP 位置数据来自 " VELK_LOCATION_PROVIDER_DOMAIN "（CC BY 4.0）↗");
}

// --- Local data and storage limit ---

std::span<const int64_t> storageLimitChoices() { return kLimits; }

bool isOfferedStorageLimit(int64_t megabytes) {
  // An exact match: 100 is offered, 150 is not, even though it lies between two choices.
  return std::find(std::begin(kLimits), std::end(kLimits), megabytes) != std::end(kLimits);
}

std::string storageLimitLabel(int64_t megabytes, const QLocale& locale) {
  // A negative limit becomes zero before the cast; cast directly, it would wrap to a huge unsigned
  // number.
  const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(megabytes, 0)) * kBytesPerMegabyte;
  // Integer division before the last multiplication rounds down to whole thousands. For 100 MB,
  // 104,857,600 / 2,300,000 gives 45, so the label says 45,000 connections; 20 MB gives 9,000.
  const uint64_t estimate = bytes / (kBytesPerConnection * 1'000) * 1'000;
  return format(localize("%@ MB（约 %@ 条连接%@）"),
                {megabytes, groupedInteger(estimate, locale),
                 megabytes == kDefaultStorageLimitMB ? localize("，默认") : std::string()});
}

bool databaseOverLimit(uint64_t database_bytes, int64_t limit_mb) {
  // Has to come before the cast below, which would turn a negative limit into an enormous one. Any
  // database size, even zero, counts as over a negative limit.
  if (limit_mb < 0) return true;
  const uint64_t limit = static_cast<uint64_t>(limit_mb);
  // For a limit this large the product would wrap around. The true limit is then above any 64-bit
  // size, so the database can't exceed it.
  if (limit > std::numeric_limits<uint64_t>::max() / kBytesPerMegabyte) return false;
  // Strictly greater: a database of exactly 104,857,600 bytes is still within a limit of 100 MB.
  return database_bytes > limit * kBytesPerMegabyte;
}

int64_t retentionHours(double retention_seconds) {
  // NaN and the infinities have no hour count, and converting them to an integer would be
  // undefined.
  if (!std::isfinite(retention_seconds)) return 0;
  // Drops the part hour towards zero: 5,400 seconds give 1 and 259,200 give 72.
  const double hours = std::trunc(retention_seconds / 3600.0);
  // The integer maximum rounds up to 2^63 as a double, which no longer fits, so the comparison has
  // to include equality. Without these two bounds the cast below could be undefined.
  if (hours >= static_cast<double>(std::numeric_limits<int64_t>::max())) {
    return std::numeric_limits<int64_t>::max();
  }
  if (hours <= static_cast<double>(std::numeric_limits<int64_t>::min())) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(hours);
}

std::optional<std::string> pruningSentence(const StorageStatus& storage, const QLocale& locale) {
  // Either counter is enough for a sentence. If only file activities were evicted, the connection
  // part is still written, with a count of zero, because the sentence opens with it.
  if (storage.evictedFlows == 0 && storage.evictedFileActivities == 0) return std::nullopt;
  // Grouped like the connection count of the storage line above it.
  std::vector<std::string> parts = {format(localize("因上限已提前删除 %@ 条连接"),
                                           {groupedInteger(storage.evictedFlows, locale)})};
  if (storage.evictedFileActivities > 0) {
    parts.push_back(
        format(localize("%@ 条文件活动"), {groupedInteger(storage.evictedFileActivities, locale)}));
  }
  std::string sentence = joined(parts, "、");
  // The date of the oldest remaining connection is an extra clause; without it the sentence closes
  // right after the counts.
  if (storage.oldestFlowAt) {
    sentence += format(
        localize("；现存最早的连接记录于 %@，更早的活动不再可查"),
        {localizedText(*storage.oldestFlowAt, DateStyle::kAbbreviated, TimeStyle::kShortened)});
  }
  return sentence + localize("。");
}

// Without a status the not-reported text is the one field set. Otherwise the storage and retention
// lines are filled, and the two warnings depend on the size and the eviction counters.
StorageRows storageRows(const std::optional<StorageStatus>& storage, int64_t limit_mb,
                        const QLocale& locale) {
  StorageRows rows;
  if (!storage) {
    rows.notReported = localize("本地 Core 尚未报告存储状态。");
    return rows;
  }
  // byteCountText gets a signed number, so a size above the signed maximum is capped first instead
  // of turning negative.
  const uint64_t capped =
      std::min<uint64_t>(storage->databaseBytes, std::numeric_limits<int64_t>::max());
  rows.storageLine = format(
      localize("数据库 %@ / 上限 %@ MB · 连接 %@ 条 · 风险发现 %@ 条"),
      {ui::byteCountText(static_cast<int64_t>(capped)), limit_mb,
       groupedInteger(storage->flowCount, locale), groupedInteger(storage->findingCount, locale)});
  rows.retentionLine =
      format(localize("最多保留最近 %@ "
                      "小时。数据达到上限时，删除不作为证据保留的较早一半连接（以及之前版本保存的"
                      "文件访问记录）；每条风险发现保留最近的 %@ 条相关连接作为证据。"),
             {retentionHours(storage->retention), kEvidenceConnectionsPerFinding});
  // Compares the real size rather than the capped one, so the cap affects the displayed text
  // alone.
  if (databaseOverLimit(storage->databaseBytes, limit_mb)) {
    rows.overLimitWarning =
        format(localize("数据库文件超过上限。删除记录后空出的空间会在压缩后归还；每条风险发现最近"
                        "的 %@ 条相关连接不会因上限删除，只剩这些数据时文件仍可能超过上限。"),
               {kEvidenceConnectionsPerFinding});
  }
  rows.pruningWarning = pruningSentence(*storage, locale);
  return rows;
}

// Codes and counts are written as they are, without translation or digit grouping; two codes read
// like "a × 3，b × 1", with the separator in the interface language.
std::string rejectionList(std::span<const IngestDiagnostics::Rejection> rejections) {
  std::vector<std::string> parts;
  for (const auto& rejection : rejections) {
    parts.push_back(rejection.code + " \u00D7 " + std::to_string(rejection.count));
  }
  return joined(parts, "，");
}

DiagnosticsRows diagnosticsRows(const IngestDiagnostics& diagnostics, const QLocale& locale) {
  DiagnosticsRows rows;
  // All three counters have to be zero for the all-clear text. The code list isn't consulted here,
  // and past this point at least one part is certain to exist, so the sentence below can't have an
  // empty list.
  if (diagnostics.rejectedObservations == 0 && diagnostics.rejectedInventoryItems == 0 &&
      diagnostics.unreadableStoredRecords == 0) {
    rows.allClear = localize("本次运行没有丢弃格式异常的数据。");
    return rows;
  }
  std::vector<std::string> parts;
  if (diagnostics.rejectedObservations > 0) {
    parts.push_back(format(localize("%@ 条格式异常的记录"),
                           {groupedInteger(diagnostics.rejectedObservations, locale)}));
  }
  if (diagnostics.rejectedInventoryItems > 0) {
    parts.push_back(format(localize("%@ 个主机清单条目"),
                           {groupedInteger(diagnostics.rejectedInventoryItems, locale)}));
  }
  if (diagnostics.unreadableStoredRecords > 0) {
    parts.push_back(format(localize("%@ 条无法读取的已存记录"),
                           {groupedInteger(diagnostics.unreadableStoredRecords, locale)}));
  }
  // Up to three parts sit between a fixed opening and ending. With 3 rejected records and 1
  // inventory item, the two parts are joined by the enumeration mark and the part for unreadable
  // records is left out.
  std::string sentence = localize("本次运行已丢弃") + joined(parts, "、") +
                         localize("，采集继续进行；这些数据没有参与分析");
  if (diagnostics.lastRejectedAt) {
    sentence += format(
        localize("（最近一次 %@）"),
        {localizedText(*diagnostics.lastRejectedAt, DateStyle::kOmitted, TimeStyle::kStandard)});
  }
  rows.dropSentence = sentence + localize("。");
  // The codes are a separate row, left unset when the counters moved but no code was kept.
  if (!diagnostics.rejections.empty()) rows.codeList = rejectionList(diagnostics.rejections);
  return rows;
}

// Keeping or raising the limit takes effect at once. Lowering it, say from 200 to 100, asks first,
// because a smaller limit can lead to stored connections being deleted.
LimitChoice limitChoice(int64_t chosen_mb, int64_t current_mb) {
  return chosen_mb >= current_mb ? LimitChoice::kSetNow : LimitChoice::kConfirmLower;
}

// The path is idle, confirming, done and back to idle. An event that doesn't fit the current step
// leaves it unchanged, so a second confirm in the done step can't ask for another clear. The
// caller does the deletion when clears comes back true.
ClearStep nextClearStep(ClearStep step, ClearEvent event, bool* clears) {
  // Reset on each call, so a true left from an earlier call can't trigger a second deletion. A
  // null pointer is accepted by callers that want the step alone.
  if (clears) *clears = false;
  switch (step) {
    case ClearStep::kIdle:
      return event == ClearEvent::kStart ? ClearStep::kConfirming : step;
    case ClearStep::kConfirming:
      if (event == ClearEvent::kCancel) return ClearStep::kIdle;
      if (event == ClearEvent::kConfirm) {
        // The one transition that asks for the deletion; cancelling leaves through the branch
        // above with clears still false.
        if (clears) *clears = true;
        return ClearStep::kDone;
      }
      return step;
    case ClearStep::kDone:
      return event == ClearEvent::kAcknowledge ? ClearStep::kIdle : step;
  }
  return step;
}

// --- About and diagnostics ---

std::string appVersionText(const std::optional<std::string>& short_version,
                           const std::optional<std::string>& build, bool has_info) {
  // Without the app's information both optionals are ignored, even if they hold values.
  if (!has_info) return localize("未知");
  std::string text = short_version ? *short_version : localize("未知");
  // A build equal to the version is left out: "1.2" with build "1.2" stays "1.2", while build "45"
  // gives "1.2 (45)". With no version, the build still follows the word for unknown.
  if (build && *build != text) text += " (" + *build + ")";
  return text;
}

std::string ruleCountText(std::span<const DetectionRule> rules) {
  // An empty list is taken as rules that couldn't be had, rather than as a count of zero.
  if (rules.empty()) return localize("规则不可用");
  const auto running = std::count_if(rules.begin(), rules.end(), [](const DetectionRule& rule) {
    return std::holds_alternative<DetectionRule::Active>(rule.state);
  });
  // The total comes first, then the running ones; rules in another state count in the total alone.
  return format(localize("%@ 条（运行 %@ 条）"), {rules.size(), static_cast<int64_t>(running)});
}

std::string extensionStateText(const MonitoringStatus& status) {
  // Running is worded as enabled, since this line describes the extension; the other states keep
  // the status's own title.
  if (status.kind == MonitoringStatus::Kind::kRunning) return localize("已启用");
  return status.title();
}

// These words aren't localized, so this value in the diagnostics text reads the same in each
// interface language. A value outside the enum is reported as filterOff.
std::string_view enforcementIdentifier(EnforcementState state) {
  switch (state) {
    case EnforcementState::kApplied:
      return "applied";
    case EnforcementState::kNotSynced:
      return "notSynced";
    case EnforcementState::kUnconfirmed:
      return "unconfirmed";
    case EnforcementState::kFilterOff:
      return "filterOff";
  }
  return "filterOff";
}

// Collects one line per fact in a fixed order and joins them at the end. The labels follow the
// interface language, and an empty list is written as a word for none, so its line stays in place.
std::string diagnosticsText(const DiagnosticsInput& input) {
  std::vector<std::string> lines;
  lines.push_back("Velk " + input.version);
  lines.push_back(input.system);
  lines.push_back(format(localize("采集：%@"), {input.monitoring.title()}));
  lines.push_back(format(localize("阻断：%@"), {enforcementIdentifier(input.enforcement)}));
  lines.push_back(format(localize("检测规则：%@"), {ruleCountText(input.rules)}));
  lines.push_back(
      format(localize("Core 已停止采集：%@"), {localize(input.coreStopped ? "是" : "否")}));
  const std::vector<std::string> missing = input.capabilities.missingItems();
  lines.push_back(format(localize("暂缺的数据：%@"),
                         {missing.empty() ? localize("无") : joined(missing, "、")}));
  // The one line that can be absent, when storage hasn't been reported. It gives the exact byte
  // count and ungrouped numbers, unlike the rounded and grouped text of storageRows.
  if (input.storage) {
    lines.push_back(format(localize("数据库：%@ 字节 / 上限 %@ MB，连接 %@ 条，发现 %@ 条"),
                           {input.storage->databaseBytes, input.storageLimit,
                            input.storage->flowCount, input.storage->findingCount}));
  }
  lines.push_back(format(
      localize("丢弃的数据：%@"),
      {input.ingest.rejections.empty() ? localize("无") : rejectionList(input.ingest.rejections)}));
  // Grouped as the overview's warning groups the same count, so the two read alike.
  lines.push_back(
      format(localize("App 繁忙时丢弃的连接事件：%@"), {groupedInteger(input.droppedFlowEvents)}));
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The break goes between lines, so the text doesn't end with a newline.
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string systemVersionLine() {
  struct utsname names {};
  // If the call fails, the line still names the system, just without the kernel release.
  if (::uname(&names) != 0) return "Linux";
  return std::string("Linux ") + names.release;
}

std::string licensePageUrl() { return "https://velk.app/licenses"; }

std::string logViewerMissingText() {
  // localizedFormat does the lookup and the filling in one step. The two commands go in as
  // arguments, so translations can't alter what the user has to type.
  return localizedFormat(
      "没有找到日志查看器（GNOME 日志或 KSystemLog）。在终端中运行 %@ 查看 Velk 的日志，运行 %@ "
      "查看网络过滤器和清单助手的日志。",
      {kWindowLogCommand, kRootProgramsLogCommand});
}

std::string licensesNotOpenedText() {
  // Spells out the page's address and the local folder, so the licences can still be reached by
  // hand when no browser opens.
  return localizedFormat(
      "无法打开浏览器。许可证页面是 %@；Velk 所用组件的许可证在本机 %@ 下，每个软件包一个 "
      "copyright 文件。",
      {licensePageUrl(), "/usr/share/doc"});
}

}  // namespace velk::app::screens
