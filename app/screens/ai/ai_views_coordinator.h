/*
 * Adapts the AI coordinator to the backend interface the views call: state reads and operations
 * are forwarded to it, and its change notice comes back through one stored callback. The adapter
 * keeps no AI state of its own, only the coordinator reference and that callback. Two operations
 * reshape their answer: prepare folds two coordinator callbacks into one result, and retire drops
 * the success flag.
 */
#pragma once

// The AI views over the application's AI coordinator.

#include <memory>

#include "app/ai/ai_coordinator.h"
#include "app/screens/ai/ai_views.h"

namespace velk::app::screens {

class AiCoordinatorViews final : public AiViewsBackend {
 public:
  // `coordinator` must outlive this; it takes the coordinator's change callback.
  explicit AiCoordinatorViews(ai::AiCoordinator& coordinator) : ai_(coordinator) {}
  // The callback set by setOnChange captures this, so it must be gone before the object is.
  ~AiCoordinatorViews() override { ai_.setOnChange({}); }
  AiCoordinatorViews(const AiCoordinatorViews&) = delete;
  AiCoordinatorViews& operator=(const AiCoordinatorViews&) = delete;

  const velk::v1::AiStatus& status() const override { return ai_.status(); }
  bool statusKnown() const override { return ai_.statusKnown(); }
  std::optional<std::string> error() const override { return ai_.error(); }
  bool running() const override { return !ai_.runningIDs().empty(); }
  std::optional<std::string> testedEndpoint() const override { return ai_.testedEndpoint(); }
  bool configuring() const override { return ai_.configuring(); }
  bool retiring() const override { return ai_.retiringDefaultService(); }
  std::optional<std::string> retirementMessage() const override { return ai_.retirementMessage(); }
  void setOnChange(std::function<void()> onChange) override;

  void refresh(std::function<void()> done) override { ai_.refresh(std::move(done)); }
  void configure(const velk::v1::AiConfiguration& configuration, std::optional<std::string> key,
                 std::function<void(bool)> done) override {
    ai_.configure(configuration, std::move(key), std::move(done));
  }
  void prepare(velk::v1::AiPurpose purpose, std::optional<std::string> findingID,
               std::function<void(AiPreparation)> done) override {
    // Both callbacks below share this slot: the second fills it with the id of an assessment, the
    // first reads it on completion. A prepared request wins, else a filled slot gives a stored
    // result, else the result is empty.
    auto stored = std::make_shared<std::optional<std::string>>();
    ai_.prepare(
        purpose, findingID, true,
        [stored, done = std::move(done)](std::optional<velk::v1::AiPreparedRequest> prepared) {
          if (prepared || !*stored) return done(AiPreparation(std::move(prepared)));
          done(AiPreparation::stored(**stored));
        },
        [stored](const velk::v1::AiAssessment& answer) { *stored = answer.id(); });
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
  // Switches AI off in the core after stopping all AI work and asks the maker's service to
  // retire this installation's registration; the outcome comes back as its message.
  void retire(std::function<void()> done) override {
    ai_.retireDefaultService([done = std::move(done)](bool) {
      // Callers may pass an empty function, and calling one would throw.
      if (done) done();
    });
  }

 private:
  // The controller's destructor sets an empty callback while the coordinator's hook stays
  // installed, so later changes can find none.
  void changed() {
    if (onChange_) onChange_();
  }

  ai::AiCoordinator& ai_;
  std::function<void()> onChange_;
};

}  // namespace velk::app::screens
