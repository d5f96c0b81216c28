#include "app/shell/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <array>
#include <cstdio>
#include <utility>

namespace velk::app::shell {

namespace {

// The catalogs holding the texts the window can show from Qt itself: the standard buttons and
// the platform's words (qtbase), and Qt Quick's dialogs and controls (qtdeclarative).
constexpr std::array<const char*, 2> kCatalogs = {"qtbase", "qtdeclarative"};

// Qt Quick's file dialog labels its name field and its type menu in words Qt's Chinese
// catalogs do not hold; asked after the catalogs, so a catalog that has them wins.
class QuickFileDialogWords final : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                    int /*n*/) const override {
    if (qstrcmp(context, "FileDialog") != 0) return {};
    if (qstrcmp(source, "File name") == 0) return QString::fromStdString(localize("文件名"));
    if (qstrcmp(source, "Filter") == 0) return QString::fromStdString(localize("文件类型"));
    return {};
  }
};

}  // namespace

QtTranslations::QtTranslations(QString folder)
    : folder_(folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                               : std::move(folder)) {}

QtTranslations::~QtTranslations() {
  for (auto& translator : installed_) QCoreApplication::removeTranslator(translator.get());
}

void QtTranslations::apply(UILanguage language) {
  for (auto& translator : installed_) QCoreApplication::removeTranslator(translator.get());
  installed_.clear();
  // Qt's texts are written in English: English needs no catalog.
  if (language == UILanguage::kEnglish) return;
  const QLocale locale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
  // Installed first: Qt asks the translators installed last first.
  installed_.push_back(std::make_unique<QuickFileDialogWords>());
  QCoreApplication::installTranslator(installed_.back().get());
  for (const char* catalog : kCatalogs) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, QString::fromLatin1(catalog), QStringLiteral("_"), folder_)) {
      // Without the catalog Qt's dialogs stay in English; the rest of the window is unaffected.
      std::fprintf(stderr, "velk: Qt's %s translation for Chinese is not in %s\n", catalog,
                   folder_.toStdString().c_str());
      continue;
    }
    QCoreApplication::installTranslator(translator.get());
    installed_.push_back(std::move(translator));
  }
}

}  // namespace velk::app::shell
