#pragma once

// The one owner of the interface language in force. The shell settles it at start, before the
// first text is drawn, from the stored "appLanguage" setting (an unknown text counts as
// "system") and the user's preferred languages; the settings screen asks it to put the user's
// choice into force. Everything else only reads the language in force (currentLanguage()),
// and the design system is handed it by the shell.

#include <string>
#include <vector>

#include "app/model/localization.h"
#include "platform/settings/settings.h"

namespace velk::app::viewmodel {

UILanguage resolveInterfaceLanguage(const platform::Settings& defaults,
                                    const std::vector<std::string>& preferredLanguages);
// Puts the language the stored setting resolves to into force and returns it.
UILanguage settleInterfaceLanguage(const platform::Settings& defaults,
                                   const std::vector<std::string>& preferredLanguages);
// Puts the language of the user's choice into force at once, before the window that the stored
// choice rebuilds is drawn, and returns it.
UILanguage chooseInterfaceLanguage(AppLanguage choice,
                                   const std::vector<std::string>& preferredLanguages);
// The locale the window's content formats with: "en" for English, else "zh-Hans".
std::string windowLocaleName(UILanguage language);

}  // namespace velk::app::viewmodel
