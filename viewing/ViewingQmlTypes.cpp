/*
 * Registers the viewing types and hands QML engines existing C++ objects as singletons. The
 * provider callbacks capture nothing, so the managers reach them through two file-level pointers,
 * which are set before the singletons are registered.
 */
#include "ViewingQmlTypes.h"

#include "RenderEnvironment.h"
#include "VideoDecoderController.h"
#include "VideoViewManager.h"
#include "VideoViewSource.h"
#include "VideoWindowsManager.h"

#include <QPointer>
#include <QQmlEngine>

void registerVideoViewSourceType(const char *uri, int major, int minor)
{
    qRegisterMetaType<VideoViewSource *>("VideoViewSource*");
    qmlRegisterUncreatableType<VideoViewSource>(uri, major, minor, "VideoViewSource",
                                                QStringLiteral("register for VideoViewManager"));
}

namespace {

// The application's managers, handed to every engine that asks (a program
// may load its windows in more than one engine).
QPointer<VideoViewManager> g_viewManager;
QPointer<VideoWindowsManager> g_windowsManager;

// An engine takes ownership of what a singleton provider returns unless the object is marked as
// C++ owned. Without the mark, the first engine destroyed would delete an object that others still
// use.
template<typename T> QObject *provide(T *object)
{
    // The manager pointers turn null when their object is destroyed, so a late request yields
    // null, not a dangling pointer.
    if (object) {
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    }
    return object;
}

} // namespace

void registerViewingQmlTypes(VideoViewManager *viewManager, VideoWindowsManager *windowsManager)
{
    registerVideoDecodingMetaTypes();
    qmlRegisterSingletonType<RenderEnvironment>(
        "PX.Environment", 1, 0, "RenderEnvironment",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return provide(RenderEnvironment::instance()); });
    registerVideoViewSourceType("VELK.Video", 1, 0);
    g_viewManager = viewManager;
    g_windowsManager = windowsManager;
    // A null manager leaves its QML name unregistered.
    if (viewManager) {
        qmlRegisterSingletonType<VideoViewManager>(
            "VELK.Video", 1, 0, "VideoViewManager",
            [](QQmlEngine *, QJSEngine *) -> QObject * { return provide(g_viewManager.data()); });
    }
    if (windowsManager) {
        qmlRegisterSingletonType<VideoWindowsManager>(
            "PX.Managers", 1, 0, "VideoWindowsManager",
            [](QQmlEngine *, QJSEngine *) -> QObject * { return provide(g_windowsManager.data()); });
    }
}
