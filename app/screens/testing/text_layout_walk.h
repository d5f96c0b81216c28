#pragma once

// The text-layout walk of the screens' tests: every shown text is whole where it may not
// shorten (not elided, not clipped by an edge), not broken inside a word, and drawn apart from
// every other text, on every page of every scrolling pane.

#include <QCoreApplication>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTextOption>
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "app/model/test_language.h"
#include "app/screens/testing/fake_screens_host.h"
#include "app/screens/testing/window_support.h"

namespace velk::app::screens::testing {

inline bool isText(const QQuickItem* item) {
  return item->inherits("QQuickText") || item->inherits("QQuickTextEdit") ||
         item->inherits("QQuickTextInput");
}

inline void collectTexts(QQuickItem* item, QList<QQuickItem*>& out) {
  if (!item->isVisible() || item->opacity() <= 0) return;
  if (isText(item) && !item->property("text").toString().isEmpty()) out.push_back(item);
  for (QQuickItem* child : item->childItems()) collectTexts(child, out);
}

// Where the glyphs of a text are drawn, in scene coordinates.
inline QRectF paintedRect(const QQuickItem* text) {
  const qreal w = text->property("contentWidth").toReal();
  const qreal h = text->property("contentHeight").toReal();
  const int horizontal = text->property("effectiveHorizontalAlignment").toInt();
  const int vertical = text->property("verticalAlignment").toInt();
  const qreal left = text->property("leftPadding").toReal();
  const qreal right = text->property("rightPadding").toReal();
  const qreal top = text->property("topPadding").toReal();
  const qreal bottom = text->property("bottomPadding").toReal();
  qreal x = left;
  if (horizontal & Qt::AlignRight) x = text->width() - right - w;
  if (horizontal & Qt::AlignHCenter) x = (left + text->width() - right - w) / 2;
  qreal y = top;
  if (vertical & Qt::AlignBottom) y = text->height() - bottom - h;
  if (vertical & Qt::AlignVCenter) y = (top + text->height() - bottom - h) / 2;
  return text->mapRectToScene(QRectF(x, y, w, h));
}

// The part of the scene where an item may draw: inside the window and every clipping item
// from itself up.
inline QRectF visibleArea(const QQuickItem* item) {
  QRectF area(QPointF(0, 0), item->window()->size());
  for (const QQuickItem* a = item; a; a = a->parentItem()) {
    if (a->clip()) area &= a->mapRectToScene(QRectF(0, 0, a->width(), a->height()));
  }
  return area;
}

inline QString describe(const QQuickItem* text) {
  QString path;
  for (const QQuickItem* a = text; a; a = a->parentItem()) {
    if (!a->objectName().isEmpty()) {
      path = a->objectName() + (path.isEmpty() ? QString() : QStringLiteral("/") + path);
    }
  }
  return QStringLiteral("\"%1\" (%2)").arg(text->property("text").toString(), path);
}

// The texts allowed to shorten with an ellipsis: a program's name and bundle identifier in
// its list row and its name in the connections table (two lines in the connection's detail),
// a host in the table, an executable's or a file's path on one line, in a connection row
// of a list its program, destination and address, and a recent risk's subject on the overview.
inline bool mayShorten(const QQuickItem* text) {
  static const QStringList kNames = {
      QStringLiteral("applicationRowName"),   QStringLiteral("applicationRowBundle"),
      QStringLiteral("connectionRowProgram"), QStringLiteral("connectionRowHost"),
      QStringLiteral("activityPath"),         QStringLiteral("detailName"),
      QStringLiteral("executablePath"),       QStringLiteral("flowRowProgram"),
      QStringLiteral("flowRowDestination"),   QStringLiteral("flowRowAddress"),
      QStringLiteral("riskSubtitle"),
  };
  return kNames.contains(text->objectName());
}

// Every problem of the shown texts: cut where they may not shorten (elided, or clipped by an
// edge), broken inside a word, or drawn over another text.
inline QStringList textProblems(QQuickItem* root) {
  QList<QQuickItem*> texts;
  collectTexts(root, texts);
  QStringList problems;
  struct Shown {
    const QQuickItem* item;
    QRectF rect;
  };
  std::vector<Shown> shown;
  for (QQuickItem* text : texts) {
    const QRectF painted = paintedRect(text);
    const QRectF area = visibleArea(text);
    const QRectF seen = painted & area;
    if (seen.width() < 1 || seen.height() < 1) continue;  // scrolled out of view
    shown.push_back({text, seen});
    if (mayShorten(text)) continue;
    if (text->property("truncated").toBool()) {
      problems << QStringLiteral("cut: ") + describe(text);
    } else if (painted.left() < area.left() - 0.5 || painted.right() > area.right() + 0.5) {
      problems << QStringLiteral("cut at an edge: ") + describe(text);
    } else if (!text->inherits("QQuickText") && text->property("wrapMode").toInt() == 0 &&
               text->property("contentWidth").toReal() > text->width() + 0.5) {
      problems << QStringLiteral("wider than its box: ") + describe(text);
    }
    if (text->property("wrapMode").toInt() == QTextOption::WrapAnywhere &&
        text->property("lineCount").toInt() > 1) {
      problems << QStringLiteral("broken inside a word: ") + describe(text);
    }
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const QRectF both = shown[i].rect & shown[j].rect;
      if (both.width() > 1 && both.height() > 1) {
        problems << QStringLiteral("overlap: %1 and %2")
                        .arg(describe(shown[i].item), describe(shown[j].item));
      }
    }
  }
  return problems;
}

inline void collectScrolling(QQuickItem* item, QList<QQuickItem*>& out) {
  if (!item->isVisible()) return;
  // A list's rows are alike: its first page stands for the rest.
  if (item->inherits("QQuickFlickable") && !item->inherits("QQuickListView")) out.push_back(item);
  for (QQuickItem* child : item->childItems()) collectScrolling(child, out);
}

// The problems of the texts on every page of every scrolling pane, each told once.
inline QStringList textProblemsOfEveryPage(QQuickItem* root) {
  QStringList problems = textProblems(root);
  QList<QQuickItem*> panes;
  collectScrolling(root, panes);
  for (QQuickItem* pane : panes) {
    const qreal end = pane->property("contentHeight").toReal() - pane->height();
    for (qreal y = pane->height(); y - pane->height() < end; y += pane->height()) {
      pane->setProperty("contentY", std::min(y, end));
      QCoreApplication::processEvents();
      problems += textProblems(root);
    }
    pane->setProperty("contentY", 0);
  }
  problems.removeDuplicates();
  return problems;
}

// Through the frame the application shows, at the window's smallest size and a common one,
// in English: every text of each of these sections is whole and stands apart. The frame learns
// of a change after the screen that made it is built, as in the application.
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
    ui::testing::Shown shown = showFrame(*engine, presenter, controller, size);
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
      const QStringList problems = textProblemsOfEveryPage(shown.item);
      EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  }
  host.onChange = [&controller] { controller.stateChanged(); };
}

}  // namespace velk::app::screens::testing
