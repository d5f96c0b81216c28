// The retirement of the maker-service registration: AI switched off in the core, then the
// deletion request to the maker's service, signed with the device key already stored.

#include "app/ai/ai_coordinator.h"

namespace velk::app::ai {

// Switches AI off in the core first and asks the maker's service for the deletion only once the
// reply shows it off. The core exchange comes back through query, the blocking retire call runs on
// the default service queue, and its outcome is posted to main_, where coordinator state changes.
// Each path that finds the coordinator alive finishes in end, which lowers the flags and calls
// done once. The generation taken at the start decides whether a late result may still publish a
// text.
void AiCoordinator::retireDefaultService(std::function<void(bool)> done) {
  if (!done) done = [](bool) {};
  if (configuring_) return done(false);
  const uint64_t generation = cancelAllRequests();
  configuring_ = true;
  retiringDefaultService_ = true;
  retirementMessage_.reset();
  error_.reset();
  changed();

  // end is copied into failed and into each callback, so the copies share a single done.
  auto shared = std::make_shared<std::function<void(bool)>>(std::move(done));
  // Both flags end cleared whatever happens; the task is let go only by its own generation.
  const auto end = [generation, shared](AiCoordinator& me, bool confirmed) {
    me.configuring_ = false;
    me.retiringDefaultService_ = false;
    if (generation == me.configurationGeneration_) me.retirementTask_.reset();
    // The flags are down before observers and done run, so a done that starts another retirement
    // is not refused by configuring_.
    me.changed();
    (*shared)(confirmed);
  };
  // An overtaken run publishes no text but still reports false through end.
  const auto failed = [end](AiCoordinator& me, bool identity, bool stillCurrent) {
    if (stillCurrent) {
      me.retirementMessage_ = AiShownText{
          identity ? "本机缺少可用的 Velk 签名身份，无法申请删除。服务器删除尚未确认；如曾注册，"
                     "请恢复原身份或联系 Velk 运营方。重复重试不会创建身份。AI 已关闭。"
                   : "未能确认服务器删除，不能视为已删除。AI 联网已暂停；请恢复网络和本机服务后"
                     "重试。不会自动创建新身份。",
          {}};
    }
    end(me, false);
  };

  velk::v1::AiCommand command;
  velk::v1::AiConfiguration* off = command.mutable_configure();
  // The known configuration is copied so that only enabled changes; without one the command
  // carries enabled=false alone.
  if (status_.has_configuration()) *off = status_.configuration();
  off->set_enabled(false);
  query(
      std::move(command), generation,
      [self = lifetime_.ref(), generation, end, failed](QueryResult result) {
        AiCoordinator* me = self.get();
        if (!me) return;
        if (const auto* failure = std::get_if<AiFailure>(&result)) {
          return failed(*me, false, me->current(*failure, generation));
        }
        const velk::v1::AiStatus& status = std::get<velk::v1::AiReply>(result).status();
        // A reply without a configuration counts as off; one with enabled=true stops the run
        // before any deletion is sent.
        const bool disabled = !status.has_configuration() || !status.configuration().enabled();
        const AiCoordinatorEnvironment& environment = me->environment_;
        if (!disabled || !status.has_installation_id() || status.has_installation_id_error_code() ||
            !environment.clientVersion || !environment.makeDefaultService) {
          return failed(*me, false, generation == me->configurationGeneration_);
        }
        auto metadata =
            AiInstallationMetadata::make(status.installation_id(), *environment.clientVersion);
        if (!std::holds_alternative<AiInstallationMetadata>(metadata)) {
          return failed(*me, false, generation == me->configurationGeneration_);
        }
        // A client of its own: it does not become the pump's, and it enrols nothing.
        std::shared_ptr<AiDefaultServiceSending> service =
            environment.makeDefaultService(std::get<AiInstallationMetadata>(metadata));
        auto task = std::make_shared<std::stop_source>();
        me->retirementTask_ = task;
        // The worker never resolves self; the coordinator is looked up again on main_, because it
        // may be gone by then.
        me->defaultServiceQueue().post([self, generation, service, task, end, failed,
                                        &main = me->main_] {
          // A null service becomes an ordinary error, which ends in the unconfirmed text.
          AiServiceOutcome outcome = service ? service->retire(task->get_token())
                                             : AiServiceOutcome(AiDefaultServiceError{});
          main.post([self, generation, task, end, failed, outcome = std::move(outcome)] {
            AiCoordinator* me = self.get();
            if (!me) return;
            const bool stillCurrent =
                generation == me->configurationGeneration_ && !task->stop_requested();
            // An empty outcome means no error, so the deletion is confirmed.
            if (!outcome) {
              if (stillCurrent) {
                me->retirementMessage_ = AiShownText{
                    "服务器已确认撤销此安装，清除所属访问、风险、结果及未完成任务的内容。"
                    "撤销标记仍会保留；服务商副本和备份不保证立即删除。",
                    {}};
              }
              // A confirmed deletion overtaken by a reset still reports false.
              return end(*me, stillCurrent);
            }
            // Only these two kinds select the missing-identity text; a keychain failure, for
            // example, gets the unconfirmed one.
            const auto* identity = std::get_if<AiDeviceAuthenticationError>(&*outcome);
            failed(*me,
                   identity &&
                       (identity->kind == AiDeviceAuthenticationError::Kind::identityUnavailable ||
                        identity->kind == AiDeviceAuthenticationError::Kind::invalidIdentity),
                   stillCurrent);
          });
        });
      });
}

}  // namespace velk::app::ai
