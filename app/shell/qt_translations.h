#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "app/model/localization.h"

class QTranslator;

namespace velk::app::shell {

// Qt's own words (the buttons and labels of its dialogs: "Save", "Cancel", "File name") in the
// interface language. Qt's built-in texts are English; for Chinese its translation catalogs are
// installed into the application, and taken out again when the language turns back to English.
// The two labels of Qt Quick's own file dialog that Qt's Chinese catalogs leave out ("File
// name", "Filter") come from our own table.
class QtTranslations {
 public:
  // `folder` holds Qt's catalogs (qtbase_zh_CN.qm, ...); by default Qt's own translations folder.
  explicit QtTranslations(QString folder = {});
  ~QtTranslations();
  QtTranslations(const QtTranslations&) = delete;
  QtTranslations& operator=(const QtTranslations&) = delete;

  // Installs the catalogs of `language` in place of those installed before; installing and
  // removing them sends every object a language change, so Qt's own texts redraw.
  void apply(UILanguage language);

 private:
  QString folder_;
  std::vector<std::unique_ptr<QTranslator>> installed_;
};

}  // namespace velk::app::shell
