/*
 * Turns file events, and their links to network connections, into labels, sentences, identity
 * strings and hashes. Texts go through `localize` on each call and nothing is cached, so a change
 * of language shows at the next call. The two `hashValue` overloads take in every field that the
 * defaulted equality compares, so a field added to either struct belongs in its hash too.
 */
#include "app/model/file_activity.h"

#include <limits>

#include "app/model/localization.h"
#include "app/model/network_flow.h"  // hashValue(Date)

namespace velk::app {

std::string title(FileOperation operation) {
  switch (operation) {
    case FileOperation::kOpenedForRead:
      return localize("以读取权限打开");
    case FileOperation::kOpenedForWrite:
      return localize("以写入权限打开");
    case FileOperation::kCreated:
      return localize("创建");
    case FileOperation::kWrote:
      return localize("写入");
    case FileOperation::kRenamed:
      return localize("重命名");
    case FileOperation::kModified:
      return localize("关闭时已修改");
    case FileOperation::kExecuted:
      return localize("执行");
  }
  // Reached only by a value outside the enumerators, such as a cast integer; it then reads like
  // `kModified`.
  return localize("关闭时已修改");
}

int64_t clampedFileSize(uint64_t size) {
  // The limit is compared as unsigned, before the cast, so 9223372036854775808 becomes
  // 9223372036854775807 instead of turning negative.
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(size > kMax ? kMax : size);
}

std::string FileNetworkCorrelation::id() const {
  std::string out = uuidString(flowID) + "|";
  for (size_t i = 0; i < fileActivityIDs.size(); ++i) {
    // The comma goes before each ID but the first, so an empty list ends in "|".
    if (i > 0) out += ",";
    out += uuidString(fileActivityIDs[i]);
  }
  return out;
}

std::string correlationExplanation(const FileNetworkCorrelation& correlation) {
  if (correlation.weakLink) {
    return localize("PID 与时间窗口匹配；进程实例证据不足，关联置信度较低。");
  }
  return localize("同一进程实例在连接最近一次报告之前十分钟内访问了这些文件。");
}

size_t hashValue(const FileActivity& a) {
  Hasher h;
  h.addHashOf(a.id);
  h.addHashOf(a.timestamp);
  h.add(a.processID);
  h.add(a.processVersion);
  h.add(std::string_view(a.executablePath));
  h.addOptional(a.signingIdentifier);
  h.addOptional(a.teamIdentifier);
  h.add(a.isPlatformBinary);
  h.add(static_cast<int>(a.operation));
  h.add(std::string_view(a.path));
  h.addOptional(a.destinationPath);
  h.addOptional(a.fileSize);
  h.add(a.pathWasTruncated);
  return h.value();
}

size_t hashValue(const FileNetworkCorrelation& c) {
  Hasher h;
  h.addHashOf(c.flowID);
  // The count goes in ahead of the IDs, marking where the list ends and the next field begins.
  h.add(static_cast<uint64_t>(c.fileActivityIDs.size()));
  for (const Uuid& id : c.fileActivityIDs) h.addHashOf(id);
  h.add(std::string_view(c.processInstanceID));
  h.add(c.confidence);
  h.add(c.weakLink);
  return h.value();
}

}  // namespace velk::app
