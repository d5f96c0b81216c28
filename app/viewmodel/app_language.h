#pragma once

// The interface language at start, settled before the first text is drawn: the stored
// "appLanguage" setting (an unknown text counts as "system") and the user's preferred
// languages.

#include <string>
#include <vector>

#include "app/model/localization.h"
#include "platform/settings/settings.h"

namespace velk::app::viewmodel {

UILanguage resolveInterfaceLanguage(const platform::Settings& defaults,
                                    const std::vector<std::string>& preferredLanguages);
// The locale the window's content formats with: "en" for English, else "zh-Hans".
std::string windowLocaleName(UILanguage language);

}  // namespace velk::app::viewmodel
