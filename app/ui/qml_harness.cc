/*
 * Loads QML text into a window rendered offscreen in software, grabs it as an image and compares
 * that with a stored picture, while Qt's warnings are gathered on the side. A test calls
 * ensureGuiApplication() first, makes an engine with makeEngine(), passes it to show(), and hands
 * the window to grab(), whose image goes to compareWithGolden(). Warnings take a separate path,
 * through a process-wide message handler and file-level state behind one mutex.
 */
#include "app/ui/qml_harness.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlextensionplugin.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlComponent>
#include <QtPlugin>
#include <cstdlib>
#include <ctime>

#include "app/ui/theme.h"

// A static plugin has to be referenced by name to be linked in and registered; the macro does that
// and must stand outside any namespace.
Q_IMPORT_QML_PLUGIN(Velk_UiPlugin)

namespace velk::app::ui::testing {
namespace {

// Qt can log from any thread, so the list and the pointer to it are touched under this mutex.
QMutex warnings_mutex;
// Null while no catcher lives; otherwise points to the static list in the WarningCatcher
// constructor.
QStringList* active_warnings = nullptr;
QtMessageHandler previous_handler = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Warning, critical and fatal messages are collected. The lock ends with this block, before the
  // message is passed on, so a previous handler that takes its time or logs does not hold the
  // mutex.
  if (type != QtDebugMsg && type != QtInfoMsg) {
    QMutexLocker lock(&warnings_mutex);
    if (active_warnings) active_warnings->push_back(message);
  }
  if (previous_handler) previous_handler(type, context, message);
}

}  // namespace

void ensureGuiApplication() {
  // An application that already exists is kept, and the environment then stays as it is.
  if (QCoreApplication::instance()) return;
  // The variables must be set before QGuiApplication is constructed, since the platform plugin and
  // fonts are chosen from them during start-up.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
  qputenv("FONTCONFIG_FILE", VELK_UI_SOURCE_DIR "/testdata/fonts.conf");
  qputenv("XDG_CACHE_HOME", QDir::tempPath().toUtf8() + "/velk-ui-test-cache");
  qputenv("QT_SCALE_FACTOR", "1");
  qputenv("XDG_RUNTIME_DIR", QDir::tempPath().toUtf8());
  qputenv("TZ", "UTC");
  tzset();
  // QGuiApplication keeps references to argc and argv, so both must live as long as it does; the
  // application itself is never deleted.
  static int argc = 1;
  static char name[] = "velk_app_ui_qml_test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
}

// One catcher may live at a time: a second would save collectWarnings as its own previous handler,
// which would then call itself without end.
WarningCatcher::WarningCatcher() {
  static QStringList list;
  QMutexLocker lock(&warnings_mutex);
  list.clear();
  active_warnings = &list;
  previous_handler = qInstallMessageHandler(collectWarnings);
}

WarningCatcher::~WarningCatcher() {
  // The handler is restored first so that new messages bypass the list; a call already inside
  // collectWarnings then finds either the list or null under the mutex.
  qInstallMessageHandler(previous_handler);
  QMutexLocker lock(&warnings_mutex);
  active_warnings = nullptr;
}

const QStringList& WarningCatcher::warnings() const {
  // The lock covers only the pointer read. The returned reference is to the static list, which
  // later warnings extend and the next catcher empties.
  QMutexLocker lock(&warnings_mutex);
  return *active_warnings;
}

Theme* theme(QQmlEngine& engine) {
  // The module registers its types when it is first imported.
  QQmlComponent loader(&engine);
  // Compiling this import is enough to register the types, so no object is created from it. Before
  // that, qmlTypeId() can return -1.
  loader.setData("import Velk.Ui\nimport QtQml\nQtObject {}\n",
                 QUrl(QStringLiteral("file:///velk-test/Load.qml")));
  const int id = qmlTypeId("Velk.Ui", 1, 0, "Theme");
  Theme* theme = id < 0 ? nullptr : engine.singletonInstance<Theme*>(id);
  if (!theme) qFatal("the Velk.Ui Theme singleton is not registered");
  return theme;
}

std::unique_ptr<QQmlEngine> makeEngine() {
  auto engine = std::make_unique<QQmlEngine>();
  // Lets imports resolve to modules stored in the binary's own resources.
  engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  return engine;
}

// Callers must check `error` first: after a failed compile or creation both window and item are
// null, while a root that is not an item leaves an empty, unshown window.
Shown show(QQmlEngine& engine, const QString& qml, const QVariantMap& properties, QSize size) {
  Shown shown;
  QQmlComponent component(&engine);
  component.setData(qml.toUtf8(), QUrl(QStringLiteral("file:///velk-test/Fixture.qml")));
  if (component.isError()) {
    shown.error = component.errorString();
    return shown;
  }
  QObject* object = component.createWithInitialProperties(properties);
  if (!object) {
    shown.error = component.errorString();
    return shown;
  }
  shown.window = std::make_unique<QQuickWindow>();
  shown.window->resize(size);
  shown.item = qobject_cast<QQuickItem*>(object);
  if (!shown.item) {
    // Nothing owns the object yet, so it has to be deleted here.
    delete object;
    shown.error = QStringLiteral("not an item");
    return shown;
  }
  // Two separate parents are needed: the visual parent puts the item in the scene, the QObject
  // parent makes the window delete it.
  shown.item->setParentItem(shown.window->contentItem());
  object->setParent(shown.window.get());
  shown.window->show();
  QCoreApplication::processEvents();
  return shown;
}

QImage grab(QQuickWindow& window) {
  // Applies changes still waiting in the event queue, so the picture shows the current state.
  QCoreApplication::processEvents();
  return window.grabWindow().convertToFormat(QImage::Format_ARGB32);
}

QString compareWithGolden(const QImage& image, const QString& name, const QString& goldenFolder) {
  const QString path = goldenFolder + QStringLiteral("/") + name + QStringLiteral(".png");
  // Checked before the golden is read, so a missing or outdated one can be replaced; nothing is
  // compared in this mode.
  if (qEnvironmentVariable("VELK_UPDATE_GOLDEN") == QStringLiteral("1")) {
    return image.save(path, "PNG", 9) ? QString() : QStringLiteral("cannot write ") + path;
  }
  QImage golden(path);
  if (golden.isNull()) {
    return QStringLiteral("no golden at %1; write it with VELK_UPDATE_GOLDEN=1").arg(path);
  }
  golden = golden.convertToFormat(QImage::Format_ARGB32);
  if (golden.size() != image.size()) {
    return QStringLiteral("size %1x%2, golden %3x%4")
        .arg(image.width())
        .arg(image.height())
        .arg(golden.width())
        .arg(golden.height());
  }
  qint64 differing = 0;
  for (int y = 0; y < image.height(); ++y) {
    // Both rows are read as 32-bit pixels. Only the golden is converted here, so `image` must come
    // in such a format, as grab() delivers it.
    const QRgb* a = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const QRgb* b = reinterpret_cast<const QRgb*>(golden.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // The largest channel difference decides, so a pixel counts once however many channels
      // differ; a difference of exactly 40 still passes.
      const int d =
          std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                    std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
      if (d > 40) ++differing;
    }
  }
  // 400x300 gives 120000 / 200 = 600 pixels. The division rounds down, so images under 200 pixels
  // tolerate none.
  const qint64 allowed = qint64(image.width()) * image.height() / 200;
  if (differing > allowed) {
    image.save(QDir::tempPath() + QStringLiteral("/") + name + QStringLiteral(".actual.png"));
    return QStringLiteral("%1 pixels differ (at most %2); the image is in %3")
        .arg(differing)
        .arg(allowed)
        .arg(QDir::tempPath() + QStringLiteral("/") + name + QStringLiteral(".actual.png"));
  }
  return {};
}

// Searches depth first along visual children, starting with root itself; with duplicate names the
// first one met wins. Null root or no match gives null.
QQuickItem* findItem(QQuickItem* root, const QString& objectName) {
  if (!root) return nullptr;
  if (root->objectName() == objectName) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findItem(child, objectName)) return found;
  }
  return nullptr;
}

QVariant rowField(const QObject* item, const char* property, const char* field) {
  const QVariant value = item->property(property);
  // The conversion yields null for a plain map or an absent property; toMap() then gives the map
  // or an empty one, whose lookup is invalid.
  if (const QObject* row = value.value<QObject*>()) return row->property(field);
  return value.toMap().value(QString::fromLatin1(field));
}

}  // namespace velk::app::ui::testing

// Under the leak checker: fontconfig keeps its font cache for the life of the process and
// frees it only in FcFini, which Qt never calls; that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
