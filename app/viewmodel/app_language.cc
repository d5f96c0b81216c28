/*
 * Turns the stored setting and the user's preferred languages into one interface language, and
 * puts it into force where asked. Resolving has no effect on the language in force; settling
 * resolves and then sets it, while choosing skips the settings and starts from the choice it is
 * given.
 */
#include "app/viewmodel/app_language.h"

namespace velk::app::viewmodel {

UILanguage resolveInterfaceLanguage(const platform::Settings& defaults,
                                    const std::vector<std::string>& preferredLanguages) {
  std::optional<std::string> stored = defaults.text(std::string(kAppLanguageDefaultsKey));
  // The view points into `stored`, which therefore has to outlive this call. A missing setting is
  // passed on as nothing, not as an empty text.
  AppLanguage choice = appLanguageFromStoredSetting(
      stored ? std::optional<std::string_view>(*stored) : std::nullopt);
  return effectiveLanguage(choice, preferredLanguages);
}

UILanguage settleInterfaceLanguage(const platform::Settings& defaults,
                                   const std::vector<std::string>& preferredLanguages) {
  const UILanguage language = resolveInterfaceLanguage(defaults, preferredLanguages);
  setCurrentLanguage(language);
  return language;
}

// Nothing is written to the settings here, so a caller that wants the choice to last has to store
// it too.
UILanguage chooseInterfaceLanguage(AppLanguage choice,
                                   const std::vector<std::string>& preferredLanguages) {
  const UILanguage language = effectiveLanguage(choice, preferredLanguages);
  setCurrentLanguage(language);
  return language;
}

std::string windowLocaleName(UILanguage language) {
  return language == UILanguage::kEnglish ? "en" : "zh-Hans";
}

}  // namespace velk::app::viewmodel
