// Every QML file of the module loads offscreen with fixture data and no warning; colours are
// probed on rendered cards in both appearances; one card of each kind has a golden image.
#include <QtQml/qqml.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QTest>
#include <functional>
#include <map>
#include <set>

#include "app/model/test_language.h"
#include "app/ui/qml_fixtures.h"
#include "app/ui/qml_harness.h"
#include "app/ui/theme.h"
#include "app/ui/ui_presenter.h"

namespace velk::app::ui {
namespace {

using testing::ensureGuiApplication;
using testing::Shown;
using testing::WarningCatcher;

// One entry of the table that EveryFileHasAFixture checks against the qml directory and the load
// test shows. An entry's name must match its file name exactly, since the coverage check compares
// the two strings.
struct Fixture {
  const char* file;  // the component's file name without .qml
  // Written without imports, because document() puts them in front.
  QString body;      // the component with its fixture properties
  // Handed to testing::show beside the body. A name here must be a property of the body's root:
  // either the component's own, such as FlowRow's row, or one the body declares, such as "property
  // var fixture".
  QVariantMap properties;
};

// The table is built anew at each call, so the flow texts in it come out in the language in force
// at that moment. Callers that care about the language must set it before the call, as the load
// test does.
std::vector<Fixture> fixtures() {
  const QVariantMap row = testing::flowRowFixture(testing::sampleFlow(), false);
  const QVariantMap plain = testing::flowRowFixture(testing::plainFlow(), true);
  // The destination context is cut out of the finished row, so the context components get the same
  // map that a FlowRow passes on and not a second, hand-written shape.
  const QVariantMap context = row.value("context").toMap();
  return {
      {"ApplicationRiskBadge", "ApplicationRiskBadge { standing: \"acknowledged\" }", {}},
      {"BadgeHelp",
       "Item { width: 100; height: 40; BadgeHelp { text: \"help\"; shown: true } }",
       {}},
      {"CollectionButton", "CollectionButton { phase: \"running\" }", {}},
      {"DashboardFrame", "DashboardFrame { width: 1180; height: 680 }", {}},
      {"DashboardHeader",
       "DashboardHeader { width: 900; title: \"Overview\"; phase: \"starting\" }",
       {}},
      {"DashboardSidebar", "DashboardSidebar { height: 680; selection: \"rules\" }", {}},
      {"DestinationContextDetailView",
       "DestinationContextDetailView { property var fixture; lines: fixture.detailLines; caveat: "
       "fixture.caveat }",
       {{"fixture", context}}},
      {"DestinationContextLabel", "DestinationContextLabel { width: 300 }", {{"context", context}}},
      {"DestinationContextLines",
       "DestinationContextLines { width: 352; property var fixture; lines: fixture.detailLines }",
       {{"fixture", context}}},
      {"ErrorNote", "ErrorNote { width: 300; note: \"本地 Velk Core 不可用。\" }", {}},
      {"FlowDirectionIcon", "FlowDirectionIcon { direction: \"inbound\"; blocked: true }", {}},
      {"FlowRow", "FlowRow { width: 640 }", {{"row", row}}},
      {"PathOnlyTrustWarning", "PathOnlyTrustWarning { width: 320 }", {}},
      {"RiskBadge", "RiskBadge { level: \"critical\" }", {}},
      {"SidebarRow",
       "SidebarRow { width: 200; title: \"Findings\"; icon: \"shieldAlert\"; selected: true }",
       {}},
      {"SmallestChoiceHeight",
       "SmallestChoiceHeight { width: 200; height: 120; choiceMinimumHeight: 40; Rectangle { "
       "color: \"red\" } }",
       {}},
      {"StatCard",
       "StatCard { width: 220; title: \"Findings\"; value: \"1,284\"; detail: \"last 24 hours\"; "
       "icon: \"shieldAlert\"; swatch: \"red\" }",
       {}},
      {"VelkBadge", "VelkBadge { text: \"Custom\"; icon: \"link\"; swatch: \"indigo\" }", {}},
      {"VelkButton", "VelkButton { kind: \"secondaryDestructive\"; text: \"Remove\" }", {}},
      {"VelkCard", "VelkCard { width: 300; Text { text: \"inside\" } }", {}},
      {"VelkDivider", "VelkDivider { width: 200 }", {}},
      {"VelkEmptyState",
       "VelkEmptyState { width: 300; fixedHeight: 240; icon: \"search\"; title: \"Nothing\"; "
       "detail: \"No connections match.\" }",
       {}},
      {"VelkIconView", "VelkIconView { icon: \"gear\"; size: 24 }", {}},
      {"VelkKeyValueGrid",
       "VelkKeyValueGrid { width: 320; rows: [{key: \"Path\", value: \"/usr/bin/curl\", "
       "monospaced: true}, "
       "{key: \"Signer\", value: \"Unsigned\", monospaced: false}] }",
       {}},
      {"VelkLabel", "VelkLabel { text: \"Label\"; icon: \"info\" }", {}},
      {"VelkMark", "VelkMark {}", {}},
      {"VelkMenuEntry",
       "VelkMenuEntry { width: 200; label: \"Local model (Ollama)\"; highlighted: true }",
       {}},
      {"VelkSearchField", "VelkSearchField { width: 220; prompt: \"Search\"; text: \"curl\" }", {}},
      {"VelkSection",
       "VelkSection { width: 300; title: \"Recent\"; isList: true; Text { text: \"a\" } Text { "
       "text: \"b\" } }",
       {}},
      {"VelkSegmentedControl",
       "VelkSegmentedControl { options: [{value: 0, title: \"All\"}, {value: 1, title: "
       "\"Blocked\"}]; selection: 1 }",
       {}},
      {"WindowDragArea", "WindowDragArea { width: 100; height: 40 }", {}},
  };
}

// Puts the two imports in front of a QML body. The body may hold one root object only, as QML
// allows no second one in a document.
QString document(const QString& body) {
  return QStringLiteral("import QtQuick\nimport Velk.Ui\n") + body + QStringLiteral("\n");
}

class QmlComponents : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. Windows, palettes and items need a
  // QGuiApplication, so it must exist before a test body makes an engine.
  static void SetUpTestSuite() { ensureGuiApplication(); }
};

// Checks one direction: a .qml file without a table entry fails here, so a new component can't be
// added without being loaded by the next test. An entry whose file is gone isn't noticed by this
// test.
TEST_F(QmlComponents, EveryFileHasAFixture) {
  std::set<QString> covered;
  for (const Fixture& f : fixtures()) covered.insert(QString::fromUtf8(f.file));
  // The macro must expand to a string literal, as it is joined with "/qml" at compile time.
  const QDir dir(QStringLiteral(VELK_UI_SOURCE_DIR "/qml"));
  const QStringList files = dir.entryList({QStringLiteral("*.qml")}, QDir::Files);
  // With a wrong directory the list would be empty and the loop below would pass without checking
  // a thing.
  ASSERT_FALSE(files.isEmpty());
  for (const QString& file : files) {
    // Drops the four characters of ".qml": "FlowRow.qml" becomes "FlowRow", the form used in the
    // table.
    EXPECT_TRUE(covered.count(file.chopped(4))) << file.toStdString() << " has no fixture";
  }
}

// Loads each fixture four times, two languages by two appearances, with a fresh engine each time
// so that no singleton state or cached component carries over from one load to the next.
TEST_F(QmlComponents, EachLoadsWithoutWarningInBothLanguagesAndAppearances) {
  for (const UILanguage language : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
    // Must stand before the call to fixtures() below, which writes the row texts in the current
    // language.
    ScopedLanguage scoped(language);
    for (const bool dark : {false, true}) {
      for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.file);
        // Made before the engine, so warnings given while the engine and the Theme are set up
        // count as well.
        WarningCatcher catcher;
        auto engine = testing::makeEngine();
        // Set before the item is created, so the first evaluation of its colour bindings already
        // sees the wanted appearance.
        testing::theme(*engine)->setDark(dark);
        Shown shown = testing::show(*engine, document(f.body), f.properties, QSize(400, 300));
        // ASSERT leaves the whole test body, so the first component that fails to load hides the
        // results of those after it. The trace names the component.
        ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
        // The picture is dropped. Grabbing is done for its side effect: a frame is laid out and
        // rendered, which can bring up warnings that loading alone doesn't.
        testing::grab(*shown.window);
        // The product is zero when either side is zero, so a component whose fixture gives no size
        // must bring a usable implicit one. A width of 300 with a height of 0 fails.
        EXPECT_GT(shown.item->width() * shown.item->height(), 0.0);
        // Items go first, then the engine they depend on, and both before the check below, so that
        // bindings which break during teardown are reported too.
        shown.window.reset();
        engine.reset();
        EXPECT_TRUE(catcher.warnings().isEmpty()) << catcher.warnings().join("\n").toStdString();
      }
    }
  }
}

// The colour at one point of a rendered image.
QColor at(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

// `over` at `alpha` laid on `under`, as the renderer blends it.
QColor blended(QColor over, QColor under) {
  // Each channel is over * a + under * (1 - a), and the result is opaque. For the light green
  // tint, red is 40 * 0.12 + 255 * 0.88 = 229.2, so about 229.
  const double a = over.alphaF();
  return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a),
                          over.greenF() * a + under.greenF() * (1 - a),
                          over.blueF() * a + under.blueF() * (1 - a));
}

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 3) {
  // The channels are compared one by one and alpha is ignored. With the default tolerance 0x2C
  // matches 0x2F (44 and 47) but not 0x30 (48). The slack absorbs rounding in the blend.
  if (std::abs(actual.red() - expected.red()) <= tolerance &&
      std::abs(actual.green() - expected.green()) <= tolerance &&
      std::abs(actual.blue() - expected.blue()) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  // Both colours go into the message as #rrggbb, so a failed probe shows what was drawn and what
  // was wanted.
  return ::testing::AssertionFailure()
         << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

// Draws one card with a badge and two plain swatches at fixed places, then reads single pixels.
// The probes use QML coordinates as pixel coordinates, so the picture must have one pixel per
// point.
TEST_F(QmlComponents, CardColoursInBothAppearancesByPixelProbes) {
  struct Case {
    bool dark;
    // In the order the rows below fill them. tintOverCard is the finished mix of swatch and card,
    // because the picture holds only the result of the blend.
    QColor window, card, separator, tintOverCard, red, secondary;
  };
  // The expected colours are written out here and not read from Theme, so a change to the palette
  // fails this test until the numbers are changed as well. QColor takes a plain 0xRRGGBB number as
  // opaque.
  const Case cases[] = {
      {false, QColor(0xF5F5F7), QColor(0xFFFFFF), QColor(0xE3E3E8),
       blended(QColor::fromRgbF(0x28 / 255., 0xA7 / 255., 0x45 / 255., 0.12), QColor(0xFFFFFF)),
       QColor(0xFF3B30), QColor(0x6E6E73)},
      {true, QColor(0x1E1E20), QColor(0x2C2C30), QColor(0x3A3A3F),
       blended(QColor::fromRgbF(0x30 / 255., 0xD1 / 255., 0x58 / 255., 0.20), QColor(0x2C2C30)),
       QColor(0xFF453A), QColor(0xAEAEB2)},
  };
  // The card sits at (10, 10) and its content starts at (24, 22), that is 14 across and 12 down
  // inside it. The probes below add these offsets, so a change to the card's padding moves their
  // targets. The badge has no text, which keeps its right part plain.
  const QString qml = document(R"qml(
Rectangle {
    width: 300; height: 120
    color: Theme.windowBackground
    VelkCard {
        objectName: "card"
        x: 10; y: 10; width: 280; height: 100
        Item {
            width: parent.width; height: 80
            VelkBadge { objectName: "badge"; width: 120; height: 30; text: ""; icon: "seal"; swatch: "green" }
            Rectangle { objectName: "red"; y: 40; width: 20; height: 20; color: Theme.red }
            Rectangle { objectName: "secondary"; x: 30; y: 40; width: 20; height: 20; color: Theme.secondaryText }
        }
    }
}
)qml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dark ? "dark" : "light");
    WarningCatcher catcher;
    auto engine = testing::makeEngine();
    testing::theme(*engine)->setDark(c.dark);
    Shown shown = testing::show(*engine, qml, {}, QSize(300, 120));
    ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
    // A frame is rendered once and all probes of this case read the same picture.
    const QImage image = testing::grab(*shown.window);
    EXPECT_TRUE(near(at(image, 3, 3), c.window));        // outside the card
    EXPECT_TRUE(near(at(image, 150, 10), c.separator));  // the 1-pt border inside the edge
    EXPECT_TRUE(near(at(image, 150, 11), c.card));       // just inside it
    // Right of the badge, which ends at x 24 + 120 = 144, and of the two swatches, so nothing but
    // the card's fill lies here.
    EXPECT_TRUE(near(at(image, 250, 60), c.card));       // the card's body
    // The badge capsule: the swatch tint (12 % light, 20 % dark) over the card.
    EXPECT_TRUE(near(at(image, 10 + 14 + 100, 22 + 15), c.tintOverCard));
    // The swatch spans x 24 to 44 and y 62 to 82, so the probe at (34, 72) hits its middle, far
    // from blended edges. The next probe does the same for the swatch 30 to the right.
    EXPECT_TRUE(near(at(image, 24 + 10, 22 + 50), c.red));
    EXPECT_TRUE(near(at(image, 24 + 40, 22 + 50), c.secondary));
    EXPECT_TRUE(catcher.warnings().isEmpty()) << catcher.warnings().join("\n").toStdString();
  }
}

TEST_F(QmlComponents, SwitchingAppearanceRecoloursWithoutRebuilding) {
  auto engine = testing::makeEngine();
  Theme* theme = testing::theme(*engine);
  // Fixes the starting appearance, which would otherwise follow the desktop palette of the machine
  // running the test.
  theme->setDark(false);
  Shown shown =
      testing::show(*engine, document("VelkCard { width: 100; height: 60 }"), {}, QSize(100, 60));
  ASSERT_TRUE(shown.error.isEmpty());
  EXPECT_TRUE(near(at(testing::grab(*shown.window), 50, 30), QColor(0xFFFFFF)));
  QQuickItem* same = shown.item;
  // Nothing is loaded again after this. The second grab can find the dark card colour only if the
  // bindings on Theme were evaluated anew in the existing item.
  theme->setDark(true);
  EXPECT_EQ(shown.item, same);
  EXPECT_TRUE(near(at(testing::grab(*shown.window), 50, 30), QColor(0x2C2C30)));
}

// Tells a filled shape from an outlined one by probing the inside: an outlined triangle would be
// white in its middle.
TEST_F(QmlComponents, IconsPlayFilledPauseStroked) {
  auto engine = testing::makeEngine();
  const QString qml = document(R"qml(
Rectangle {
    width: 96; height: 48; color: "white"
    VelkIconView { icon: "play"; size: 48; color: "black" }
    VelkIconView { x: 48; icon: "pause"; size: 48; color: "black" }
}
)qml");
  // At size 48 a grid unit is two pixels, so grid (10, 12) is pixel (20, 24). The second icon
  // starts at x 48, which puts grid (8, 12) at pixel (64, 24).
  Shown shown = testing::show(*engine, qml, {}, QSize(96, 48));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  const QImage image = testing::grab(*shown.window);
  // Inside the triangle (grid 10, 12) is filled.
  EXPECT_TRUE(near(at(image, 20, 24), Qt::black, 40));
  // Between the two pause bars (grid 12, 12) is empty; on a bar (grid 8, 12) is ink.
  EXPECT_TRUE(near(at(image, 48 + 24, 24), Qt::white, 40));
  // The wide tolerance of 40 accepts black up to 40 and white down to 215 in each channel, so
  // light antialiasing doesn't fail the probe while ink and paper stay far apart.
  EXPECT_TRUE(near(at(image, 48 + 16, 24), Qt::black, 40));
}

TEST_F(QmlComponents, SearchFieldClearButtonFollowsTheText) {
  WarningCatcher catcher;
  auto engine = testing::makeEngine();
  Shown shown = testing::show(
      *engine, document("VelkSearchField { width: 220; prompt: \"Search\" }"), {}, QSize(240, 40));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* clear = testing::findItem(shown.item, QStringLiteral("clearButton"));
  ASSERT_NE(clear, nullptr);
  EXPECT_FALSE(clear->isVisible());
  // Set from C++ as if typed. The button's visibility must follow at once, as no event loop runs
  // before the next check.
  shown.item->setProperty("text", QStringLiteral("c"));
  EXPECT_TRUE(clear->isVisible());
  // The click is sent to the window and not to the item, so the button's middle has to be turned
  // into scene coordinates.
  const QPointF centre = clear->mapToScene(QPointF(clear->width() / 2, clear->height() / 2));
  testing::grab(*shown.window);
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {}, centre.toPoint());
  // The click must empty the field's own text property, and the button then hides because the text
  // is empty. The coordinates in the message help when the click missed.
  EXPECT_EQ(shown.item->property("text").toString(), QString()) << centre.x() << "," << centre.y();
  EXPECT_FALSE(clear->isVisible());
  EXPECT_TRUE(catcher.warnings().isEmpty()) << catcher.warnings().join("\n").toStdString();
}

// Starts from a selection of 7, which is neither option's value, so the control can't fall back to
// the first option unnoticed. Then a click has to write the value of the option hit.
TEST_F(QmlComponents, SegmentedControlSelectsByValue) {
  auto engine = testing::makeEngine();
  Shown shown = testing::show(*engine,
                              document("VelkSegmentedControl { options: [{value: 0, title: "
                                       "\"All\"}, {value: 1, title: \"Blocked\"}]; selection: 7 }"),
                              {}, QSize(200, 40));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  // No option matches: nothing is drawn selected (no accent pixels).
  QImage image = testing::grab(*shown.window);
  const QColor accent(0x007AFF);
  // Counts pixels close to the accent colour. The selected segment is the thing that brings this
  // colour in, so the count stands for "something is drawn selected" without relying on exact
  // geometry.
  auto countAccent = [&](const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) n += near(at(img, x, y), accent, 8) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(countAccent(image), 0);
  // Ten pixels in from the right edge lies in the last option, "Blocked". The item's width is used
  // as a window coordinate, which holds while the item sits at the window's left edge.
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {}, QPoint(shown.item->width() - 10, 8));
  EXPECT_EQ(shown.item->property("selection").toInt(), 1);
  // More than a hundred pixels asks for a filled area and not just a few stray pixels at the edge
  // of a letter.
  EXPECT_GT(countAccent(testing::grab(*shown.window)), 100);
}

// Opacity has three steps: 0.45 disabled, 0.75 pressed and 1.0 at rest. Disabled must win over
// pressed, or a press on a dead button would look like a reaction.
TEST_F(QmlComponents, DisabledButtonStaysFaintWhilePressed) {
  auto engine = testing::makeEngine();
  Shown shown = testing::show(
      *engine, document("VelkButton { text: \"Block\"; kind: \"block\"; enabled: false }"), {},
      QSize(120, 40));
  ASSERT_TRUE(shown.error.isEmpty());
  QTest::mousePress(shown.window.get(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_DOUBLE_EQ(shown.item->opacity(), 0.45);
  // Ends the first press before the button is enabled, so that the press below starts from a clean
  // mouse state.
  QTest::mouseRelease(shown.window.get(), Qt::LeftButton, {}, QPoint(10, 10));
  shown.item->setProperty("enabled", true);
  QTest::mousePress(shown.window.get(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_DOUBLE_EQ(shown.item->opacity(), 0.75);
  QTest::mouseRelease(shown.window.get(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_DOUBLE_EQ(shown.item->opacity(), 1.0);
}

// The theme follows the application palette until setDark is called and keeps the chosen
// appearance from then on.
TEST_F(QmlComponents, ThemeFollowsTheDesktopPaletteUntilFixed) {
  auto engine = testing::makeEngine();
  Theme* theme = testing::theme(*engine);
  // The palette belongs to the whole application, so it must be put back for the tests that run
  // later. The checks in between are EXPECTs, which don't leave the function, so the restoring
  // lines are reached. The test also counts on this palette being a light one.
  const QPalette original = QGuiApplication::palette();
  QPalette dark = original;
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  QGuiApplication::setPalette(dark);
  EXPECT_TRUE(theme->dark());
  QGuiApplication::setPalette(original);
  EXPECT_FALSE(theme->dark());
  theme->setDark(true);
  // Two changes, ending on the light palette. A theme that still followed the desktop would now
  // report light, so the last check tells the two behaviours apart.
  QGuiApplication::setPalette(dark);
  QGuiApplication::setPalette(original);
  EXPECT_TRUE(theme->dark());
}

TEST_F(QmlComponents, NarrowFlowRowCutsTheIdentityColumnFirst) {
  // The texts are recognised by their wording below, "PM" among it, so the language has to be
  // fixed before the row fixture is made.
  ScopedLanguage english(UILanguage::kEnglish);
  WarningCatcher catcher;
  auto engine = testing::makeEngine();
  Shown shown = testing::show(*engine, document("FlowRow { width: 330 }"),
                              {{"row", testing::flowRowFixture(testing::sampleFlow(), false)}},
                              QSize(340, 120));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  testing::grab(*shown.window);
  int truncated = 0;
  // Walks the item tree. A std::function is used because the lambda calls itself by name, which a
  // lambda held in auto can't do here.
  std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
    for (QQuickItem* child : item->childItems()) {
      // Text items are recognised by class name, as their C++ class isn't part of Qt's public
      // headers. isVisible also covers hidden parents, so a text inside a hidden branch isn't
      // counted.
      if (child->isVisible() && child->inherits("QQuickText")) {
        const QString text = child->property("text").toString();
        const bool cut = child->property("truncated").toBool();
        // The traffic column and the time keep their full width.
        if (text.startsWith("TCP ·") || text.startsWith(QStringLiteral("↑")) ||
            (text.contains(':') && text.contains("PM"))) {
          EXPECT_FALSE(cut) << text.toStdString();
        }
        truncated += cut ? 1 : 0;
      }
      visit(child);
    }
  };
  visit(shown.item);
  // At least one text must be cut, or the width of 330 wouldn't have put the row under pressure
  // and the checks above would prove nothing. As the protected texts may not be cut, the loss
  // falls on other columns.
  EXPECT_GT(truncated, 0);
  EXPECT_TRUE(catcher.warnings().isEmpty()) << catcher.warnings().join("\n").toStdString();
}

TEST_F(QmlComponents, ContextButtonOpensAndClosesTheExplanation) {
  ScopedLanguage english(UILanguage::kEnglish);
  WarningCatcher catcher;
  auto engine = testing::makeEngine();
  const QVariantMap context =
      testing::flowRowFixture(testing::sampleFlow(), false).value("context").toMap();
  // The page declares its own context property and hands it to the label, since testing::show sets
  // properties on the root object. The label sits at y 380 in a page 400 high, so the explanation
  // opens with hardly any room below it.
  Shown shown = testing::show(*engine,
                              document("Item { id: page; property var context; width: 600; "
                                       "height: 400; DestinationContextLabel { objectName: "
                                       "\"label\"; y: 380; width: 300; context: page.context } }"),
                              {{"context", context}}, QSize(600, 400));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* label = testing::findItem(shown.item, "label");
  QQuickItem* button = testing::findItem(shown.item, "contextButton");
  ASSERT_TRUE(button && button->isVisible());
  // A point 5 in and 5 down from the button's top left corner, in scene coordinates. The same
  // point serves for opening and closing.
  const QPoint centre = button->mapToScene(QPointF(5, 5)).toPoint();
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {}, centre);
  EXPECT_TRUE(label->property("showsDetails").toBool());
  testing::grab(*shown.window);
  QQuickItem* detail = nullptr;
  // The search starts at the window's content item, not at the label, because a popup's content is
  // parented to the window and isn't found among the label's children.
  std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
    for (QQuickItem* child : item->childItems()) {
      // The class name of a type written in QML carries a generated suffix, so only its beginning
      // can be compared.
      if (QString(child->metaObject()->className()).startsWith("DestinationContextDetailView"))
        detail = child;
      find(child);
    }
  };
  find(shown.window->contentItem());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->width(), 380);
  // A press on the button while the explanation is open is also a press outside the popup. It must
  // end closed and not be closed by the one and opened again by the other.
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {}, centre);
  EXPECT_FALSE(label->property("showsDetails").toBool());
  // Open again, then a click elsewhere closes it.
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {}, centre);
  EXPECT_TRUE(label->property("showsDetails").toBool());
  // Far from the label, which covers x 0 to 300 from y 380 down.
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {}, QPoint(590, 10));
  EXPECT_FALSE(label->property("showsDetails").toBool());
  // Without a context there is no button.
  label->setProperty("context",
                     testing::flowRowFixture(testing::plainFlow(), false).value("context"));
  EXPECT_FALSE(button->isVisible());
  EXPECT_TRUE(catcher.warnings().isEmpty()) << catcher.warnings().join("\n").toStdString();
}

// Compares two sections that differ in isList, then checks that a lazy section with a thousand
// rows creates just a few of them.
TEST_F(QmlComponents, SectionsListAndLazyLayouts) {
  WarningCatcher catcher;
  auto engine = testing::makeEngine();
  const QString qml = document(R"qml(
Column {
    width: 300
    VelkSection {
        objectName: "list"; width: 300; title: "List"; isList: true; spacing: 30
        Rectangle { width: 10; height: 10 } Rectangle { width: 10; height: 10 }
    }
    VelkSection {
        objectName: "spaced"; width: 300; title: "Spaced"; spacing: 30
        Rectangle { width: 10; height: 10 } Rectangle { width: 10; height: 10 }
    }
    VelkSection {
        objectName: "lazy"; width: 300; height: 200; title: "Lazy"; isList: true; isLazy: true; fillsHeight: true
        model: 1000
        delegate: Text { text: "row " + index; height: 20 }
    }
}
)qml");
  Shown shown = testing::show(*engine, qml, {}, QSize(300, 400));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  // Lets a frame be laid out, so that the heights and the rows of the lazy list are settled before
  // they are measured.
  testing::grab(*shown.window);
  const double title = testing::findItem(shown.item, "list")->implicitHeight() - 8;
  // A list: two 10-pt rows, no spacing, padding 4 and 4.
  const double list = testing::findItem(shown.item, "list")->implicitHeight();
  const double spaced = testing::findItem(shown.item, "spaced")->implicitHeight();
  // The title and the two 10-point rows are in both heights and cancel out. What is left is
  // spacing plus padding above and below: 54 for the spaced section and 8 for the list, a
  // difference of 46.
  EXPECT_DOUBLE_EQ(spaced - list, (30 + 12 + 12) - (0 + 4 + 4));
  EXPECT_GT(title, 0);
  // The lazy list stretches to the height given and builds only what it shows.
  QQuickItem* lazy = testing::findItem(testing::findItem(shown.item, "lazy"), "lazyRows");
  ASSERT_NE(lazy, nullptr);
  // The section is 200 high and its title and padding take a share, so the rows must get less than
  // 200 but still more than half.
  EXPECT_LT(lazy->height(), 200);
  EXPECT_GT(lazy->height(), 100);
  auto* content = lazy->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(content, nullptr);
  EXPECT_GT(content->childItems().size(), 0);
  // Rows of 20 in less than 200 points means about ten in view. The limit of 40 leaves room for
  // rows the view prepares outside it, yet is far from the thousand in the model.
  EXPECT_LT(content->childItems().size(), 40);
  EXPECT_EQ(lazy->property("count").toInt(), 1000);
  EXPECT_TRUE(catcher.warnings().isEmpty()) << catcher.warnings().join("\n").toStdString();
}

TEST_F(QmlComponents, ChangingTheLanguageRewritesShownTexts) {
  // Sets Chinese and restores the former language at the end of the test, even when an ASSERT
  // leaves early after English has been put into force.
  ScopedLanguage restore(UILanguage::kSimplifiedChinese);
  auto engine = testing::makeEngine();
  Shown shown =
      testing::show(*engine, document("RiskBadge { level: \"medium\" }"), {}, QSize(100, 30));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  EXPECT_EQ(shown.item->property("text").toString(), QStringLiteral("中"));
  // Fetches the very singleton that this engine's QML reads as Ui. A separately made UiPresenter
  // wouldn't reach the bindings of the shown badge.
  auto* ui = engine->singletonInstance<UiPresenter*>(qmlTypeId("Velk.Ui", 1, 0, "Ui"));
  ASSERT_NE(ui, nullptr);
  // The owner of the language puts English into force and hands it down; the design system
  // only redraws, it never changes the language in force itself.
  setCurrentLanguage(UILanguage::kEnglish);
  // Must follow the change of the language in force: the bindings are evaluated again here and
  // would otherwise pick up the old texts. The badge then reads "Medium" without having been
  // reloaded.
  ui->setLanguage(QStringLiteral("en"));
  EXPECT_EQ(ui->language(), QStringLiteral("en"));
  EXPECT_EQ(shown.item->property("text").toString(), QStringLiteral("Medium"));
  setCurrentLanguage(UILanguage::kSimplifiedChinese);
  ui->setLanguage(QStringLiteral("zh-Hans"));
  EXPECT_EQ(currentLanguage(), UILanguage::kSimplifiedChinese);
  EXPECT_EQ(shown.item->property("text").toString(), QStringLiteral("中"));
}

// One card of each kind in one picture, per appearance and language.
TEST_F(QmlComponents, GoldenCardGallery) {
  // The titles read Ui.revision before calling Ui.sectionTitle, because a binding tracks property
  // reads and not what a function call depends on. The two flow maps arrive as properties of the
  // page and are passed down from there.
  const QString qml = document(R"qml(
Rectangle {
    id: page
    width: 720; height: 420
    color: Theme.windowBackground
    property var row
    property var plain
    Column {
        x: 16; y: 16; spacing: 12
        Row {
            spacing: 12
            StatCard { width: 220; title: Ui.revision >= 0 ? Ui.sectionTitle("findings") : ""; value: "1,284"; detail: "24 h"; icon: "shieldAlert"; swatch: "red" }
            VelkSection {
                width: 440; title: Ui.revision >= 0 ? Ui.sectionTitle("connections") : ""; isList: true
                FlowRow { width: parent.width; row: page.row }
                VelkDivider { width: parent.width }
                FlowRow { width: parent.width; row: page.plain }
            }
        }
        VelkCard {
            width: 672
            Column {
                width: parent.width; spacing: 8
                Row {
                    spacing: 6
                    RiskBadge { level: "low" } RiskBadge { level: "medium" } RiskBadge { level: "high" }
                    RiskBadge { level: "critical" } RiskBadge { level: "" } ApplicationRiskBadge { standing: "acknowledged" }
                }
                ErrorNote { width: parent.width; note: "Couldn't reach the core (core.io)" }
                PathOnlyTrustWarning { width: parent.width }
                Row {
                    spacing: 8
                    VelkButton { kind: "primary"; text: "OK" } VelkButton { kind: "block"; text: "Block" }
                    VelkButton { kind: "trust"; text: "Approve" } VelkButton { kind: "secondary"; text: "Cancel" }
                    VelkButton { kind: "secondaryDestructive"; text: "Remove" }
                    VelkSegmentedControl { options: [{value: 0, title: "All"}, {value: 1, title: "In"}, {value: 2, title: "Out"}]; selection: 1 }
                    VelkSearchField { width: 160; prompt: "Search"; text: "curl" }
                }
                VelkKeyValueGrid { width: parent.width; rows: [{key: "Path", value: "/usr/bin/curl", monospaced: true}] }
            }
        }
    }
}
)qml");
  // Gives four pictures, cards-zh-light, cards-zh-dark, cards-en-light and cards-en-dark, each
  // from a new engine. The flow rows are made inside the loop, so their texts are in the language
  // of the picture.
  for (const UILanguage language : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
    ScopedLanguage scoped(language);
    for (const bool dark : {false, true}) {
      const QString name = QStringLiteral("cards-%1-%2")
                               .arg(language == UILanguage::kEnglish ? "en" : "zh")
                               .arg(dark ? "dark" : "light");
      SCOPED_TRACE(name.toStdString());
      WarningCatcher catcher;
      auto engine = testing::makeEngine();
      testing::theme(*engine)->setDark(dark);
      Shown shown = testing::show(*engine, qml,
                                  {{"row", testing::flowRowFixture(testing::sampleFlow(), false)},
                                   {"plain", testing::flowRowFixture(testing::plainFlow(), true)}},
                                  QSize(720, 420));
      ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
      // An empty string means the picture matches its golden image; otherwise the text says what
      // differs.
      const QString mismatch = testing::compareWithGolden(testing::grab(*shown.window), name);
      EXPECT_TRUE(mismatch.isEmpty()) << mismatch.toStdString();
      EXPECT_TRUE(catcher.warnings().isEmpty()) << catcher.warnings().join("\n").toStdString();
    }
  }
}

}  // namespace
}  // namespace velk::app::ui
