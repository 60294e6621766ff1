// The Qt Quick test runner of the interface: each engine is set up as the
// program sets up its own (resources, font, the real C++ types, a
// catalogue), with the cloud library pointed at a cloud simulator.
//
//   KESTROW_QML_LANGUAGE  zh_CN (default), en_US, or "none" for the sources
//   KESTROW_QML_CLOUD     0: no simulator (the library's links stay closed)
//
// The tests type into their windows, so each run has an X server of its own
// (Xvfb) where no other process's window can take the keyboard focus; with
// KESTROW_SHARED_DISPLAY set, or without Xvfb, it uses the display it was
// given. Without any display (X11 or Wayland) the run is skipped with exit
// code 77: the documents draw through OpenGL effects that need a real window
// system.
#include "QmlStage.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

#include <cstdio>
#include <cstdlib>

class KestrowQmlSetup : public QObject
{
    Q_OBJECT
public:
    KestrowQmlSetup()
    {
        QmlStage::startPrivateDisplay();
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            std::printf("SKIP: no display (DISPLAY or WAYLAND_DISPLAY); run under xvfb-run\n");
            std::exit(77);
        }
        QmlStage::prepareProcess();
    }

public slots:
    void applicationAvailable()
    {
        QmlStage::Options options;
        const QString language = qEnvironmentVariable("KESTROW_QML_LANGUAGE", QStringLiteral("zh_CN"));
        options.language = language == QLatin1String("none") ? QString() : language;
        options.cloud = qEnvironmentVariable("KESTROW_QML_CLOUD") != QLatin1String("0");
        if (!QmlStage::instance()->start(options)) {
            qFatal("QML stage: %s", qPrintable(QmlStage::instance()->errorString()));
        }
    }

    void qmlEngineAvailable(QQmlEngine *engine) { QmlStage::instance()->attach(engine); }
};

QUICK_TEST_MAIN_WITH_SETUP(kestrow_qml, KestrowQmlSetup)

#include "QmlTestMain.moc"
