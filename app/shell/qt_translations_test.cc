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

QString fileNameLabel() {
  // The label of Qt Quick's own file dialog's name field, as its QML asks for it.
  return QCoreApplication::translate("FileDialog", "File name");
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
  ASSERT_EQ(fileNameLabel(), QStringLiteral("File name"));
  translations.apply(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(cancelText(), QStringLiteral("取消"));
  // Qt's catalogs leave the file dialog's own labels out; they come in Chinese all the same.
  EXPECT_EQ(fileNameLabel(), QStringLiteral("文件名"));
  EXPECT_EQ(QCoreApplication::translate("FileDialog", "Filter"), QStringLiteral("文件类型"));
  // Choosing Chinese again replaces the catalogs rather than stacking a second set.
  translations.apply(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(cancelText(), QStringLiteral("取消"));
  translations.apply(UILanguage::kEnglish);
  EXPECT_EQ(cancelText(), QStringLiteral("Cancel"));
  EXPECT_EQ(fileNameLabel(), QStringLiteral("File name"));
  translations.apply(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(cancelText(), QStringLiteral("取消"));
}

}  // namespace
}  // namespace velk::app::shell
