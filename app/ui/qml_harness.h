#pragma once

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace velk::app::ui {
class Theme;
}

namespace velk::app::ui::testing {

// The engine's Theme singleton (appearance switch).
Theme* theme(QQmlEngine& engine);

// Starts the one offscreen application of the test process: software rendering, the pinned
// fonts of testdata/fonts.conf, UTC. Call before any Qt object is made.
void ensureGuiApplication();

// Collects every warning Qt or QML reports while it lives; a test fails on any of them.
class WarningCatcher {
 public:
  WarningCatcher();
  ~WarningCatcher();
  WarningCatcher(const WarningCatcher&) = delete;
  WarningCatcher& operator=(const WarningCatcher&) = delete;
  const QStringList& warnings() const;
};

// One QML item shown in its own offscreen window of `size`, on the window background.
struct Shown {
  std::unique_ptr<QQuickWindow> window;
  QQuickItem* item = nullptr;  // owned by the window's content item
  QString error;               // component errors, empty when it loaded
};

// Loads `qml` (a document importing Velk.Ui) with the initial properties and shows it.
Shown show(QQmlEngine& engine, const QString& qml, const QVariantMap& properties, QSize size);
// Renders the window now.
QImage grab(QQuickWindow& window);

// A QML engine that finds the Velk.Ui module linked into the test.
std::unique_ptr<QQmlEngine> makeEngine();

// Compares `image` with <goldenFolder>/<name>.png (app/ui/golden by default): same size, and
// at most 0.5 % of pixels differing by more than 40 in any channel (anti-aliasing and font
// hinting differ a little between machines). With VELK_UPDATE_GOLDEN=1 the golden is written
// instead. Returns an empty string when it matches, else why not.
QString compareWithGolden(const QImage& image, const QString& name,
                          const QString& goldenFolder = QStringLiteral(VELK_UI_SOURCE_DIR
                                                                       "/golden"));

// Finds a descendant item by its objectName.
QQuickItem* findItem(QQuickItem* root, const QString& objectName);

// A field of the list row an item shows: its `property` holds the row's model object (one
// property per role) or a plain map. Invalid when the item holds neither.
QVariant rowField(const QObject* item, const char* property, const char* field);

}  // namespace velk::app::ui::testing
