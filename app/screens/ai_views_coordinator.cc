/*
 * Forwards the AI views' calls to the application's AI coordinator and adds retirement, which
 * cancels running requests and then saves the stored configuration with AI off. While that save is
 * pending, configuring_ makes configure() and another retire() answer at once without reaching the
 * coordinator. Views hear of each step through changed(), which the coordinator's own change
 * callback also runs.
 */
#include "app/screens/ai_views_coordinator.h"

#include "app/model/localization.h"

namespace velk::app::screens {

void AiCoordinatorViews::setOnChange(std::function<void()> onChange) {
  onChange_ = std::move(onChange);
  ai_.setOnChange([this] { changed(); });
}

void AiCoordinatorViews::configure(const velk::v1::AiConfiguration& configuration,
                                   std::optional<std::string> key, std::function<void(bool)> done) {
  // A retirement holds the configuration as the coordinator's own saving does.
  if (configuring_) {
    if (done) done(false);
    return;
  }
  ai_.configure(configuration, std::move(key), std::move(done));
}

void AiCoordinatorViews::retire(std::function<void()> done) {
  if (configuring()) {
    if (done) done();
    return;
  }
  ai_.cancelAllRequests();
  configuring_ = true;
  retiring_ = true;
  retirementMessage_.reset();
  ai_.setError(std::nullopt);
  // Starts from the stored settings, so only the enabled flag differs in what is saved.
  velk::v1::AiConfiguration off = storedAiConfiguration(ai_.status());
  off.set_enabled(false);
  changed();
  std::weak_ptr<int> alive = alive_;
  ai_.configure(off, std::nullopt, [this, alive, done = std::move(done)](bool ok) {
    // If this object is gone, done is not called either.
    if (alive.expired()) return;
    configuring_ = false;
    retiring_ = false;
    {
      retirementMessage_ = localize(
          ok ? "本机缺少可用的 Velk "
               "签名身份，无法申请删除。服务器删除尚未确认；如曾注册，请恢复原身"
               "份或联系 Velk 运营方。重复重试不会创建身份。AI 已关闭。"
             : "未能确认服务器删除，不能视为已删除。AI 联网已暂停；请恢复网络和本机服务后重试。不"
               "会自动创建新身份。");
    }
    // A retirement reports through its own message only.
    ai_.setError(std::nullopt);
    changed();
    if (done) done();
  });
}

}  // namespace velk::app::screens
