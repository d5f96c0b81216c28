#include "app/model/file_activity.h"

#include <charconv>
#include <limits>

#include "app/model/localization.h"
#include "app/model/network_flow.h"
#include "velk/v1/observation.pb.h"

namespace velk::app {

FileOperation fileOperationFromSchema(int value) {
  switch (value) {
    case velk::v1::FILE_EVENT_KIND_OPENED_FOR_READ:
      return FileOperation::kOpenedForRead;
    case velk::v1::FILE_EVENT_KIND_OPENED_FOR_WRITE:
      return FileOperation::kOpenedForWrite;
    case velk::v1::FILE_EVENT_KIND_CREATED:
      return FileOperation::kCreated;
    case velk::v1::FILE_EVENT_KIND_WROTE:
      return FileOperation::kWrote;
    case velk::v1::FILE_EVENT_KIND_RENAMED:
      return FileOperation::kRenamed;
    case velk::v1::FILE_EVENT_KIND_EXECUTED:
      return FileOperation::kExecuted;
    default:
      return FileOperation::kModified;
  }
}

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
  return localize("关闭时已修改");
}

int64_t processVersionFromInstanceID(std::string_view id) {
  // The last non-empty piece between colons: "7::" is version 7, a bare "42" is 42.
  size_t end = id.size();
  while (end > 0 && id[end - 1] == ':') --end;
  if (end == 0) return 0;
  const size_t colon = id.rfind(':', end - 1);
  const size_t begin = colon == std::string_view::npos ? 0 : colon + 1;
  std::string_view piece = id.substr(begin, end - begin);
  bool negative = false;
  if (piece.front() == '+' || piece.front() == '-') {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
  }
  // Read the magnitude unsigned so that the smallest signed value still fits.
  constexpr auto kMaxSigned = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  const auto parsed = std::from_chars(piece.data(), piece.data() + piece.size(), magnitude);
  if (parsed.ec != std::errc() || parsed.ptr != piece.data() + piece.size()) return 0;
  if (negative) {
    if (magnitude > kMaxSigned + 1) return 0;
    return magnitude == kMaxSigned + 1 ? std::numeric_limits<int64_t>::min()
                                       : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxSigned) return 0;
  return static_cast<int64_t>(magnitude);
}

int64_t clampedFileSize(uint64_t size) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(size > kMax ? kMax : size);
}

std::string FileNetworkCorrelation::id() const {
  std::string out = uuidString(flowID) + "|";
  for (size_t i = 0; i < fileActivityIDs.size(); ++i) {
    if (i > 0) out += ",";
    out += uuidString(fileActivityIDs[i]);
  }
  return out;
}

std::string correlationExplanation(int evidence_quality) {
  if (evidence_quality == velk::v1::EVIDENCE_QUALITY_INFERRED) {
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
  h.add(static_cast<uint64_t>(c.fileActivityIDs.size()));
  for (const Uuid& id : c.fileActivityIDs) h.addHashOf(id);
  h.add(std::string_view(c.processInstanceID));
  h.add(c.confidence);
  h.add(std::string_view(c.explanation));
  return h.value();
}

}  // namespace velk::app
