// The AI views' presenters over a coordinator of the test's own, which records every operation
// the views ask for and answers when the test says so: the preview, the explanation, the leads,
// the cards and their sample sheet, the send history. The settings section has its own file.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ai/ai_history_export.h"
#include "app/model/test_language.h"
#include "app/screens/ai/ai_views_presenters.h"
#include "app/screens/testing/ai_views_test_support.h"

namespace velk::app::screens {
namespace {

namespace fs = std::filesystem;
using testing::AiViewsTest;
using testing::assessment;
using testing::FakeAi;
using testing::ownService;
using testing::request;

// --- Preview ---

TEST_F(AiViewsTest, ThePreviewSendsTheExactRequestOrWithdrawsItOnce) {
  AiPreviewPresenter preview;
  preview.setController(&controller);
  const AiPreparedRequest shown = request("22222222-2222-4222-8222-222222222222");
  preview.show(shown);
  EXPECT_EQ(preview.bodyText(), QString::fromUtf8("{\"a\":\"\uFFFD\"}"))
      << "bad bytes show as replacement characters";
  preview.send();
  ASSERT_EQ(ai.sent.size(), 1u);
  EXPECT_EQ(ai.sent[0].body, shown.body) << "the bytes sent are the prepared ones";
  EXPECT_FALSE(preview.open());
  EXPECT_TRUE(ai.cancelled.empty()) << "a sent request is not cancelled by the closing";
  preview.close();
  EXPECT_TRUE(ai.cancelled.empty());

  // Cancel, or the opener dropping the request, withdraws it exactly once.
  preview.show(request("33333333-3333-4333-8333-333333333333"));
  preview.close();
  preview.close();
  preview.show(request("44444444-4444-4444-8444-444444444444"));
  preview.show(request("55555555-5555-4555-8555-555555555555"));
  EXPECT_EQ(ai.cancelled, (std::vector<std::string>{"33333333-3333-4333-8333-333333333333",
                                                    "44444444-4444-4444-8444-444444444444"}));
  EXPECT_EQ(ai.sent.size(), 1u);
  // An empty body still shows and sends.
  AiPreparedRequest empty = request("66666666-6666-4666-8666-666666666666");
  empty.body.clear();
  preview.show(empty);
  EXPECT_EQ(preview.bodyText(), "");
  preview.send();
  EXPECT_EQ(ai.sent.size(), 2u);

  // A view that goes while its preview still shows a request withdraws it; a sent one stays.
  ai.cancelled.clear();
  {
    AiPreviewPresenter leaving;
    leaving.setController(&controller);
    leaving.show(request("88888888-8888-4888-8888-888888888888"));
  }
  {
    AiPreviewPresenter sent;
    sent.setController(&controller);
    sent.show(request("99999999-9999-4999-8999-999999999999"));
    sent.send();
  }
  EXPECT_EQ(ai.cancelled, std::vector<std::string>{"88888888-8888-4888-8888-888888888888"});
}

// --- Explanation and leads ---

TEST_F(AiViewsTest, TheExplanationListsOnlyItsFindingsAssessments) {
  const std::string finding = "7a1b2c3d-0000-4000-8000-000000000001";
  ai.status_.assessments.push_back(assessment("a1", AiPurpose::explanation, finding));
  ai.status_.assessments.push_back(assessment("a2", AiPurpose::leads, std::nullopt));
  ai.status_.assessments.push_back(assessment("a3", AiPurpose::connectionTest, std::string("")));
  ai.status_.assessments.push_back(assessment("a4", AiPurpose::explanation, "other"));
  ai.status_.assessments.push_back(assessment("a5", AiPurpose::explanation, finding));
  auto ids = [](const AiCardListModel& cards) {
    std::vector<std::string> out;
    for (const AiCardRow& card : cards.rows()) out.push_back(card.assessmentID.toStdString());
    return out;
  };
  AiExplanationPresenter explanation;
  explanation.setController(&controller);
  explanation.setFindingID(QString::fromStdString(finding));
  EXPECT_EQ(ids(explanation.cards()), (std::vector<std::string>{"a1", "a5"}));
  EXPECT_FALSE(explanation.enabled()) << "no configuration: the hint, and still the cards";
  // An unset finding id counts as the empty text.
  explanation.setFindingID("");
  EXPECT_EQ(ids(explanation.cards()), (std::vector<std::string>{"a2", "a3"}));

  ai.status_.configuration.enabled = true;
  ai.running_ = true;
  ai.error_ = "今天的 AI 分析额度已用完。";
  ai.errorScope_ = ai::AiErrorScope{ai::AiErrorScope::Action::explanation, ""};
  ai.publish();
  EXPECT_TRUE(explanation.enabled());
  EXPECT_TRUE(explanation.running());
  EXPECT_EQ(explanation.error(), "今天的 AI 分析额度已用完。");

  // The leads: only purpose leads, whatever their finding id.
  AiLeadsPresenter leads;
  leads.setController(&controller);
  EXPECT_EQ(ids(leads.cards()), (std::vector<std::string>{"a2"}));
}

TEST_F(AiViewsTest, ExplainingPreparesForTheFindingAndOpensThePreviewOnlyWithARequest) {
  AiExplanationPresenter explanation;
  explanation.setController(&controller);
  explanation.setFindingID("f-1");
  explanation.explain();
  ASSERT_EQ(ai.prepared.size(), 1u);
  EXPECT_EQ(ai.prepared[0].first, AiPurpose::explanation);
  EXPECT_EQ(ai.prepared[0].second, "f-1");
  ai.prepareDone(std::nullopt);
  EXPECT_FALSE(explanation.preview()->open());
  explanation.explain();
  ai.prepareDone(request("77777777-7777-4777-8777-777777777777"));
  EXPECT_TRUE(explanation.preview()->open());
  explanation.preview()->close();
  EXPECT_FALSE(explanation.preview()->open());
  EXPECT_EQ(ai.cancelled.size(), 1u);
  explanation.appear();
  EXPECT_EQ(ai.refreshes, 1);
}

// Asking again about a finding whose explanation the core still holds: no request is prepared,
// and the view says the stored explanation below is the answer instead of staying silent.
TEST_F(AiViewsTest, ExplainingAnAlreadyExplainedFindingPointsAtTheStoredAnswer) {
  ai.status_.configuration.enabled = true;
  ai.status_.assessments.push_back(assessment("a1", AiPurpose::explanation, "f-1"));
  AiExplanationPresenter explanation;
  explanation.setController(&controller);
  explanation.setFindingID("f-1");
  EXPECT_EQ(explanation.storedNote(), "");
  explanation.explain();
  ai.prepareDone(AiPreparation::stored("a1"));
  EXPECT_FALSE(explanation.preview()->open());
  EXPECT_EQ(explanation.storedNote(), "这项发现已有 AI 解释，见下方；没有发送新的请求。");
  ASSERT_EQ(explanation.cards().count(), 1);
  EXPECT_EQ(explanation.cards().rows()[0].assessmentID, "a1");
  {
    // After a change of language and the redraw it brings, the note is in the new one.
    ScopedLanguage english{UILanguage::kEnglish};
    controller.announce();
    EXPECT_EQ(explanation.storedNote(),
              "This finding already has an AI explanation, shown below. No new request was sent.");
  }
  // The next press starts clean; a prepared request opens the preview as ever.
  explanation.explain();
  EXPECT_EQ(explanation.storedNote(), "");
  ai.prepareDone(request("77777777-7777-4777-8777-777777777777"));
  EXPECT_TRUE(explanation.preview()->open());
  explanation.preview()->close();
  // The note goes when the stored answer is no longer listed (pruned, history cleared).
  explanation.explain();
  ai.prepareDone(AiPreparation::stored("a1"));
  EXPECT_NE(explanation.storedNote(), "");
  ai.status_.assessments.clear();
  ai.publish();
  EXPECT_EQ(explanation.storedNote(), "");
}

TEST_F(AiViewsTest, TheLeadsSectionShowsWhenEnabledOrHoldingLeads) {
  struct Case {
    bool hasConfiguration;
    bool enabled;
    bool lead;
    bool shown;
  } cases[] = {
      {false, false, false, false}, {true, false, false, false}, {true, true, false, true},
      {true, false, true, true},    {false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hasConfiguration << c.enabled << c.lead);
    ai.status_ = {};
    if (c.hasConfiguration) ai.status_.configuration.enabled = c.enabled;
    if (c.lead) ai.status_.assessments.push_back(assessment("l", AiPurpose::leads, "x"));
    AiLeadsPresenter leads;
    leads.setController(&controller);
    EXPECT_EQ(leads.shown(), c.shown);
    const int before = ai.refreshes;
    leads.appear();
    EXPECT_EQ(ai.refreshes - before, c.shown ? 1 : 0) << "a hidden section starts no refresh";
  }
}

// --- Assessment cards ---

TEST_F(AiViewsTest, ACardShowsTheModelTheListsAndTheFeedbackMark) {
  AiAssessment a = assessment("c1", AiPurpose::explanation, "f");
  AiCardRow card = controller.card(a);
  EXPECT_EQ(card.modelName, "asked-model");
  EXPECT_TRUE(card.benign.isEmpty());
  EXPECT_TRUE(card.concerns.isEmpty());
  EXPECT_TRUE(card.steps.isEmpty());
  EXPECT_FALSE(card.feedbackRecorded);

  a.actualModel = "";
  a.benignExplanations = {"same", "same"};
  a.concerns = {{"talks to a new host", {"E1", "E2"}}, {"no references", {}}};
  a.verificationSteps = {"check the signer"};
  a.feedback = "";
  card = controller.card(a);
  EXPECT_EQ(card.modelName, "") << "a set actual model wins, even when empty";
  EXPECT_EQ(card.benign.size(), 2) << "equal texts are two rows";
  ASSERT_EQ(card.concerns.size(), 2);
  ASSERT_EQ(card.concernRefs.size(), 2);
  EXPECT_EQ(card.concerns[0], "talks to a new host");
  EXPECT_EQ(card.concernRefs[0], "E1, E2");
  EXPECT_EQ(card.concernRefs[1], "");
  EXPECT_EQ(card.steps.size(), 1);
  EXPECT_TRUE(card.feedbackRecorded) << "feedback set to any value";

  controller.sendFeedback("c1", "useful");
  controller.sendFeedback("c1", "false_positive");
  controller.sendFeedback("c1", "useful");
  EXPECT_EQ(ai.feedback.size(), 3u) << "feedback can be given again";
  EXPECT_EQ(ai.feedback[1], (std::pair<std::string, std::string>{"c1", "false_positive"}));
}

// The sample's Save opens the save dialog; the dialog's answer decides: a cancel writes nothing
// and says nothing, a new file is written at once, a file already there only after the user
// agreed to replace it; a failed write keeps the sheet with its error, a saved one says where.
TEST_F(AiViewsTest, TheSampleSheetSavesTheExactBytesWhereTheDialogChose) {
  const fs::path folder = fs::temp_directory_path() / ("velk-ai-views-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  EXPECT_TRUE(controller.proposedFile("velk-ai-sample.json")
                  .toLocalFile()
                  .endsWith("/velk-ai-sample.json"));
  AiAssessment a = assessment("s1", AiPurpose::leads, std::nullopt);
  const auto url = [](const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
  };
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    return saved.str();
  };

  // A refused export opens nothing.
  ai.sample.reset();
  controller.contributeSample("s1");
  EXPECT_FALSE(controller.card(a).sampleOpen);

  const std::string bytes = std::string("{\"x\":\"\xc3\x28\"}", 10);
  ai.sample = bytes;
  controller.contributeSample("s1");
  AiCardRow card = controller.card(a);
  ASSERT_TRUE(card.sampleOpen);
  EXPECT_TRUE(card.sampleText.contains(QChar(0xFFFD)));
  EXPECT_FALSE(card.choosingFile);

  // Save opens the dialog; a cancel leaves the sheet as it was and writes nothing.
  controller.saveSample("s1");
  EXPECT_TRUE(controller.card(a).choosingFile);
  controller.cancelSampleSave("s1");
  card = controller.card(a);
  EXPECT_TRUE(card.sampleOpen);
  EXPECT_FALSE(card.choosingFile);
  EXPECT_EQ(card.exportError, "");
  EXPECT_TRUE(fs::is_empty(folder));
  // An answer nobody asked for (no dialog up) writes nothing.
  controller.saveSampleTo("s1", url(folder / "unasked.json"));
  EXPECT_TRUE(fs::is_empty(folder));

  // A failing write keeps the sheet with its error.
  controller.saveSample("s1");
  controller.saveSampleTo("s1", url(folder / "missing" / "velk-ai-sample.json"));
  card = controller.card(a);
  EXPECT_TRUE(card.sampleOpen);
  EXPECT_EQ(card.exportError, QString::fromStdString("无法保存文件，请重试。\n文件夹“" +
                                                     (folder / "missing").string() + "”不存在。"));

  // A file already there: asked first; declining keeps it untouched.
  const fs::path there = folder / "velk-ai-sample.json";
  std::ofstream(there) << "keep me";
  controller.saveSample("s1");
  EXPECT_EQ(controller.card(a).exportError, "") << "a new attempt starts clean";
  controller.saveSampleTo("s1", url(there));
  card = controller.card(a);
  EXPECT_EQ(card.replaceText, QString::fromUtf8("“velk-ai-sample.json”已存在。要替换它吗？"));
  EXPECT_FALSE(card.choosingFile);
  controller.cancelSampleSave("s1");
  EXPECT_EQ(read(there), "keep me");
  EXPECT_EQ(controller.card(a).replaceText, "");
  EXPECT_TRUE(controller.card(a).sampleOpen);

  // Agreeing replaces it with the exact bytes; the sheet closes and the card says where.
  controller.saveSample("s1");
  controller.saveSampleTo("s1", url(there));
  controller.replaceSample("s1");
  card = controller.card(a);
  EXPECT_FALSE(card.sampleOpen);
  EXPECT_EQ(read(there), bytes);
  EXPECT_EQ(card.savedText, QString::fromStdString("已保存到 " + there.string()));

  // A new file is written at once.
  controller.contributeSample("s1");
  EXPECT_EQ(controller.card(a).savedText, "") << "a new sheet starts clean";
  EXPECT_EQ(controller.card(a).exportError, "");
  controller.saveSample("s1");
  controller.saveSampleTo("s1", url(folder / "other.json"));
  EXPECT_EQ(read(folder / "other.json"), bytes);
  EXPECT_FALSE(controller.card(a).sampleOpen);

  // Cancel closes.
  controller.contributeSample("s1");
  controller.closeSample("s1");
  EXPECT_FALSE(controller.card(a).sampleOpen);
  fs::remove_all(folder);
}

// --- Send history ---

// A failed save says why, after the fixed text: each errno the user can act on in words of its
// own, the rest in the system's words; the writes that fail here fail for the reason said.
TEST(AiSaveFailure, SaysWhyAfterTheFixedText) {
  ScopedLanguage chinese{UILanguage::kSimplifiedChinese};
  const std::string fixed = "无法保存文件，请重试。";
  struct Case {
    int failure;
    std::string reason;
  } cases[] = {
      {0, ""},
      {ENOENT, "\n文件夹“/tmp/gone”不存在。"},
      {ENOTDIR, "\n文件夹“/tmp/gone”不存在。"},
      {EACCES, "\n没有在文件夹“/tmp/gone”中写入的权限。"},
      {EPERM, "\n没有在文件夹“/tmp/gone”中写入的权限。"},
      {ENOSPC, "\n磁盘空间已满。"},
      {EDQUOT, "\n磁盘空间已满。"},
      {EROFS, "\n文件夹“/tmp/gone”所在的磁盘只能读取。"},
      {ENAMETOOLONG, "\n文件名太长。"},
      {EISDIR, "\n“x.json”是一个文件夹。"},
      {EIO, "\n系统报告：" + std::string(std::strerror(EIO))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aiSaveFailedText(c.failure, "/tmp/gone/x.json").toStdString(), fixed + c.reason)
        << c.failure;
  }
  {
    ScopedLanguage english{UILanguage::kEnglish};
    EXPECT_EQ(aiSaveFailedText(ENOSPC, "/tmp/x.json").toStdString(),
              "Unable to save the file. Please try again.\nThe disk is full.");
  }

  const fs::path folder = fs::temp_directory_path() / ("velk-ai-fail-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "a-folder");
  EXPECT_EQ(writeFileAtomically((folder / "missing" / "x.json").string(), "{}"), ENOENT);
  EXPECT_EQ(writeFileAtomically((folder / "a-folder").string(), "{}"), EISDIR);
  EXPECT_EQ(writeFileAtomically((folder / std::string(300, 'n')).string(), "{}"), ENAMETOOLONG);
  EXPECT_EQ(writeFileAtomically((folder / "x.json").string(), "{}"), 0);
  // No temporary file is left behind by the failures.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 2u);
  fs::remove_all(folder);
}

// The save dialog opens where the user last saved while that folder is there, else in the
// documents folder.
TEST_F(AiViewsTest, TheSaveDialogOpensWhereTheUserLastSaved) {
  const fs::path folder = fs::temp_directory_path() / ("velk-ai-last-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const QUrl first = controller.saveFolder();
  EXPECT_TRUE(first.isLocalFile());
  EXPECT_TRUE(fs::is_directory(first.toLocalFile().toStdString()));
  EXPECT_NE(controller.saveFile((folder / "missing" / "x.json").string(), "{}"), 0);
  EXPECT_EQ(controller.saveFolder(), first) << "a failed save moved the dialog";
  ASSERT_EQ(controller.saveFile((folder / "x.json").string(), "{}"), 0);
  EXPECT_EQ(controller.saveFolder().toLocalFile().toStdString(), folder.string());
  EXPECT_EQ(controller.proposedFile("velk-ai-history.json").toLocalFile().toStdString(),
            (folder / "velk-ai-history.json").string());
  fs::remove_all(folder);
  EXPECT_EQ(controller.saveFolder(), first) << "a folder since removed";
}

// The save dialog's file from the folder shown and the name typed: in that folder unless the
// name is a whole path, the JSON type added only to a name without a type, nothing for no name.
TEST_F(AiViewsTest, TheSaveDialogsFileIsTheNameInTheFolderShown) {
  const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/home/u/Documents"));
  struct Case {
    const char* name;
    const char* file;  // empty: no file
  } cases[] = {
      {"velk-ai-history.json", "/home/u/Documents/velk-ai-history.json"},
      {"  records.json ", "/home/u/Documents/records.json"},
      {"records", "/home/u/Documents/records.json"},
      {"records.txt", "/home/u/Documents/records.txt"},
      {"reports/december.json", "/home/u/Documents/reports/december.json"},
      {"../records.json", "/home/u/records.json"},
      {"/srv/share/records.json", "/srv/share/records.json"},
      {"报告 12月", "/home/u/Documents/报告 12月.json"},
      {"reports/", "/home/u/Documents/reports/"},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QUrl file = controller.fileInFolder(folder, QString::fromUtf8(c.name));
    EXPECT_EQ(file.toLocalFile().toStdString(), c.file);
    EXPECT_EQ(file.isEmpty(), std::string(c.file).empty());
  }
  EXPECT_EQ(controller.folderPath(folder).toStdString(), "/home/u/Documents");
}

TEST(AiSendTime, IsWrittenInUtcWithoutFractions) {
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00 +0000"},
      {1797364608000, "2026-12-15 19:56:48 +0000"},
      {1797364608999, "2026-12-15 19:56:48 +0000"},
      {-1, "1969-12-31 23:59:59 +0000"},
      {951782400000, "2000-02-29 00:00:00 +0000"},
  };
  for (const Case& c : cases) EXPECT_EQ(aiSendTimeText(c.ms), c.text) << c.ms;
}

TEST_F(AiViewsTest, TheHistoryListsExportsAndClears) {
  ai.status_.auditRecords.push_back({"r1", "{}", "http://127.0.0.1:9/v1/chat/completions",
                                     1797364608000, "failed", "ai.budget_exhausted"});
  AiHistoryPresenter history;
  history.setController(&controller);
  ASSERT_EQ(history.records().count(), 1);
  const AiRecordRow& row = history.records().rows()[0];
  EXPECT_EQ(row.recordID, "r1");
  EXPECT_EQ(row.line, QString::fromUtf8("2026-12-15 19:56:48 +0000 \u00b7 已失败"));
  EXPECT_EQ(row.recipient, "http://127.0.0.1:9/v1/chat/completions");
  EXPECT_EQ(row.body, "{}");
  for (int field = 0; field < AiRecordRow::kFieldCount; ++field) {
    EXPECT_FALSE(row.field(field).toString().contains("ai.budget_exhausted"))
        << "the error code is not shown";
  }

  const fs::path folder =
      fs::temp_directory_path() / ("velk-ai-history-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto url = [](const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
  };
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    return saved.str();
  };
  // Export opens the dialog; a failed write says so.
  EXPECT_FALSE(history.choosingFile());
  history.exportRecords();
  EXPECT_TRUE(history.choosingFile());
  history.saveTo(url(folder / "none" / "velk-ai-history.json"));
  EXPECT_FALSE(history.choosingFile());
  EXPECT_EQ(history.exportError(),
            QString::fromStdString("无法保存文件，请重试。\n文件夹“" + (folder / "none").string() +
                                   "”不存在。"));
  {
    // After a change of language and the redraw it brings, the message is in the new one.
    ScopedLanguage english(UILanguage::kEnglish);
    controller.announce();
    EXPECT_EQ(history.exportError(),
              QString::fromStdString("Unable to save the file. Please try again.\nThe folder “" +
                                     (folder / "none").string() + "” does not exist."));
  }
  // The next export clears the message first; a cancelled dialog then writes and says nothing.
  history.exportRecords();
  EXPECT_EQ(history.exportError(), "");
  history.cancelSave();
  EXPECT_FALSE(history.choosingFile());
  EXPECT_EQ(history.exportError(), "");
  EXPECT_EQ(history.savedText(), "");
  EXPECT_TRUE(fs::is_empty(folder));
  // A file already there is replaced only once the user agrees.
  const fs::path chosen = folder / "velk-ai-history.json";
  std::ofstream(chosen) << "keep me";
  history.exportRecords();
  history.saveTo(url(chosen));
  EXPECT_EQ(history.replaceText(), QString::fromUtf8("“velk-ai-history.json”已存在。要替换它吗？"));
  history.cancelSave();
  EXPECT_EQ(read(chosen), "keep me");
  EXPECT_EQ(history.replaceText(), "");
  history.exportRecords();
  history.saveTo(url(chosen));
  history.replace();
  EXPECT_EQ(read(chosen), *ai::aiHistoryExport(ai.status_.auditRecords));
  EXPECT_EQ(history.exportError(), "");
  EXPECT_EQ(history.savedText(), QString::fromStdString("已保存到 " + chosen.string()));
  {
    ScopedLanguage english(UILanguage::kEnglish);
    controller.announce();
    EXPECT_EQ(history.savedText(), QString::fromStdString("Saved to " + chosen.string()));
  }
  // A new file is written at once, and said in English too.
  {
    ScopedLanguage english(UILanguage::kEnglish);
    history.exportRecords();
    history.saveTo(url(folder / "second.json"));
    EXPECT_EQ(read(folder / "second.json"), *ai::aiHistoryExport(ai.status_.auditRecords));
    EXPECT_EQ(history.savedText(),
              QString::fromStdString("Saved to " + (folder / "second.json").string()));
  }
  fs::remove_all(folder);

  history.clearRecords();
  EXPECT_EQ(ai.clears, 1);
  ai.status_.auditRecords.clear();
  ai.publish();
  EXPECT_EQ(history.records().count(), 0);
}

}  // namespace
}  // namespace velk::app::screens
