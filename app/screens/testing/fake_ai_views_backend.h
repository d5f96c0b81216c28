#pragma once

// An AI coordinator of the views' tests: it records every operation the views ask for, holds
// the callbacks until the test answers them, and publishes the state the test sets.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/localization.h"
#include "app/screens/ai/ai_views.h"

namespace velk::app::screens::testing {

class FakeAi : public AiViewsBackend {
 public:
  const AiStatus& status() const override { return status_; }
  bool statusKnown() const override { return statusKnown_; }
  // Like the coordinator, the texts it publishes are table keys put into words when read.
  std::optional<std::string> error() const override {
    return error_ ? std::optional(localize(*error_)) : std::nullopt;
  }
  ai::AiErrorSource errorSource() const override { return errorSource_; }
  // As the coordinator scopes it, unless a test sets one: a configuration's and the key
  // store's errors belong to the settings, a request's to the action that prepared it last.
  ai::AiErrorScope errorScope() const override {
    if (errorScope_) return *errorScope_;
    if (errorSource_ != ai::AiErrorSource::request || prepared.empty()) {
      return {ai::AiErrorScope::Action::settings, {}};
    }
    const auto& [purpose, findingID] = prepared.back();
    if (purpose == AiPurpose::explanation) {
      return {ai::AiErrorScope::Action::explanation, findingID.value_or("")};
    }
    return {ai::AiErrorScope::Action::settings, {}};
  }
  bool running() const override { return running_; }
  std::optional<std::string> testedEndpoint() const override { return tested_; }
  bool configuring() const override { return configuring_; }
  bool retiring() const override { return retiring_; }
  std::optional<std::string> retirementMessage() const override {
    return retirementMessage_ ? std::optional(localize(*retirementMessage_)) : std::nullopt;
  }
  void setOnChange(std::function<void()> onChange) override { onChange_ = std::move(onChange); }

  void refresh(std::function<void()> done) override {
    ++refreshes;
    if (done) done();
  }
  void configure(const AiConfiguration& configuration, std::optional<std::string> key,
                 std::function<void(bool)> done) override {
    // As the coordinator does: a configuration under way clears the last connection test.
    tested_.reset();
    configured.push_back({configuration, key});
    configureDone = std::move(done);
  }
  void prepare(AiPurpose purpose, std::optional<std::string> findingID,
               std::function<void(AiPreparation)> done) override {
    prepared.push_back({purpose, findingID});
    prepareDone = std::move(done);
  }
  void send(const AiPreparedRequest& request) override { sent.push_back(request); }
  void cancel(const std::string& requestID) override { cancelled.push_back(requestID); }
  void clearHistory() override { ++clears; }
  void sendFeedback(const std::string& id, const std::string& value) override {
    feedback.push_back({id, value});
  }
  void exportSample(const std::string&,
                    std::function<void(std::optional<std::string>)> done) override {
    done(sample);
  }
  void storedKey(const std::string& endpoint, std::function<void(ai::AiStoredKey)> done) override {
    keyAsked.push_back(endpoint);
    if (holdKeyAnswers) {
      heldKeyAnswers.push_back(std::move(done));
      return;
    }
    done(storedKey_);
  }
  void retire(std::function<void()> done) override {
    ++retirements;
    retireDone = std::move(done);
  }

  // Publishes a new state, as the coordinator does after each change.
  void publish() {
    if (onChange_) onChange_();
  }

  AiStatus status_;
  bool statusKnown_ = true;
  std::optional<std::string> error_;
  ai::AiErrorSource errorSource_ = ai::AiErrorSource::request;
  std::optional<ai::AiErrorScope> errorScope_;
  // What the key store says of the stored endpoint's key, and the endpoints asked about.
  ai::AiStoredKey storedKey_ = ai::AiStoredKey::unknown;
  std::vector<std::string> keyAsked;
  // While held, the key store's answers wait here, in the order asked, for a test to give them.
  bool holdKeyAnswers = false;
  std::vector<std::function<void(ai::AiStoredKey)>> heldKeyAnswers;
  bool running_ = false;
  std::optional<std::string> tested_;
  bool configuring_ = false;
  bool retiring_ = false;
  std::optional<std::string> retirementMessage_;
  std::optional<std::string> sample;

  int refreshes = 0;
  int clears = 0;
  int retirements = 0;
  std::vector<std::pair<AiConfiguration, std::optional<std::string>>> configured;
  std::function<void(bool)> configureDone;
  std::vector<std::pair<AiPurpose, std::optional<std::string>>> prepared;
  std::function<void(AiPreparation)> prepareDone;
  std::vector<AiPreparedRequest> sent;
  std::vector<std::string> cancelled;
  std::vector<std::pair<std::string, std::string>> feedback;
  std::function<void()> retireDone;

 private:
  std::function<void()> onChange_;
};

}  // namespace velk::app::screens::testing
