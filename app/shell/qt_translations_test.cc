#include "app/shell/qt_translations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>

namespace velk::app::shell {
namespace {

QString cancelText() {
  // The standard button's text as Qt's dialogs (Qt Quick's file dialog among them) ask for it.
  return QCoreApplication::translate("QPlatformTheme", "Cancel");
}

TEST(QtTranslationsTest, QtsOwnWordsFollowTheChosenLanguage) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!QDir(folder).exists(QStringLiteral("qtbase_zh_CN.qm"))) {
    GTEST_SKIP() << "Qt's Chinese translation (package qt6-translations-l10n) is not installed in "
                 << folder.toStdString();
  }
  int argc = 1;
  char name[] = "qt_translations_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  QtTranslations translations;
  ASSERT_EQ(cancelText(), QStringLiteral("Cancel"));
  translations.apply(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(cancelText(), QStringLiteral("取消"));
  // Choosing Chinese again replaces the catalogs rather than stacking a second set.
  translations.apply(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(cancelText(), QStringLiteral("取消"));
  translations.apply(UILanguage::kEnglish);
  EXPECT_EQ(cancelText(), QStringLiteral("Cancel"));
  translations.apply(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(cancelText(), QStringLiteral("取消"));
}

}  // namespace
}  // namespace velk::app::shell
