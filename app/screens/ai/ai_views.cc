/*
 * Turns stored AI values into what the views show and turns form edits back into a configuration
 * to save. The settings form is filled by load, edited in place and read out by takeSave, with the
 * mask terms held as one text in between. The remaining functions keep no state: they filter
 * assessments, word statuses and times, and write a file through a temporary neighbour. The
 * assessment lists hold pointers into the given status, so they must not outlive it or a change to
 * its assessments.
 */
#include "app/screens/ai/ai_views.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/ai/ai_provider_presets.h"
#include "app/model/localization.h"

namespace velk::app::screens {

// The provider is worked out from the stored endpoint, so the list selection follows the
// configuration instead of an earlier choice.
void AiSettingsForm::load(const AiStatus& status) {
  draft = status.configuration;
  masks.clear();
  for (size_t i = 0; i < draft.alwaysMask.size(); ++i) {
    if (i > 0) masks += '\n';
    masks += draft.alwaysMask[i];
  }
  provider = ai::AiProviderPresets::providerID(draft.endpoint);
}

// An id without a preset is still taken as the selection, while the draft keeps its endpoint and
// model.
void AiSettingsForm::chooseProvider(const std::string& id) {
  provider = id;
  applyPreset(id);
}

void AiSettingsForm::applyPreset(const std::string& id) {
  for (const ai::AiProviderPresets::Preset& preset : ai::AiProviderPresets::all()) {
    if (preset.id != id) continue;
    draft.endpoint = preset.endpoint;
    draft.modelID = preset.model;
    return;
  }
}

std::pair<AiConfiguration, std::optional<std::string>> AiSettingsForm::takeSave() {
  draft.alwaysMask.clear();
  size_t start = 0;
  // The text "a\n\nb" gives the terms a and b. The last line needs no newline, since the end of
  // the text closes it; empty text runs the loop once and adds nothing.
  while (start <= masks.size()) {
    size_t end = masks.find('\n', start);
    if (end == std::string::npos) end = masks.size();
    if (end > start) draft.alwaysMask.push_back(masks.substr(start, end - start));
    start = end + 1;
  }
  std::optional<std::string> keyArgument;
  // An untouched key field gives no argument at all, which the caller can tell apart from an empty
  // key.
  if (!key.empty()) keyArgument = key;
  key.clear();
  return {draft, std::move(keyArgument)};
}

AiConfiguration aiConfigurationSwitched(const AiStatus& status, bool enabled) {
  AiConfiguration copy = status.configuration;
  copy.enabled = enabled;
  return copy;
}

// Saving a different endpoint after the test makes the two differ, so the label goes away by
// itself.
bool aiEndpointVerified(const AiStatus& status, const std::optional<std::string>& testedEndpoint) {
  return testedEndpoint && *testedEndpoint == status.configuration.endpoint;
}

std::vector<const AiAssessment*> aiFindingAssessments(const AiStatus& status,
                                                      std::string_view findingID) {
  std::vector<const AiAssessment*> listed;
  for (const AiAssessment& assessment : status.assessments) {
    // Leads and connection tests carry no finding of this one's; the purpose is not consulted,
    // as the finding id alone ties an explanation to its finding.
    if (assessment.findingID == findingID) listed.push_back(&assessment);
  }
  return listed;
}

std::vector<const AiAssessment*> aiLeads(const AiStatus& status) {
  std::vector<const AiAssessment*> leads;
  for (const AiAssessment& assessment : status.assessments) {
    if (assessment.purpose == AiPurpose::leads) leads.push_back(&assessment);
  }
  return leads;
}

bool aiLeadsShown(const AiStatus& status) {
  return status.configuration.enabled || !aiLeads(status).empty();
}

std::string aiAssessmentModel(const AiAssessment& assessment) {
  return assessment.actualModel.value_or(assessment.requestedModel);
}

std::string aiSendStatusText(const std::string& status) {
  static constexpr std::pair<std::string_view, std::string_view> kStatuses[] = {
      {"sent", "已发送，等待回答"}, {"completed", "已完成"}, {"failed", "已失败"},
      {"expired", "已过期"},        {"cancelled", "已取消"},
  };
  // The Chinese words are lookup keys for localize, not finished output.
  for (const auto& [word, key] : kStatuses) {
    if (status == word) return localize(key);
  }
  return status;
}

// Flooring matters for negative times: -1 ms becomes second -1, shown as 1969-12-31 23:59:59,
// where truncation would give 1970-01-01 00:00:00. The day is floored too, which keeps the time of
// day from going negative.
std::string aiSendTimeText(int64_t sentAtUnixMs) {
  using namespace std::chrono;
  // Whole seconds towards the past, so a time before 1970 keeps its own second.
  const sys_seconds at{floor<seconds>(milliseconds(sentAtUnixMs))};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{at - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld +0000", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), long(time.hours().count()),
                long(time.minutes().count()), long(time.seconds().count()));
  return text;
}

int writeFileAtomically(const std::string& path, std::string_view bytes) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  if (target.filename().empty()) return EISDIR;
  // The temporary file sits in the target's folder because rename cannot cross file systems. For
  // /a/b.json the pattern is /a/.b.json.XXXXXX, and mkstemp fills in the last six characters in
  // place.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
  const int fd = ::mkstemp(temp.data());
  // A name too long for the folder fails here already, as the temporary name is longer still.
  if (fd < 0) return errno;
  int failure = 0;
  size_t written = 0;
  while (failure == 0 && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as an I/O error, as retrying it could go on without end. A
    // short write just continues from where it stopped.
    if (n <= 0) {
      failure = n < 0 ? errno : EIO;
    } else {
      written += size_t(n);
    }
  }
  // The data is synced before the rename, so the final name does not come to stand for content
  // still missing from the disk. Later steps keep the first failure's errno.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && std::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  // The errno is already saved in failure, so whatever unlink does to it cannot change the result.
  if (failure != 0) ::unlink(temp.c_str());
  return failure;
}

}  // namespace velk::app::screens
