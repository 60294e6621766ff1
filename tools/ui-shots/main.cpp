// kestrow-ui-shots: pictures of QML views in named states, in Chinese and in
// English, for a person to compare with the intended layout.
//
//   kestrow-ui-shots [--out DIR] [--lang zh_CN,en_US] [--no-cloud] SHEET.qml...
//
// A sheet is a QML document whose root (a Window, or an Item that the tool
// puts in a window of its implicit size) offers
//
//   property var shots: ["closed", "open", ...]   the named states, in order
//   function enter(name)                          drives the view there
//   property var target                           optional: the window to take
//                                                 (a dialog window the sheet opened)
//   property bool ready                           optional: false while the state
//                                                 waits for something (the cloud)
//
// Each shot starts from a fresh copy of the sheet. After enter() the tool
// runs the animations to their end on its own clock (so no picture catches
// one half-way and none waits in real time), waits for `ready`, and takes
// the window's picture as the scene graph draws it (OpenGL, on an X server
// of its own when Xvfb is installed, else on the display it was given). It writes DIR/<sheet>/<lang>/<shot>.png and a contact
// sheet DIR/<sheet>.png with the languages side by side, and prints the
// contact sheets' paths. The cloud library talks to a cloud simulator
// (demo data) unless --no-cloud. Without a display it exits with 77.
#include "QmlStage.h"

#include <QAnimationDriver>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTextStream>
#include <QThread>

#include <memory>

namespace {

// The animation clock: animations advance only when the tool says so, in
// steps of one frame, until none runs.
class StepDriver : public QAnimationDriver
{
public:
    qint64 elapsed() const override { return _elapsed; }
    void step(int ms)
    {
        _elapsed += ms;
        advance();
    }

private:
    qint64 _elapsed = 0;
};

struct Shot
{
    QString name;
    QString language;
    QImage image;
};

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Waits until the window system shows the window (at most 20 s): a window
// that is not exposed yet has no surface to draw into.
bool waitExposed(QWindow *window)
{
    QElapsedTimer waited;
    waited.start();
    while (!window->isExposed() && waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return window->isExposed();
}

void processEvents(int rounds = 5)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Runs the animations to their end (at most 10 s of their time, so an
// endless one still gives a picture) and waits for the sheet's `ready`
// (at most 30 s).
void settle(StepDriver &driver, QObject *sheet)
{
    processEvents();
    int t = 0;
    for (; t < 10000 && driver.isRunning(); t += 16) {
        driver.step(16);
        processEvents(1);
    }
    if (qEnvironmentVariableIsSet("KESTROW_SHOTS_DEBUG")) {
        err() << "animations ran " << t << " ms" << Qt::endl;
    }
    QElapsedTimer waited;
    waited.start();
    while (sheet->property("ready").isValid() && !sheet->property("ready").toBool() && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    for (int t = 0; t < 10000 && driver.isRunning(); t += 16) {
        driver.step(16);
        processEvents(1);
    }
    processEvents();
}

QQuickWindow *windowOf(QObject *object)
{
    if (auto *window = qobject_cast<QQuickWindow *>(object)) {
        return window;
    }
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        return item->window();
    }
    return nullptr;
}

// One picture of one state of the sheet, or a null image with the reason
// printed.
QImage takeShot(QQmlEngine &engine, const QUrl &url, const QString &name, StepDriver &driver)
{
    QQmlComponent component(&engine, url);
    std::unique_ptr<QObject> sheet(component.create());
    if (!sheet) {
        err() << url.toString() << ": " << component.errorString() << Qt::endl;
        return QImage();
    }
    std::unique_ptr<QQuickWindow> frame;
    QQuickWindow *window = qobject_cast<QQuickWindow *>(sheet.get());
    if (!window) {
        auto *item = qobject_cast<QQuickItem *>(sheet.get());
        if (!item) {
            err() << url.toString() << ": the root is neither a Window nor an Item" << Qt::endl;
            return QImage();
        }
        frame = std::make_unique<QQuickWindow>();
        frame->setColor(Qt::white);
        item->setParentItem(frame->contentItem());
        frame->resize(qMax(1, int(item->width() > 0 ? item->width() : item->implicitWidth())),
                      qMax(1, int(item->height() > 0 ? item->height() : item->implicitHeight())));
        window = frame.get();
    }
    window->setPosition(0, 0);
    window->show();
    if (!waitExposed(window)) {
        err() << url.toString() << ": the window was never shown" << Qt::endl;
        return QImage();
    }
    processEvents();
    QMetaObject::invokeMethod(sheet.get(), "enter", Q_ARG(QVariant, name));
    settle(driver, sheet.get());

    QQuickWindow *target = windowOf(sheet->property("target").value<QObject *>());
    if (target && !waitExposed(target)) {
        err() << url.toString() << ": the window of the state " << name << " was never shown" << Qt::endl;
        return QImage();
    }
    QImage image = (target ? target : window)->grabWindow();
    if (image.isNull()) {
        err() << url.toString() << ": no picture of the state " << name << Qt::endl;
    }
    if (target && target != window) {
        target->hide();
    }
    window->hide();
    sheet.reset();
    processEvents();
    return image;
}

// The shots of one sheet on one page: a row per state, a column per
// language, each picture on a neutral grey that shows transparent margins.
QImage contactSheet(const QString &title, const QStringList &languages, const QStringList &names,
                    const QList<Shot> &shots)
{
    const int margin = 24;
    const int caption = 28;
    QVector<int> columnWidth(languages.size(), 0);
    QVector<int> rowHeight(names.size(), 0);
    for (const Shot &shot : shots) {
        const int c = languages.indexOf(shot.language);
        const int r = names.indexOf(shot.name);
        columnWidth[c] = qMax(columnWidth[c], shot.image.width());
        rowHeight[r] = qMax(rowHeight[r], shot.image.height());
    }
    int width = margin;
    for (int w : columnWidth) {
        width += w + margin;
    }
    int height = margin + caption;
    for (int h : rowHeight) {
        height += caption + h + margin;
    }
    QImage page(qMax(width, 320), height, QImage::Format_ARGB32_Premultiplied);
    page.fill(QColor(0xE4, 0xE6, 0xE8));
    QPainter painter(&page);
    QFont font = QGuiApplication::font();
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setPen(QColor(0x33, 0x33, 0x33));
    painter.drawText(QRect(margin, margin / 2, page.width() - 2 * margin, caption), Qt::AlignVCenter, title);
    int y = margin + caption;
    for (int r = 0; r < names.size(); ++r) {
        int x = margin;
        for (int c = 0; c < languages.size(); ++c) {
            painter.drawText(QRect(x, y, columnWidth[c], caption), Qt::AlignVCenter,
                             names[r] + QStringLiteral("  ·  ") + languages[c]);
            for (const Shot &shot : shots) {
                if (shot.name == names[r] && shot.language == languages[c]) {
                    painter.drawImage(x, y + caption, shot.image);
                }
            }
            x += columnWidth[c] + margin;
        }
        y += caption + rowHeight[r] + margin;
    }
    return page;
}

} // namespace

int main(int argc, char **argv)
{
    // Exit code 77 (a skipped test) without a window system to draw on.
    QmlStage::startPrivateDisplay();
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        err() << "kestrow-ui-shots needs a display (X11 or Wayland); run it under xvfb-run" << Qt::endl;
        return 77;
    }
    QmlStage::prepareProcess();
    qputenv("QSG_RENDER_LOOP", "basic");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrow-ui-shots"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Pictures of QML views in named states."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("out"), QStringLiteral("Folder of the pictures."), QStringLiteral("dir"),
                      QStringLiteral("screenshots")});
    parser.addOption({QStringLiteral("lang"), QStringLiteral("Languages, comma-separated."),
                      QStringLiteral("list"), QStringLiteral("zh_CN,en_US")});
    parser.addOption({QStringLiteral("no-cloud"), QStringLiteral("No cloud simulator.")});
    parser.addPositionalArgument(QStringLiteral("sheet"), QStringLiteral("QML sheet documents."));
    parser.process(app);
    if (parser.positionalArguments().isEmpty()) {
        parser.showHelp(2);
    }
    if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
        QGuiApplication::platformName() == QLatin1String("minimal")) {
        err() << "kestrow-ui-shots needs a window system with OpenGL (X11, or xvfb-run)" << Qt::endl;
        return 2;
    }

    // No blinking cursor in a picture.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    StepDriver driver;
    driver.install();

    QmlStage::Options options;
    options.cloud = !parser.isSet(QStringLiteral("no-cloud"));
    QmlStage *stage = QmlStage::instance();
    if (!stage->start(options)) {
        err() << "kestrow-ui-shots: " << stage->errorString() << Qt::endl;
        return 1;
    }
    QQmlEngine engine;
    stage->attach(&engine);

    const QStringList languages = parser.value(QStringLiteral("lang")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QDir out(parser.value(QStringLiteral("out")));
    int failures = 0;
    for (const QString &path : parser.positionalArguments()) {
        const QFileInfo file(path);
        const QString sheetName = file.completeBaseName();
        const QUrl url = QUrl::fromLocalFile(file.absoluteFilePath());
        QStringList names;
        {
            QQmlComponent component(&engine, url);
            std::unique_ptr<QObject> probe(component.create());
            if (!probe) {
                err() << path << ": " << component.errorString() << Qt::endl;
                ++failures;
                continue;
            }
            names = probe->property("shots").toStringList();
            if (auto *window = qobject_cast<QQuickWindow *>(probe.get())) {
                window->hide();
            }
        }
        QList<Shot> shots;
        for (const QString &language : languages) {
            if (!stage->setLanguage(language == QLatin1String("none") ? QString() : language)) {
                err() << "unknown language " << language << Qt::endl;
                return 2;
            }
            out.mkpath(sheetName + QLatin1Char('/') + language);
            for (const QString &name : qAsConst(names)) {
                QImage image = takeShot(engine, url, name, driver);
                if (image.isNull()) {
                    ++failures;
                    continue;
                }
                image.save(out.filePath(sheetName + QLatin1Char('/') + language + QLatin1Char('/') + name +
                                        QStringLiteral(".png")));
                shots.append({name, language, image});
            }
        }
        const QString sheetPath = out.filePath(sheetName + QStringLiteral(".png"));
        contactSheet(sheetName, languages, names, shots).save(sheetPath);
        QTextStream(stdout) << QFileInfo(sheetPath).absoluteFilePath() << Qt::endl;
    }
    return failures == 0 ? 0 : 1;
}
