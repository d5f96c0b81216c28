#pragma once

// The coordinator as the AI views reach it. The coordinator keeps the core's messages; this
// keeps their model values, made once per published change, and turns what the views hand
// back (a configuration, a purpose, a prepared request) into messages again.

#include <functional>
#include <optional>
#include <string>

#include "app/ai/ai_coordinator.h"
#include "app/ai/ai_views_backend.h"

namespace velk::app::ai {

class AiViewsSide final : public AiViewsBackend {
 public:
  // `coordinator` must outlive this; it takes the coordinator's change callback.
  explicit AiViewsSide(AiCoordinator& coordinator);
  ~AiViewsSide() override;
  AiViewsSide(const AiViewsSide&) = delete;
  AiViewsSide& operator=(const AiViewsSide&) = delete;

  const AiStatus& status() const override { return status_; }
  bool statusKnown() const override { return ai_.statusKnown(); }
  std::optional<std::string> error() const override { return ai_.error(); }
  AiErrorSource errorSource() const override { return ai_.errorSource(); }
  AiErrorScope errorScope() const override { return ai_.errorScope(); }
  bool running() const override { return !ai_.runningIDs().empty(); }
  std::optional<std::string> testedEndpoint() const override { return ai_.testedEndpoint(); }
  bool configuring() const override { return ai_.configuring(); }
  bool retiring() const override { return ai_.retiringDefaultService(); }
  std::optional<std::string> retirementMessage() const override { return ai_.retirementMessage(); }
  void setOnChange(std::function<void()> onChange) override { onChange_ = std::move(onChange); }

  void refresh(std::function<void()> done) override { ai_.refresh(std::move(done)); }
  void configure(const AiConfiguration& configuration, std::optional<std::string> key,
                 std::function<void(bool)> done) override;
  void prepare(AiPurpose purpose, std::optional<std::string> findingID,
               std::function<void(AiPreparation)> done) override;
  void send(const AiPreparedRequest& request) override;
  void cancel(const std::string& requestID) override { ai_.cancel(requestID); }
  void clearHistory() override { ai_.clearHistory(); }
  void sendFeedback(const std::string& assessmentID, const std::string& value) override {
    ai_.sendFeedback(assessmentID, value);
  }
  void exportSample(const std::string& assessmentID,
                    std::function<void(std::optional<std::string>)> done) override {
    ai_.exportSample(assessmentID, std::move(done));
  }
  // Switches AI off in the core after stopping all AI work and asks the maker's service to
  // retire this installation's registration; the outcome comes back as its message.
  void retire(std::function<void()> done) override;
  void storedKey(const std::string& endpoint, std::function<void(AiStoredKey)> done) override;

 private:
  void changed();

  AiCoordinator& ai_;
  AiStatus status_;
  std::function<void()> onChange_;
};

}  // namespace velk::app::ai
