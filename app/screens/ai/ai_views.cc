#include "app/screens/ai/ai_views.h"

#include <fcntl.h>
#include <google/protobuf/util/json_util.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/ai/ai_provider_presets.h"

namespace velk::app::screens {

const velk::v1::AiConfiguration& storedAiConfiguration(const velk::v1::AiStatus& status) {
  return status.has_configuration() ? status.configuration()
                                    : velk::v1::AiConfiguration::default_instance();
}

void AiSettingsForm::load(const velk::v1::AiStatus& status) {
  draft = storedAiConfiguration(status);
  masks.clear();
  for (int i = 0; i < draft.always_mask_size(); ++i) {
    if (i > 0) masks += '\n';
    masks += draft.always_mask(i);
  }
  provider = ai::AiProviderPresets::providerID(draft.endpoint());
}

void AiSettingsForm::chooseProvider(const std::string& id) {
  provider = id;
  applyPreset(id);
}

void AiSettingsForm::applyPreset(const std::string& id) {
  for (const ai::AiProviderPresets::Preset& preset : ai::AiProviderPresets::all()) {
    if (preset.id != id) continue;
    draft.set_endpoint(preset.endpoint);
    draft.set_model_id(preset.model);
    return;
  }
}

std::pair<velk::v1::AiConfiguration, std::optional<std::string>> AiSettingsForm::takeSave() {
  draft.clear_always_mask();
  size_t start = 0;
  while (start <= masks.size()) {
    size_t end = masks.find('\n', start);
    if (end == std::string::npos) end = masks.size();
    if (end > start) draft.add_always_mask(masks.substr(start, end - start));
    start = end + 1;
  }
  std::optional<std::string> keyArgument;
  if (!key.empty()) keyArgument = key;
  key.clear();
  return {draft, std::move(keyArgument)};
}

velk::v1::AiConfiguration aiConfigurationSwitched(const velk::v1::AiStatus& status, bool enabled) {
  velk::v1::AiConfiguration copy = storedAiConfiguration(status);
  copy.set_enabled(enabled);
  return copy;
}

bool aiEndpointVerified(const velk::v1::AiStatus& status,
                        const std::optional<std::string>& testedEndpoint) {
  return testedEndpoint && *testedEndpoint == storedAiConfiguration(status).endpoint();
}

std::vector<const velk::v1::AiAssessment*> aiFindingAssessments(const velk::v1::AiStatus& status,
                                                                std::string_view findingID) {
  std::vector<const velk::v1::AiAssessment*> listed;
  for (const velk::v1::AiAssessment& assessment : status.assessments()) {
    // Leads and connection tests carry no finding of this one's; the purpose is not consulted,
    // as the finding id alone ties an explanation to its finding.
    if (assessment.finding_id() == findingID) listed.push_back(&assessment);
  }
  return listed;
}

std::vector<const velk::v1::AiAssessment*> aiLeads(const velk::v1::AiStatus& status) {
  std::vector<const velk::v1::AiAssessment*> leads;
  for (const velk::v1::AiAssessment& assessment : status.assessments()) {
    if (assessment.purpose() == velk::v1::AI_PURPOSE_LEADS) leads.push_back(&assessment);
  }
  return leads;
}

bool aiLeadsShown(const velk::v1::AiStatus& status) {
  return storedAiConfiguration(status).enabled() || !aiLeads(status).empty();
}

std::string aiAssessmentModel(const velk::v1::AiAssessment& assessment) {
  return assessment.has_actual_model() ? assessment.actual_model() : assessment.requested_model();
}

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

std::optional<std::string> aiHistoryExport(const velk::v1::AiStatus& status) {
  velk::v1::AiStatus onlyRecords;
  *onlyRecords.mutable_audit_records() = status.audit_records();
  std::string out;
  google::protobuf::util::JsonPrintOptions options;
  if (!google::protobuf::util::MessageToJsonString(onlyRecords, &out, options).ok()) {
    return std::nullopt;
  }
  return out;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  size_t written = 0;
  while (ok && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) {
      ok = false;
    } else {
      written += size_t(n);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace velk::app::screens
