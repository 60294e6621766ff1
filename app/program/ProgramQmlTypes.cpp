/*
 * Makes the program's C++ classes and objects usable from QML, as shared singletons, as types a
 * document can create, and as types it can only refer to. Registration copies the caller's set of
 * pointers into one file-wide variable and gives Qt a provider function for each singleton. Qt
 * calls that provider later, when an engine first needs the object, and the provider then reads
 * its pointer from the variable. Singletons outside the set come from their class's own instance()
 * or are served as null.
 */
#include "ProgramQmlTypes.h"

#include "AccountManager.h"
#include "AppMessageManager.h"
#include "Application.h"
#include "ApplicationVersion.h"
#include "AsyncTask.h"
#include "Configuration.h"
#include "DeviceManagerController.h"
#include "Http2File.h"
#include "I18n.h"
#include "LegacyLinkDevice.h"
#include "LegacyLinkManager.h"
#include "LinkRemoverManager.h"
#include "LoginController.h"
#include "NetworkInterfaceManager.h"
#include "ProgramWindows.h"
#include "RegisterAndFindBackPasswordController.h"
#include "RemoverInformation.h"
#include "RemoverManager.h"
#include "RemoverQmlTypes.h"
#include "RenderEnvironment.h"
#include "TimeUtils.h"
#include "TransmitSettingsController.h"
#include "UpdateManager.h"
#include "VELKCloud.h"
#include "VELKDataTransmissionWatcher.h"
#include "VELKLinkVideoManager.h"
#include "VELKResponser.h"
#include "Validator.h"
#include "VideoDecoderController.h"
#include "VideoManager.h"
#include "VideoViewerController.h"
#include "VideoViewManager.h"
#include "VideoWindowsManager.h"
#include "ViewCollectorFactory.h"
#include "ViewingQmlTypes.h"
#include "rtppacket.h"

#include <QQmlEngine>

namespace {

// Holds pointers only and owns none of the objects. The providers are plain functions without
// captured state, so what they serve has to be reachable from here.
ProgramQmlObjects registered;

// Qt reports this text when a document tries to create such a type. It is built during static
// initialisation, so registration must not run from another file's static initialiser.
const QString Uncreatable = QStringLiteral("Uncreatable the Component!");

// A singleton provider: the registered object, kept by the program.
template<typename T, T *ProgramQmlObjects::*Member>
QObject *provide(QQmlEngine *, QJSEngine *)
{
    // Member is a template argument, so every registered field gets a provider function of its
    // own: provide<I18n, &ProgramQmlObjects::i18n> reads registered.i18n.
    T *object = registered.*Member;
    if (object) {
        // Without this the engine would own what a provider returns and delete it on its own
        // destruction, leaving the next engine with a dangling pointer.
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    }
    return object;
}

// T and the field's type must agree, otherwise the template does not compile; a pointer cannot end
// up under another class's name.
template<typename T, T *ProgramQmlObjects::*Member>
void registerSingleton(const char *uri, const char *name)
{
    qmlRegisterSingletonType<T>(uri, 1, 0, name, &provide<T, Member>);
}

// For classes that keep their own single object. Here instance() runs when an engine asks, not
// when the type is registered.
template<typename T>
QObject *provideInstance(QQmlEngine *, QJSEngine *)
{
    T *object = T::instance();
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

// Keeps the name known to QML, so documents that import and mention the singleton still resolve
// it, with null as its value.
QObject *provideNothing(QQmlEngine *, QJSEngine *)
{
    return nullptr;
}

} // namespace

// The reference stays valid for the whole run and shows the registered pointers once registration
// has happened.
const ProgramQmlObjects &programQmlObjects()
{
    return registered;
}

void registerProgramQmlTypes(const ProgramQmlObjects &objects)
{
    static bool done = false;
    if (done) {
        return;
    }
    // Set before the work starts, so a nested call returns as well. A later call with different
    // objects changes nothing: the first set stays in use.
    done = true;
    // A copy: a pointer the caller fills in afterwards does not reach QML, which goes on seeing
    // null for that field.
    registered = objects;
    // Checked only in builds with assertions enabled; the pointer is used further down for the
    // view controllers.
    Q_ASSERT_X(objects.shellHost, "registerProgramQmlTypes", "the view controllers need the shell");

    VELKLinkVideoManager::registerMetaTypes();
    // Uses the cloud library, so ProgramOptions::configureCloud has to run before this function.
    VELKCloud::instance()->registerCustomQmlType();
    qmlRegisterSingletonType<VELKCloud>("VELK", 1, 0, "VELKCloud", &provideInstance<VELKCloud>);

    registerSingleton<LinkRemoverManager, &ProgramQmlObjects::linkRemoverManager>("VELK.Kestrow.Remover",
                                                                                 "LinkRemoverManager");
    registerRemoverQmlTypes("VELK.Kestrow.Remover");

    qmlRegisterType<AppMessage>("PX.Controls", 1, 0, "PXMsg");
    qmlRegisterType<legacy::VELKLinkDevice>("PX.Controls", 1, 0, "LinkDevice");
    qmlRegisterType<RemoverInformation>("PX.Controls", 1, 0, "PXRemoverInfo");
    qmlRegisterType<ApplicationVersion>("PX.Controls", 1, 0, "ApplicationVersion");

    qmlRegisterType<DeviceManagerController>("PX.Controllers", 1, 0, "DeviceManagerController");
    // The QML name differs from the class name here. Uncreatable types still give documents their
    // enums and let them handle objects that come from C++.
    qmlRegisterUncreatableType<Http2File>("PX.Controllers", 1, 0, "UpdateController", Uncreatable);
    qmlRegisterUncreatableType<VideoViewerController>("PX.Controllers", 1, 0, "VideoViewerController", Uncreatable);
    registerSingleton<TransmitSettingsController, &ProgramQmlObjects::transmitSettings>("PX.Controllers",
                                                                                       "TransmitController");
    registerSingleton<LoginController, &ProgramQmlObjects::loginController>("PX.Controllers", "LoginController");
    qmlRegisterUncreatableType<RegisterAndFindBackPasswordController>(
        "PX.Controllers", 1, 0, "RegisterAndFindBackPasswordController", Uncreatable);

    qmlRegisterSingletonType<VELKDataTransmissionWatcher>("PX.Managers", 1, 0, "DataTransmissionWatcher",
                                                          &provideNothing);
    registerSingleton<VELKLinkVideoManager, &ProgramQmlObjects::linkVideoManager>("PX.Managers", "LinkVideoManager");
    registerSingleton<AppMessageManager, &ProgramQmlObjects::appMessageManager>("PX.Managers", "MessageManager");
    // The earlier link client and relay store: nothing constructs their
    // managers.
    qmlRegisterSingletonType<legacy::VELKLinkManager>("PX.Managers", 1, 0, "LinkManager", &provideNothing);
    qmlRegisterSingletonType<RemoverManager>("PX.Managers", 1, 0, "RemoverManager", &provideNothing);
    registerSingleton<VideoWindowsManager, &ProgramQmlObjects::videoWindowsManager>("PX.Managers",
                                                                                   "VideoWindowsManager");
    registerSingleton<VideoManager, &ProgramQmlObjects::videoManager>("PX.Managers", "VideoManager");
    qmlRegisterUncreatableType<UpdateManager>("PX.Managers", 1, 0, "UpdateManager",
                                              QStringLiteral("Uncreatable the Component(UpdateManager)!"));

    registerSingleton<I18n, &ProgramQmlObjects::i18n>("PX.Locale", "I18n");
    // Module and type share one name: a document imports PXApplication 1.0 and then uses
    // PXApplication.
    registerSingleton<Application, &ProgramQmlObjects::application>("PXApplication", "PXApplication");
    qmlRegisterSingletonType<ProgramWindows>("PXApplication", 1, 0, "ProgramWindows",
                                             &provideInstance<ProgramWindows>);
    qmlRegisterSingletonType<RenderEnvironment>("PX.Environment", 1, 0, "RenderEnvironment",
                                                &provideInstance<RenderEnvironment>);
    qmlRegisterSingletonType<TimeUtils>("VELK.Utils", 1, 0, "TimeUtils", &provideInstance<TimeUtils>);
    qmlRegisterSingletonType<Validator>("VELK.Utils", 1, 0, "Validator", &provideInstance<Validator>);

    // Called for its effect, with the result ignored: it is given the shell that the view
    // controllers work through.
    ViewCollectorFactory::instance(objects.shellHost);

    registerRTPDecoderMetaTypes();

    // Takes the pointer itself rather than a field of the registered set, so the provide template
    // above plays no part for this object.
    registerResponserQmlTypes(objects.responserHelper);

    registerSingleton<AccountManager, &ProgramQmlObjects::accountManager>("VELK.Account", "AccountManager");
    qmlRegisterUncreatableType<AccountModel>("VELK.Account", 1, 0, "AccountModel", Uncreatable);

    qmlRegisterUncreatableType<TeamConfiguration>("VELK.Config", 1, 0, "TeamConfiguration",
                                                  QStringLiteral("register for configuration"));
    registerSingleton<Configuration, &ProgramQmlObjects::configuration>("VELK.Config", "Configuration");

    registerVideoDecodingMetaTypes();
    // Module and version are passed in and must match the next registration, so that one import
    // covers both names.
    registerVideoViewSourceType("VELK.Video", 1, 0);
    registerSingleton<VideoViewManager, &ProgramQmlObjects::videoViewManager>("VELK.Video", "VideoViewManager");

    registerAsyncTaskQmlTypes(objects.promiseController);

    registerSingleton<NetworkInterfaceManager, &ProgramQmlObjects::networkInterfaceManager>(
        "VELK.Network", "NetworkInterfaceManager");
}
