#pragma once

// The text-layout walk through the dashboard frame: at the window's smallest size and a common
// one, every text of the chosen sections is whole and stands apart, but for the texts the
// screens let shorten.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSize>
#include <QString>
#include <QStringList>
#include <initializer_list>

#include "app/model/test_language.h"
#include "app/screens/screens_controller.h"
#include "app/screens/testing/fake_screens_host.h"
#include "app/screens/testing/qml_items.h"
#include "app/screens/testing/text_layout.h"
#include "app/ui/frame.h"
#include "app/ui/frame_presenter.h"
#include "app/ui/qml_harness.h"

namespace velk::app::screens::testing {

// The texts allowed to shorten with an ellipsis: a program's name and bundle identifier in
// its list row and its name in the connections table (two lines in the connection's detail),
// a host in the table, an executable's or a file's path on one line, in a connection row
// of a list its program, destination and address, and a recent risk's subject on the overview.
inline const QStringList& screensMayShorten() {
  static const QStringList kNames = {
      QStringLiteral("applicationRowName"),   QStringLiteral("applicationRowBundle"),
      QStringLiteral("connectionRowProgram"), QStringLiteral("connectionRowHost"),
      QStringLiteral("activityPath"),         QStringLiteral("detailName"),
      QStringLiteral("executablePath"),       QStringLiteral("flowRowProgram"),
      QStringLiteral("flowRowDestination"),   QStringLiteral("flowRowAddress"),
      QStringLiteral("riskSubtitle"),
  };
  return kNames;
}

// Through the frame the application shows, at 1180×680 and 1200×820, in English: every text
// of each of these sections is whole and stands apart on every page of every scrolling pane.
// The frame learns of a change after the screen that made it is built, as in the application.
inline void expectWholeTextsInSections(FakeScreensHost& host, ScreensController& controller,
                                       std::initializer_list<ui::DashboardSection> sections) {
  ScopedLanguage english(UILanguage::kEnglish);
  ui::DashboardFramePresenter presenter(host);
  host.onChange = [&controller, &presenter] {
    controller.stateChanged();
    QMetaObject::invokeMethod(&presenter, &ui::DashboardFramePresenter::refresh,
                              Qt::QueuedConnection);
  };
  for (const QSize size : {QSize(1180, 680), QSize(1200, 820)}) {
    ui::testing::WarningCatcher warnings;
    auto engine = ui::testing::makeEngine();
    ui::testing::Shown shown = showFrame(*engine, &presenter, &controller, size);
    ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
    for (const ui::DashboardSection section : sections) {
      host.setSelectedSection(section);
      QCoreApplication::processEvents();
      ui::testing::grab(*shown.window);
      SCOPED_TRACE(
          QStringLiteral("%1x%2 section %3")
              .arg(size.width())
              .arg(size.height())
              .arg(QString::fromUtf8(ui::sectionKey(section).data(),
                                     static_cast<qsizetype>(ui::sectionKey(section).size())))
              .toStdString());
      EXPECT_EQ(host.selectedSection(), section);
      const QStringList problems = textProblemsOfEveryPage(shown.item, screensMayShorten());
      EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  }
  host.onChange = [&controller] { controller.stateChanged(); };
}

}  // namespace velk::app::screens::testing
