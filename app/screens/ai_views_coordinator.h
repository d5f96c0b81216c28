#pragma once

// The AI views over the application's AI coordinator.

#include "app/ai/ai_coordinator.h"
#include "app/screens/ai_views.h"

namespace velk::app::screens {

class AiCoordinatorViews final : public AiViewsBackend {
 public:
  // `coordinator` must outlive this; it takes the coordinator's change callback.
  explicit AiCoordinatorViews(ai::AiCoordinator& coordinator) : ai_(coordinator) {}
  ~AiCoordinatorViews() override { ai_.setOnChange({}); }
  AiCoordinatorViews(const AiCoordinatorViews&) = delete;
  AiCoordinatorViews& operator=(const AiCoordinatorViews&) = delete;

  const velk::v1::AiStatus& status() const override { return ai_.status(); }
  std::optional<std::string> error() const override { return ai_.error(); }
  bool running() const override { return !ai_.runningIDs().empty(); }
  std::optional<std::string> testedEndpoint() const override { return ai_.testedEndpoint(); }
  bool configuring() const override { return configuring_ || ai_.configuring(); }
  bool retiring() const override { return retiring_; }
  std::optional<std::string> retirementMessage() const override { return retirementMessage_; }
  void setOnChange(std::function<void()> onChange) override;

  void refresh(std::function<void()> done) override { ai_.refresh(std::move(done)); }
  void configure(const velk::v1::AiConfiguration& configuration, std::optional<std::string> key,
                 std::function<void(bool)> done) override;
  void prepare(velk::v1::AiPurpose purpose, std::optional<std::string> findingID,
               std::function<void(std::optional<velk::v1::AiPreparedRequest>)> done) override {
    ai_.prepare(purpose, findingID, true, std::move(done));
  }
  void send(const velk::v1::AiPreparedRequest& request) override { ai_.send(request); }
  void cancel(const std::string& requestID) override { ai_.cancel(requestID); }
  void clearHistory() override { ai_.clearHistory(); }
  void sendFeedback(const std::string& assessmentID, const std::string& value) override {
    ai_.sendFeedback(assessmentID, value);
  }
  void exportSample(const std::string& assessmentID,
                    std::function<void(std::optional<std::string>)> done) override {
    ai_.exportSample(assessmentID, std::move(done));
  }
  // Switches AI off in the core after stopping all AI work. This build keeps no signing
  // identity for the maker's service, so no deletion can be signed: the outcome says so and
  // nothing is sent.
  void retire(std::function<void()> done) override;

 private:
  void changed() {
    if (onChange_) onChange_();
  }

  ai::AiCoordinator& ai_;
  std::function<void()> onChange_;
  bool configuring_ = false;
  bool retiring_ = false;
  std::optional<std::string> retirementMessage_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace velk::app::screens
