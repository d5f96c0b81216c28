#include "app/screens/ai/ai_views_settings_presenter.h"

#include <QStringList>
#include <algorithm>
#include <string>
#include <utility>

#include "app/ai/ai_coordinator.h"
#include "app/ai/ai_provider_presets.h"
#include "app/model/localization.h"
#include "app/screens/screen_variants.h"

namespace velk::app::screens {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
QString loc(std::string_view chinese) { return q(localize(chinese)); }

// The host of the maker's AI service, as the texts name it.
std::string makerServiceHost() {
  std::string_view origin = ai::kAiMakerServiceOrigin;
  constexpr std::string_view scheme = "https://";
  if (origin.substr(0, scheme.size()) == scheme) origin.remove_prefix(scheme.size());
  return std::string(origin);
}

// The section's and its sheets' fixed texts.
QVariantMap settingsTexts() {
  const std::string host = makerServiceHost();
  return {
      {"title", loc("AI 风险识别")},
      {"switch", loc("开启 AI 风险识别")},
      {"intro", loc("AI 帮你解释风险发现，并找出检测规则没有覆盖的可疑行为。默认关闭。")},
      {"retention",
       loc("为减少重复分析，本机会保留最多 30 天的已见应用与目标组合摘要及粗粒度日期，不上传这份"
           "记录。关闭 AI 或清除 AI 记录会删除它；分析请求、原值映射和结果仍最多保留 24 小时。")},
      {"service", loc("AI 服务")},
      {"velkSegment", loc("Velk AI 服务（推荐）")},
      {"ownSegment", loc("使用自己的 AI 服务")},
      {"serviceAddress", loc("服务地址")},
      {"makerOrigin", QString::fromLatin1(ai::kAiMakerServiceOrigin)},
      {"operatedBy", loc("运行方：Velk，托管在 Cloudflare。不需要 API Key。")},
      {"makerReceives",
       loc("使用 Velk 服务时，还会发送随机安装 UUID、客户端版本和签名公钥指纹，注册时发送公钥；服"
           "务端记录公网来源 IP、脱敏风险摘要和 AI 判断。UUID、版本与来源 IP "
           "不进入模型正文。访问和风险记录最多保留 24 小时。")},
      {"makerUnavailable", loc("Velk AI 服务暂不可用，可以选择自己的 AI 服务。")},
      {"provider", loc("服务提供商")},
      {"endpoint", loc("接口地址（Endpoint）")},
      {"endpointPlaceholder", loc("例如 https://api.example.com/v1")},
      {"model", loc("模型 ID")},
      {"key", QStringLiteral("API Key")},
      {"ownDirect", loc("请求直接发到你填写的服务，不经过 Velk 服务器。API Key "
                        "保存在钥匙串中；数据保留由该服务的条款决定。")},
      {"saveService", loc("保存服务设置")},
      {"test", loc("测试连接")},
      {"verified", loc("连接和 JSON 响应已验证")},
      {"dailyLeads", loc("每天分析新的可疑行为")},
      {"explainOnAsk",
       loc("风险发现的“AI 解释”只在你点击时发送。AI 推断不改变风险等级，也不会阻断程序。")},
      {"masks", loc("始终遮蔽（每行一项）")},
      {"saveAnalysis", loc("保存分析设置")},
      {"viewRecords", loc("查看发送记录")},
      {"offNote", loc("关闭时不自动上传 AI 分析数据；单独确认的服务器撤销与删除请求仍会联网。")},
      {"enrollment",
       loc("Velk 公钥登记保留至撤销；撤销后仍保留安装 UUID、密钥指纹和时间戳，直至运营方清理。关闭 "
           "AI 或清除本地记录不会删除服务器登记。模型服务商的数据和备份不保证立即删除。")},
      {"retire", loc("撤销 Velk 登记并删除服务器数据…")},
      // The consent sheet.
      {"consentTitle", loc("开启 AI 风险识别？")},
      {"consent",
       QStringList{
           loc("开启后，需要分析的风险记录会发送到远程 AI 服务。默认使用 Velk AI 服务（" + host +
               "），也可以选择自己的服务。"),
           loc("风险解释只在你点击时发送；每日线索会按设置的预算自动分析。"),
           loc("为减少重复分析，本机会保留最多 30 天的已见应用与目标组合摘要及粗粒度日期，不上传这"
               "份记录。关闭 AI 或清除 AI 记录会删除它；分析请求、原值映射和结果仍最多保留 24 "
               "小时。"),
           loc("会发送：程序签名、公共路径结构、连接目标、国家和 ASN、端口、数据量及时间间隔。"),
           loc("发送前替换成代号：用户名、私有文件和目录名、租户名、IP "
               "地址、公司域名和不常见的程序名。公共目录、已知敏感文件名、知名网站和应用名称会保"
               "留。"),
           loc("不会发送：网页和网络内容、文件正文、密码、Cookie、登录令牌和命令行参数。远程传输使"
               "用 HTTPS；本机回环模型可用 HTTP。代号映射只保存在本机。"),
           loc("代号可以减少个人信息暴露，但不等于匿名：服务仍能看到使用的知名应用和网站、发送时间"
               "、次数及设备 IP。随时可以关闭并清除本地记录。"),
           loc("使用 Velk 服务时，还会发送随机安装 UUID、客户端版本和签名公钥指纹，注册时发送公钥；"
               "服务端记录公网来源 IP、脱敏风险摘要和 AI 判断。UUID、版本与来源 IP "
               "不进入模型正文。访问和风险记录最多保留 24 小时。"),
           loc("Velk 公钥登记保留至撤销；撤销后仍保留安装 UUID、密钥指纹和时间戳，直至运营方清理。"
               "关闭 AI 或清除本地记录不会删除服务器登记。模型服务商的数据和备份不保证立即删除。"),
           loc("请求直接发到你填写的服务，不经过 Velk 服务器。API Key "
               "保存在钥匙串中；数据保留由该服务的条款决定。"),
       }},
      // The paragraph shown in the caption style.
      {"consentCaption", 6},
      {"cancel", loc("取消")},
      {"enable", loc("开启")},
      // The retirement sheet.
      {"retireTitle", loc("撤销 Velk 登记并删除服务器数据？")},
      {"retireParagraphs",
       QStringList{
           loc("先关闭 AI 并取消本机请求，再向 " + host +
               " 发送签名删除请求。即使 AI 已关闭也会为本次操作联网；不会注册新密钥或更换安装 "
               "UUID。"),
           loc("无论当前选择 Velk 还是自己的服务，此操作都会关闭 AI。若从未注册或本机签名身份丢失，"
               "无法签名删除；不要据此认为服务器记录已删除。"),
           loc("删除所属访问记录、脱敏风险摘要、AI 结果及未完成任务的内容；本地记录不受此操作影响。"
               "安装 UUID、密钥指纹和撤销时间仍会保留，防止重新注册；此安装将不能重新使用 Velk "
               "AI，除非运营方清理登记。"),
           loc("已发送给模型的请求不能撤回，服务商副本和备份不保证立即删除。只有收到服务器确认才显"
               "示成功；离线或鉴权失败时不能视为已删除，可以重试。"),
       }},
      {"retireConfirm", loc("撤销并删除")},
  };
}

std::vector<AiProviderRow> providerRows() {
  return {
      {QStringLiteral("openai"), QStringLiteral("OpenAI")},
      {QStringLiteral("ark"), loc("火山方舟")},
      {QStringLiteral("deepseek"), QStringLiteral("DeepSeek")},
      {QStringLiteral("ollama"), loc("本机模型（Ollama）")},
      {QStringLiteral("custom"), loc("其他 OpenAI 兼容服务")},
  };
}

}  // namespace

AiSettingsPresenter::AiSettingsPresenter(QObject* parent) : AiViewPresenter(parent) {
  texts_ = settingsTexts();
  providers_.setRows(providerRows());
}

void AiSettingsPresenter::controllerSet() {
  preview_.setController(controller());
  history_.setController(controller());
}

void AiSettingsPresenter::recompute() {
  using P = AiSettingsPresenter;
  AiViewsBackend& ai = controller()->backend();
  const AiStatus& status = ai.status();
  const AiConfiguration& stored = status.configuration;
  // Until the user edits it, the form shows the stored configuration, whenever the core's
  // status brings one: a view made before the core answered (at start, after a language
  // change) never shows blanks that a save would write over what is stored.
  if (ai.statusKnown() && !formEdited_ && (!loadedFrom_ || *loadedFrom_ != stored)) {
    form_.load(status);
    loadedFrom_ = stored;
  }
  // A stored key is asked of the key store for the endpoint it is kept under, the stored one;
  // the field's placeholder says whether leaving it blank keeps a key or sends none.
  if (stored.provider == AiProvider::ownService && ai.statusKnown() &&
      keyAskedFor_ != stored.endpoint) {
    askStoredKey(stored.endpoint);
  }
  QVariantMap texts = settingsTexts();
  texts.insert("keyPlaceholder", keyPlaceholder(storedKey_));
  assignAndNotify(this, texts_, texts, &P::textsChanged);
  providers_.setRows(providerRows());

  const AiConfiguration& draft = form_.draft;
  int segment = -1;
  if (draft.provider == AiProvider::maker) segment = 0;
  if (draft.provider == AiProvider::ownService) segment = 1;
  int providerIndex = -1;
  for (size_t i = 0; i < providers_.rows().size(); ++i) {
    if (providers_.rows()[i].providerID == q(form_.provider)) providerIndex = int(i);
  }
  const std::string limit = std::to_string(draft.dailyCaseLimit);
  assignAndNotify(this, enabled_, stored.enabled, &P::enabledChanged);
  assignAndNotify(this, disabled_, ai.configuring(), &P::disabledChanged);
  assignAndNotify(this, segment_, segment, &P::segmentChanged);
  assignAndNotify(this, makerBlock_, draft.provider == AiProvider::maker, &P::makerBlockChanged);
  assignAndNotify(this, makerUnavailable_, !status.defaultServiceReady,
                  &P::makerUnavailableChanged);
  assignAndNotify(this, provider_, q(form_.provider), &P::providerChanged);
  assignAndNotify(this, providerIndex_, providerIndex, &P::providerIndexChanged);
  assignAndNotify(this, endpoint_, q(draft.endpoint), &P::endpointChanged);
  assignAndNotify(this, modelID_, q(draft.modelID), &P::modelIDChanged);
  assignAndNotify(this, key_, q(form_.key), &P::keyChanged);
  assignAndNotify(this, masks_, q(form_.masks), &P::masksChanged);
  assignAndNotify(this, dailyLimit_, int(draft.dailyCaseLimit), &P::dailyLimitChanged);
  assignAndNotify(this, dailyLimitText_,
                  q(format(localize("每天最多分析 %@ 项新的可疑行为"), {limit})),
                  &P::dailyLimitTextChanged);
  assignAndNotify(this, dailyLeads_, draft.dailyLeadsEnabled, &P::dailyLeadsChanged);
  assignAndNotify(this, running_, ai.running(), &P::runningChanged);
  assignAndNotify(this, verified_, aiEndpointVerified(status, ai.testedEndpoint()),
                  &P::verifiedChanged);
  assignAndNotify(
      this, recordCount_,
      q(format(localizeCount("最近 24 小时共 %@ 条发送记录", int64_t(status.auditRecords.size())),
               {status.auditRecords.size()})),
      &P::recordCountChanged);
  assignAndNotify(this, hasRecords_, !status.auditRecords.empty(), &P::hasRecordsChanged);
  assignAndNotify(this, retiring_, ai.retiring(), &P::retiringChanged);
  assignAndNotify(this, retirementMessage_, q(ai.retirementMessage().value_or("")),
                  &P::retirementMessageChanged);
  // Only the settings' own errors are said here, beside the control pressed; work nobody
  // pressed a control for (a refresh, daily leads, the job pump) is said at the section's foot.
  // An explanation's or an answer's error belongs to its finding.
  const ai::AiErrorScope::Action action = ai.errorScope().action;
  const QString error =
      action == ai::AiErrorScope::Action::settings ? q(ai.error().value_or("")) : QString();
  const QString background =
      action == ai::AiErrorScope::Action::background ? q(ai.error().value_or("")) : QString();
  const auto at = [&](Place place) { return place_ == place && answered_ ? error : QString(); };
  const auto noteAt = [&](Place place) {
    return place_ == place && note_ ? loc(*note_) : QString();
  };
  const QString foot = at(Place::retirement);
  assignAndNotify(this, error_, foot.isEmpty() ? background : foot, &P::errorChanged);
  assignAndNotify(this, switchError_, at(Place::aiSwitch), &P::switchErrorChanged);
  assignAndNotify(this, serviceError_, at(Place::service), &P::serviceErrorChanged);
  assignAndNotify(this, serviceNote_, noteAt(Place::service), &P::serviceNoteChanged);
  assignAndNotify(this, analysisError_, at(Place::analysis), &P::analysisErrorChanged);
  assignAndNotify(this, analysisNote_, noteAt(Place::analysis), &P::analysisNoteChanged);
}

QString AiSettingsPresenter::keyPlaceholder(ai::AiStoredKey stored) {
  switch (stored) {
    case ai::AiStoredKey::none:
      return loc("未存储 Key；不需要 Key 的服务（如本机模型）可留空");
    case ai::AiStoredKey::noBus:
      return loc("没有 D-Bus 会话总线，无法存储 Key；请求不带 Key 发送");
    case ai::AiStoredKey::noService:
      return loc("没有运行密钥存储服务，无法存储 Key；请求不带 Key 发送");
    case ai::AiStoredKey::stored:
    case ai::AiStoredKey::unknown:
      break;
  }
  return loc("留空以保留已存储的 Key");
}

void AiSettingsPresenter::askStoredKey(const std::string& endpoint) {
  keyAskedFor_ = endpoint;
  // What the key store said of another endpoint says nothing of this one: until it answers, the
  // placeholder is the plain one. Asked again for the same endpoint (after a save), its last
  // answer stands until the new one comes.
  if (keyAnsweredFor_ != endpoint) storedKey_ = ai::AiStoredKey::unknown;
  QPointer<AiSettingsPresenter> self(this);
  controller()->backend().storedKey(endpoint, [self, endpoint](ai::AiStoredKey stored) {
    // An answer for an endpoint asked before is no answer for the one stored now.
    if (!self || self->keyAskedFor_ != endpoint) return;
    self->keyAnsweredFor_ = endpoint;
    if (self->storedKey_ == stored) return;
    self->storedKey_ = stored;
    self->update();
  });
}

void AiSettingsPresenter::pressed(Place place) {
  place_ = place;
  note_.reset();
  answered_ = false;
  update();
}

void AiSettingsPresenter::answered(Place place) {
  if (place_ != place) return;
  answered_ = true;
  update();
}

void AiSettingsPresenter::appear() {
  if (!controller()) return;
  QPointer<AiSettingsPresenter> self(this);
  controller()->backend().refresh([self] {
    if (self) self->load();
  });
}

void AiSettingsPresenter::load() {
  if (!controller()) return;
  // The placeholder before the core's first status is nothing stored: the form waits for it.
  if (!controller()->backend().statusKnown()) return update();
  form_.load(controller()->backend().status());
  loadedFrom_ = controller()->backend().status().configuration;
  formEdited_ = false;
  update();
}

void AiSettingsPresenter::edited() {
  formEdited_ = true;
  // A note of what was saved no longer holds for a form changed since.
  note_.reset();
  update();
}

void AiSettingsPresenter::setAiEnabled(bool on) {
  if (!controller()) return;
  pressed(Place::aiSwitch);
  if (on) {
    // Only the consent sheet; the switch stays off until AI really is on.
    assignAndNotify(this, consentOpen_, true, &AiSettingsPresenter::consentOpenChanged);
    return;
  }
  QPointer<AiSettingsPresenter> self(this);
  controller()->backend().configure(
      aiConfigurationSwitched(controller()->backend().status(), false), std::nullopt, [self](bool) {
        if (self) self->answered(Place::aiSwitch);
      });
}

void AiSettingsPresenter::enableAI() {
  if (!controller()) return;
  pressed(Place::aiSwitch);
  QPointer<AiSettingsPresenter> self(this);
  controller()->backend().configure(aiConfigurationSwitched(controller()->backend().status(), true),
                                    std::nullopt, [self](bool) {
                                      if (!self) return;
                                      self->answered(Place::aiSwitch);
                                      self->load();
                                    });
}

void AiSettingsPresenter::closeConsent() {
  assignAndNotify(this, consentOpen_, false, &AiSettingsPresenter::consentOpenChanged);
}

void AiSettingsPresenter::chooseService(int segment) {
  if (segment == 0) form_.draft.provider = AiProvider::maker;
  if (segment == 1) {
    form_.draft.provider = AiProvider::ownService;
    // The maker's address is no address of the user's own service: the field starts empty,
    // its placeholder showing what goes there.
    if (form_.draft.endpoint == ai::kAiMakerServiceOrigin) {
      form_.draft.endpoint.clear();
      form_.provider = "custom";
    }
  }
  edited();
}

void AiSettingsPresenter::chooseProvider(const QString& id) {
  form_.chooseProvider(id.toStdString());
  edited();
}

void AiSettingsPresenter::setEndpoint(const QString& text) {
  form_.draft.endpoint = text.toStdString();
  edited();
}

void AiSettingsPresenter::setModelID(const QString& text) {
  form_.draft.modelID = text.toStdString();
  edited();
}

void AiSettingsPresenter::setKey(const QString& text) {
  form_.key = text.toStdString();
  edited();
}

void AiSettingsPresenter::setMasks(const QString& text) {
  form_.masks = text.toStdString();
  edited();
}

void AiSettingsPresenter::setDailyLimit(int limit) {
  form_.draft.dailyCaseLimit = uint32_t(std::clamp(limit, 1, 200));
  edited();
}

void AiSettingsPresenter::setDailyLeads(bool on) {
  form_.draft.dailyLeadsEnabled = on;
  edited();
}

void AiSettingsPresenter::saveThen(Place place, std::function<void(bool)> then) {
  if (!controller()) return;
  pressed(place);
  auto [configuration, key] = form_.takeSave();
  update();
  QPointer<AiSettingsPresenter> self(this);
  controller()->backend().configure(
      configuration, key, [self, place, typed = key, then = std::move(then)](bool ok) mutable {
        if (!self) return;
        AiViewsBackend& ai = self->controller()->backend();
        const bool keyRefused =
            !ok && ai.error() && ai.errorSource() == ai::AiErrorSource::keyStore;
        // A save that did not take effect stored no key: what was typed comes back into the
        // field (unless the user has typed anew), so it need not be typed again.
        if (!ok && typed && self->form_.key.empty()) self->form_.key = std::move(*typed);
        if (self->place_ == place) {
          self->answered_ = true;
          if (ok) {
            self->note_ = place == Place::analysis ? "分析设置已保存。" : "服务设置已保存。";
          } else if (keyRefused) {
            // Everything but the key was saved; the error beside it says why the key was not.
            self->note_ = "其余设置已保存，只有 API Key 未保存。";
          }
        }
        // A save may have stored or deleted the key: ask again.
        self->keyAskedFor_.reset();
        self->update();
        if (then) then(ok);
      });
}

void AiSettingsPresenter::save() { saveThen(Place::service, {}); }

void AiSettingsPresenter::saveAnalysis() { saveThen(Place::analysis, {}); }

void AiSettingsPresenter::testConnection() {
  QPointer<AiSettingsPresenter> self(this);
  saveThen(Place::service, [self](bool ok) {
    if (!self || !self->controller()) return;
    if (!ok) {
      // The press still ends in something seen: with the key not stored the test would go
      // without it, so none is sent, and the note says so beside the error.
      AiViewsBackend& ai = self->controller()->backend();
      if (self->place_ == Place::service && ai.error() &&
          ai.errorSource() == ai::AiErrorSource::keyStore) {
        self->note_ = "其余设置已保存，只有 API Key 未保存；没有测试连接。";
        self->update();
      }
      return;
    }
    self->controller()->backend().prepare(AiPurpose::connectionTest, std::nullopt,
                                          [self](AiPreparation preparation) {
                                            if (self)
                                              self->preview_.show(std::move(preparation.request));
                                          });
  });
}

void AiSettingsPresenter::openHistory() {
  history_.reset();
  history_.appear();
  assignAndNotify(this, historyOpen_, true, &AiSettingsPresenter::historyOpenChanged);
}

void AiSettingsPresenter::closeHistory() {
  assignAndNotify(this, historyOpen_, false, &AiSettingsPresenter::historyOpenChanged);
}

void AiSettingsPresenter::openRetirement() {
  assignAndNotify(this, retirementOpen_, true, &AiSettingsPresenter::retirementOpenChanged);
}

void AiSettingsPresenter::closeRetirement() {
  assignAndNotify(this, retirementOpen_, false, &AiSettingsPresenter::retirementOpenChanged);
}

void AiSettingsPresenter::confirmRetirement() {
  if (!controller()) return;
  pressed(Place::retirement);
  QPointer<AiSettingsPresenter> self(this);
  controller()->backend().retire([self] {
    if (!self) return;
    self->answered(Place::retirement);
    self->load();
  });
}

}  // namespace velk::app::screens
