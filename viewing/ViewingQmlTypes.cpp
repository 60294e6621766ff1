#include "ViewingQmlTypes.h"

#include "RenderEnvironment.h"
#include "VideoDecoderController.h"
#include "VideoViewManager.h"
#include "VideoViewSource.h"
#include "VideoWindowsManager.h"

#include <QQmlEngine>

void registerVideoViewSourceType(const char *uri, int major, int minor)
{
    qRegisterMetaType<VideoViewSource *>("VideoViewSource*");
    qmlRegisterUncreatableType<VideoViewSource>(uri, major, minor, "VideoViewSource",
                                                QStringLiteral("register for VideoViewManager"));
}

void registerViewingQmlTypes(VideoViewManager *viewManager, VideoWindowsManager *windowsManager)
{
    registerVideoDecodingMetaTypes();
    qmlRegisterSingletonType<RenderEnvironment>(
        "PX.Environment", 1, 0, "RenderEnvironment", [](QQmlEngine *, QJSEngine *) -> QObject * {
            RenderEnvironment *environment = RenderEnvironment::instance();
            QQmlEngine::setObjectOwnership(environment, QQmlEngine::CppOwnership);
            return environment;
        });
    registerVideoViewSourceType("VELK.Video", 1, 0);
    if (viewManager) {
        qmlRegisterSingletonInstance("VELK.Video", 1, 0, "VideoViewManager", viewManager);
    }
    if (windowsManager) {
        qmlRegisterSingletonInstance("PX.Managers", 1, 0, "VideoWindowsManager", windowsManager);
    }
}
