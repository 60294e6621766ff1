/*
 * Registers the compiled-in QML resources and the linked-in font data once per process, and makes
 * the font the application default on request. installApplicationFont() registers the resources
 * itself first, because the font is loaded from a resource path.
 */
#include "QmlResources.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QResource>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

extern "C" const unsigned char kestrow_font_rcc[];

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerQmlResources()
{
    Q_INIT_RESOURCE(qml);
    if (!QResource::registerResource(kestrow_font_rcc)) {
        qWarning("The application font's resources could not be registered");
    }
}

void initQmlResources()
{
    // call_once makes a second thread wait until the registration has finished, so no caller
    // returns before the resources can be used.
    static std::once_flag once;
    std::call_once(once, registerQmlResources);
}

QString installApplicationFont()
{
    initQmlResources();
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/font/SourceHanSansCN-Normal.otf"));
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        qWarning("The application font could not be added");
        return QString();
    }
    QFont font = QGuiApplication::font();
    font.setFamily(families.first());
    QGuiApplication::setFont(font);
    return families.first();
}
