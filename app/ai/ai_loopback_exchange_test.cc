// The AI layer as the application wires it, end to end: the real core library, the API key in
// gnome-keyring on a private D-Bus session, and a chat-completions service of the test's own on
// the loopback address. A finding becomes a stored assessment that the core's status shows.

#include <elf.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/ai/ai_layer.h"
#include "app/ai/testing/private_secret_service.h"
#include "app/client/velk_core_client.h"
#include "app/model/test_language.h"
#include "platform/exec/manual_executor.h"
#include "velk/v1/observation.pb.h"

namespace velk::app::ai {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// An answer the core's checks accept: one finished assistant message whose content is the
// assessment document.
std::string acceptedAnswer() {
  const std::string content = R"({\"verdict\":\"benign\",\"confidence\":0.25,)"
                              R"(\"benign_explanations\":[\"a local test connection\"],)"
                              R"(\"concerns\":[],\"verification_steps\":[]})";
  return R"({"id":"x","choices":[{"index":0,"finish_reason":"stop",)"
         R"("message":{"role":"assistant","content":")" +
         content + R"(","refusal":null}}]})";
}

// The user's own chat-completions service, on the loopback address.
class LoopbackChatService {
 public:
  LoopbackChatService() {
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req,
                                                httplib::Response& res) {
      std::unique_lock lock(mutex_);
      requests_.push_back(req);
      arrived_.notify_all();
      const std::string mode = mode_;
      if (mode == "stall") {
        // Holds the answer back until the test lets it go.
        arrived_.wait(lock, [this] { return released_; });
        res.set_content(acceptedAnswer(), "application/json");
      } else if (mode == "redirect") {
        res.status = 307;
        res.set_header("Location", url() + "/elsewhere");
      } else if (mode == "oversized") {
        res.set_content(std::string(kAiMaxAnswerBytes + 1, 'a'), "application/json");
      } else if (mode == "oversized-chunked") {
        res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
          const std::string chunk(kAiMaxAnswerBytes + 1, 'a');
          sink.write(chunk.data(), chunk.size());
          sink.done();
          return true;
        });
      } else {
        res.set_content(acceptedAnswer(), "application/json");
      }
    });
    server_.Post("/elsewhere", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      redirected_ = true;
      res.set_content(acceptedAnswer(), "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackChatService() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void setMode(std::string mode) {
    std::lock_guard lock(mutex_);
    mode_ = std::move(mode);
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    arrived_.notify_all();
  }
  bool waitForRequests(size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return requests_.size() >= count; });
  }
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool redirected() {
    std::lock_guard lock(mutex_);
    return redirected_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<httplib::Request> requests_;
  std::string mode_ = "answer";
  bool released_ = false;
  bool redirected_ = false;
};

class AiLoopbackExchangeTest : public testing::PrivateSecretServiceTest<true> {
 protected:
  void SetUp() override {
    PrivateSecretServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string pattern = (fs::temp_directory_path() / "velk-ai-loop-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    VelkCoreClient::Options options;
    options.mainExecutor = &main_;
    options.coreQueue = &coreQueue_;
    options.dataHome = [this] { return std::optional<fs::path>(home_); };
    options.coreLibrary = VELK_CORE_LIBRARY;
    Result<std::unique_ptr<VelkCoreClient>> made = VelkCoreClient::create(options);
    ASSERT_TRUE(made.ok()) << coreErrorCode(made.error()) << " " << coreErrorDetail(made.error());
    client_ = std::move(made).value();
    settings_ = std::make_unique<platform::Settings>(home_ / "settings.json");
  }
  void TearDown() override {
    layer_.reset();
    client_.reset();
    pumpOnce();
    if (!home_.empty()) fs::remove_all(home_);
  }

  void startLayer(AiTransportTimeouts timeouts = {}) {
    layer_ = AiLayer::create(client_.get(), main_, *settings_, timeouts);
    pumpUntil([] { return false; }, milliseconds(50));
  }
  AiCoordinator& ai() { return layer_->coordinator(); }

  size_t pumpOnce() { return coreQueue_.run_until_idle() + main_.run_until_idle(); }
  // Pumps the main and core executors (the transport has its own thread) until `done` holds
  // or `limit` has passed.
  bool pumpUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(15000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (pumpOnce() == 0) std::this_thread::sleep_for(milliseconds(1));
    }
    pumpOnce();
    return true;
  }

  // A connection of an unsigned program, as the collector reports it; the core turns it into
  // a finding.
  std::string ingestFinding() {
    std::optional<CoreSnapshotProjection> seen = ingestConnection(false);
    if (!seen || seen->findings.empty()) {
      ADD_FAILURE() << "the connection raised no finding";
      return {};
    }
    return seen->findings.front().id;
  }

  // A connection to a place the program never went before; `trusted` makes it one no rule
  // minds. Gives the snapshot that shows its findings evaluated.
  std::optional<CoreSnapshotProjection> ingestConnection(bool trusted) {
    velk::v1::ObservationEnvelope e;
    e.set_schema_version(1);
    e.set_observation_id("6f1c2d3e-4a5b-4c6d-8e7f-0011223344ab");
    e.set_wall_time_unix_ms(clock_.wall_unix_ms());
    e.set_platform(velk::v1::PLATFORM_MACOS);
    e.set_collector_version("1.4.0");
    velk::v1::CollectorCapabilities* c = e.mutable_capabilities();
    c->set_network_metadata(true);
    c->set_application_attribution(true);
    c->set_application_signature(true);
    c->set_executable_path(true);
    velk::v1::NetworkObservation* n = e.mutable_network();
    n->set_flow_id("6f1c2d3e-4a5b-4c6d-8e7f-0011223344aa");
    n->mutable_destination()->set_ip_address("93.184.216.34");
    n->mutable_destination()->set_port(443);
    n->set_transport_protocol(velk::v1::TRANSPORT_PROTOCOL_TCP);
    n->set_direction(velk::v1::FLOW_DIRECTION_OUTBOUND);
    n->set_event_kind(velk::v1::FLOW_EVENT_KIND_OPENED);
    n->set_bytes_sent(100);
    n->set_counter_semantics(velk::v1::COUNTER_SEMANTICS_CUMULATIVE);
    n->set_application_quality(velk::v1::EVIDENCE_QUALITY_EXACT);
    n->set_hostname_quality(velk::v1::EVIDENCE_QUALITY_EXACT);
    velk::v1::ApplicationIdentity* app = n->mutable_application();
    app->set_executable_path("/opt/tool/bin/tool");
    app->set_process_instance_id("instance-tool");
    app->set_signing_status(trusted ? velk::v1::SIGNING_STATUS_TRUSTED
                                    : velk::v1::SIGNING_STATUS_UNSIGNED);
    std::optional<Result<CoreSnapshotProjection>> seen;
    client_->ingestObservation(e.SerializeAsString(), [&](Result<CoreSnapshotProjection> r) {
      seen.emplace(std::move(r));
    });
    pumpOnce();
    coreQueue_.advance(std::chrono::seconds(1));
    pumpOnce();
    // The core evaluates its rules at most once a second of its own (real) time.
    for (int i = 0; i < 30 && seen && seen->ok() && seen->value().findings.empty() && !trusted;
         ++i) {
      std::this_thread::sleep_for(milliseconds(100));
      seen.reset();
      client_->loadSnapshot([&](Result<CoreSnapshotProjection> r) { seen.emplace(std::move(r)); });
      pumpOnce();
    }
    if (!seen || !seen->ok()) {
      ADD_FAILURE() << "the connection was not taken: "
                    << (seen ? coreErrorCode(seen->error()) + " " + coreErrorDetail(seen->error())
                             : std::string("no snapshot"));
      return std::nullopt;
    }
    return std::move(*seen).value();
  }

  // Saves the user's own service at the loopback address, with `key` when given.
  void configure(const std::optional<std::string>& key, bool dailyLeads = false) {
    velk::v1::AiConfiguration configuration;
    configuration.set_enabled(true);
    configuration.set_provider(velk::v1::AI_PROVIDER_BYOS);
    configuration.set_endpoint(service_.url() + "/v1");
    configuration.set_model_id("loopback-model");
    configuration.set_daily_case_limit(20);
    configuration.set_daily_leads_enabled(dailyLeads);
    std::optional<bool> tookEffect;
    ai().configure(configuration, key, [&](bool ok) { tookEffect = ok; });
    ASSERT_TRUE(pumpUntil([&] { return tookEffect.has_value(); }));
    ASSERT_EQ(tookEffect, true) << ai().error().value_or("");
  }

  std::optional<velk::v1::AiPreparedRequest> prepare(velk::v1::AiPurpose purpose,
                                                     std::optional<std::string> finding) {
    std::optional<std::optional<velk::v1::AiPreparedRequest>> prepared;
    ai().prepare(purpose, finding, true, [&](auto p) { prepared.emplace(std::move(p)); });
    EXPECT_TRUE(pumpUntil([&] { return prepared.has_value(); }));
    return prepared ? *prepared : std::nullopt;
  }

  // What the core's status says of the request's send: its audit record's status.
  std::string auditStatus(const std::string& requestID) {
    ai().refresh();
    pumpUntil([&] { return !ai().coreBusy(); });
    for (const auto& record : ai().status().audit_records()) {
      if (record.request_id() == requestID) return record.status();
    }
    return "";
  }

  ScopedLanguage chinese_{UILanguage::kSimplifiedChinese};
  // The core reads the real time; the client's window must agree with it.
  platform::FakeClock clock_{platform::SystemClock::instance().wall_unix_ms()};
  platform::ManualExecutor main_{clock_};
  platform::ManualExecutor coreQueue_{clock_};
  fs::path home_;
  LoopbackChatService service_;
  std::unique_ptr<VelkCoreClient> client_;
  std::unique_ptr<platform::Settings> settings_;
  std::unique_ptr<AiLayer> layer_;
};

TEST_F(AiLoopbackExchangeTest, AFindingBecomesAStoredAssessmentTheStatusShows) {
  const std::string finding = ingestFinding();
  ASSERT_FALSE(finding.empty());
  startLayer();
  EXPECT_FALSE(ai().configured());
  configure(std::string("sk-loopback-7d2e91"));
  EXPECT_TRUE(ai().configured());
  EXPECT_EQ(ai().statusText(), "configured");

  const auto prepared = prepare(velk::v1::AI_PURPOSE_EXPLANATION, finding);
  ASSERT_TRUE(prepared.has_value()) << ai().error().value_or("");
  EXPECT_EQ(prepared->endpoint(), service_.url() + "/v1/chat/completions");
  std::shared_ptr<AiSendTask> task = ai().send(*prepared);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return task->value().has_value(); }));
  EXPECT_EQ(task->value(), true) << ai().error().value_or("");

  // The service received exactly the bytes the core prepared.
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, prepared->body());
  EXPECT_EQ(requests[0].get_header_value("Authorization"), "Bearer sk-loopback-7d2e91");

  const auto& assessments = ai().status().assessments();
  const auto stored = std::find_if(
      assessments.begin(), assessments.end(),
      [&](const velk::v1::AiAssessment& a) { return a.id() == prepared->request_id(); });
  ASSERT_NE(stored, assessments.end()) << "the status shows no assessment for the request";
  EXPECT_EQ(stored->finding_id(), finding);
  EXPECT_EQ(stored->verdict(), "benign");
  EXPECT_TRUE(ai().runningIDs().empty());
  EXPECT_FALSE(ai().error().has_value());

  // The application starts again on the same data: AI is reported configured at once after the
  // start-up refresh, and the assessment is still there.
  layer_.reset();
  startLayer();
  ASSERT_TRUE(pumpUntil([&] { return ai().configured(); }));
  EXPECT_GE(ai().status().assessments_size(), 1);
}

TEST_F(AiLoopbackExchangeTest, TheAuthorizationHeaderGoesExactlyWhenAKeyIsStored) {
  startLayer();
  struct Case {
    std::optional<std::string> key;  // what the settings save: a key, "" to remove it, or none
    std::string header;              // the header the service then sees, "" for none
  } cases[] = {
      {std::string("sk-first-51ac"), "Bearer sk-first-51ac"},
      {std::nullopt, "Bearer sk-first-51ac"},  // no key given leaves the stored one
      {std::string(""), ""},
      {std::nullopt, ""},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.value_or("(none)"));
    configure(c.key);
    const auto prepared = prepare(velk::v1::AI_PURPOSE_CONNECTION_TEST, std::nullopt);
    ASSERT_TRUE(prepared.has_value()) << ai().error().value_or("");
    std::shared_ptr<AiSendTask> task = ai().send(*prepared);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return task->value().has_value(); }));
    EXPECT_EQ(task->value(), true) << ai().error().value_or("");
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), ++sent);
    EXPECT_EQ(requests.back().has_header("Authorization"), !c.header.empty());
    EXPECT_EQ(requests.back().get_header_value("Authorization"), c.header);
    EXPECT_EQ(ai().testedEndpoint(), prepared->endpoint());
  }
}

TEST_F(AiLoopbackExchangeTest, ACancelDuringTheSendLeavesNoPendingRequest) {
  startLayer();
  configure(std::nullopt);
  service_.setMode("stall");
  const auto prepared = prepare(velk::v1::AI_PURPOSE_CONNECTION_TEST, std::nullopt);
  ASSERT_TRUE(prepared.has_value()) << ai().error().value_or("");
  std::shared_ptr<AiSendTask> task = ai().send(*prepared);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !service_.requests().empty(); }));
  EXPECT_EQ(auditStatus(prepared->request_id()), "sent");

  bool cancelled = false;
  ai().cancel(prepared->request_id(), [&] { cancelled = true; });
  ASSERT_TRUE(pumpUntil([&] { return cancelled && task->value().has_value(); }));
  EXPECT_EQ(task->value(), false);
  service_.release();
  EXPECT_EQ(auditStatus(prepared->request_id()), "cancelled");
  EXPECT_TRUE(ai().runningIDs().empty());
  EXPECT_FALSE(ai().error().has_value()) << "a cancel showed an error";
  for (const auto& assessment : ai().status().assessments()) {
    EXPECT_NE(assessment.id(), prepared->request_id()) << "the answer was ingested";
  }
}

TEST_F(AiLoopbackExchangeTest, AnAnswerTheTransportRefusesFailsTheRequestInTheCore) {
  startLayer(AiTransportTimeouts{milliseconds(400), milliseconds(5000)});
  configure(std::nullopt);
  // Each failure in words the user can act on: the redirect by its status, the stall as no
  // answer in time, an oversized answer by the generic text.
  const std::pair<std::string, std::string> modes[] = {
      {"redirect", "AI 请求失败：AI 服务返回了 HTTP 307。本机检测继续正常工作。"},
      {"oversized", "AI 请求失败。本机检测继续正常工作。"},
      {"oversized-chunked", "AI 请求失败。本机检测继续正常工作。"},
      {"stall", "AI 请求失败：AI 服务没有及时响应。本机检测继续正常工作。"},
  };
  for (const auto& [mode, shown] : modes) {
    SCOPED_TRACE(mode);
    service_.setMode(mode);
    ai().setError(std::nullopt);
    const auto prepared = prepare(velk::v1::AI_PURPOSE_CONNECTION_TEST, std::nullopt);
    ASSERT_TRUE(prepared.has_value()) << ai().error().value_or("");
    std::shared_ptr<AiSendTask> task = ai().send(*prepared);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return task->value().has_value() && !ai().coreBusy(); }));
    EXPECT_EQ(task->value(), false);
    EXPECT_EQ(ai().error(), shown);
    const std::string status = auditStatus(prepared->request_id());
    EXPECT_NE(status, "sent") << "the request is still pending in the core";
    EXPECT_NE(status, "");
  }
  EXPECT_FALSE(service_.redirected()) << "a redirect was followed";
}

TEST_F(AiLoopbackExchangeTest, DailyLeadsGoOutOnceAndTheDayIsKeptInTheSettings) {
  startLayer();
  configure(std::nullopt, /*dailyLeads=*/true);
  // Novelty is noted while AI is on: a connection made now is new.
  ASSERT_TRUE(ingestConnection(/*trusted=*/true).has_value());
  bool cycled = false;
  ai().runLeadsCycle([&] { cycled = true; });
  ASSERT_TRUE(pumpUntil([&] { return cycled; }));
  EXPECT_FALSE(ai().error().has_value()) << *ai().error();
  const auto leads = service_.requests();
  ASSERT_FALSE(leads.empty()) << "the new connection made no lead";
  const auto& assessments = ai().status().assessments();
  EXPECT_TRUE(std::any_of(assessments.begin(), assessments.end(),
                          [](const auto& a) { return a.purpose() == velk::v1::AI_PURPOSE_LEADS; }));
  const std::optional<int64_t> day = settings_->integer(kAiLeadsDaySettingKey);
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(*day, clock_.wall_unix_ms() / 86'400'000);

  // The application starts again the same day: its first cycle sends no second run.
  layer_.reset();
  startLayer();
  ASSERT_TRUE(pumpUntil([&] { return !ai().coreBusy(); }));
  cycled = false;
  ai().runLeadsCycle([&] { cycled = true; });
  ASSERT_TRUE(pumpUntil([&] { return cycled; }));
  EXPECT_EQ(service_.requests().size(), leads.size());
}

// The core library is loaded with dlopen, so any thread-local variable of its own lives in a
// block malloc'd per thread. The sanitizers' runtime of this toolchain (clang 14) takes such a
// block that starts 16 bytes into a page for an old glibc's header, reads the allocator's
// words before it as a range and crashes the leak check at exit scanning it ("Tracer caught
// signal 11"), after a test that passed. The library keeps none.
// (glibc's resolv.h, which the HTTP library brings in, renames p_type to one of its own.)
#ifdef p_type
#undef p_type
#endif
TEST(CoreLibraryTest, HoldsNoThreadLocalStorage) {
  std::ifstream file(VELK_CORE_LIBRARY, std::ios::binary);
  ASSERT_TRUE(file) << VELK_CORE_LIBRARY;
  Elf64_Ehdr header{};
  ASSERT_TRUE(file.read(reinterpret_cast<char*>(&header), sizeof header));
  ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
  ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
  ASSERT_EQ(header.e_phentsize, sizeof(Elf64_Phdr));
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(&segment), sizeof segment));
    EXPECT_NE(segment.p_type, static_cast<Elf64_Word>(PT_TLS))
        << "the core library holds thread-local storage of " << segment.p_memsz << " bytes";
  }
}

}  // namespace
}  // namespace velk::app::ai
