#pragma once
// The program's QML types, registered once before any document is loaded
// (Application::registerTypes, or a test's engine set-up with objects of
// its own). Every type is version 1.0; singletons stay the program's, so
// no engine deletes them and every engine gets the same object.
//
//   module                 name                          kind         object / reason
//   (meta type)            TimeData                      -            VELKLinkVideoManager::registerMetaTypes
//   VELK.Controls, VELK.Link  the cloud library's own types (VELKCloud::registerCustomQmlType)
//   VELK                   VELKCloud                     singleton    VELKCloud::instance()
//   VELK.Kestrow.Remover   LinkRemoverManager            singleton    linkRemoverManager
//   VELK.Kestrow.Remover   RemoverConfiguration, LinkConfiguration, TransmissionProtocol,
//                          LinkInterface, RemoverConfigurationListModel (registerRemoverQmlTypes)
//   PX.Controls            PXMsg                         creatable    AppMessage
//   PX.Controls            LinkDevice, PXRemoverInfo     creatable    legacy::VELKLinkDevice, RemoverInformation
//   PX.Controls            ApplicationVersion            creatable
//   PX.Controllers         DeviceManagerController       creatable
//   PX.Controllers         UpdateController              uncreatable  "Uncreatable the Component!" (Http2File)
//   PX.Controllers         VideoViewerController         uncreatable  "Uncreatable the Component!"
//   PX.Controllers         TransmitController            singleton    transmitSettings
//   PX.Controllers         LoginController               singleton    loginController
//   PX.Controllers         RegisterAndFindBackPasswordController  uncreatable "Uncreatable the Component!"
//   PX.Managers            DataTransmissionWatcher       singleton    null (no live view uses it)
//   PX.Managers            LinkVideoManager              singleton    linkVideoManager
//   PX.Managers            MessageManager                singleton    appMessageManager
//   PX.Managers            LinkManager, RemoverManager   singleton    null (the earlier client and relay store)
//   PX.Managers            VideoWindowsManager           singleton    videoWindowsManager
//   PX.Managers            VideoManager                  singleton    videoManager
//   PX.Managers            UpdateManager                 uncreatable  "Uncreatable the Component(UpdateManager)!"
//   PX.Locale              I18n                          singleton    i18n
//   PXApplication          PXApplication                 singleton    application
//   PXApplication          ProgramWindows                singleton    ProgramWindows::instance()
//   PX.Environment         RenderEnvironment             singleton    RenderEnvironment::instance()
//   VELK.Utils             TimeUtils, Validator          singleton    their instance()
//   View.Controller        PersonalCenterController, DeviceController, TeamController,
//                          CameraController              singleton    ViewCollectorFactory (over shellHost)
//   (meta types)           RTPPacket, RTPDecoder::Metadata
//   VELK.Async             VELKResponser, VELKResponseSuccess, VELKResponseError, VELKJSResponser
//                                                        uncreatable  "Uncreatable the Component!"
//   VELK.Async             VELKJSResponserHelper         singleton    responserHelper
//   VELK.Account           AccountManager                singleton    accountManager
//   VELK.Account           AccountModel                  uncreatable  "Uncreatable the Component!"
//   VELK.Config            TeamConfiguration             uncreatable  "register for configuration"
//   VELK.Config            Configuration                 singleton    configuration
//   VELK.Video             VideoViewSource               uncreatable  "register for VideoViewManager"
//   VELK.Video             VideoViewManager              singleton    videoViewManager
//   VELK.Async             AsyncResult, AsyncError, AsyncTask
//                                                        uncreatable  "register for QMLPromiseAsyncTaskController"
//   VELK.Async             QMLPromiseAsyncTaskController singleton    promiseController
//   VELK.Network           NetworkInterfaceManager       singleton    networkInterfaceManager
//
// A singleton whose object is null here reads as null in QML.
class AccountManager;
class AppMessageManager;
class Application;
class Configuration;
class I18n;
class LinkRemoverManager;
class LoginController;
class NetworkInterfaceManager;
class QMLPromiseAsyncTaskController;
class ShellHost;
class TransmitSettingsController;
class VELKLinkVideoManager;
class VideoManager;
class VELKJSResponserHelper;
class VideoViewManager;
class VideoWindowsManager;

struct ProgramQmlObjects
{
    Application *application = nullptr;
    // The view controllers' host; must be set.
    ShellHost *shellHost = nullptr;
    LinkRemoverManager *linkRemoverManager = nullptr;
    TransmitSettingsController *transmitSettings = nullptr;
    LoginController *loginController = nullptr;
    AppMessageManager *appMessageManager = nullptr;
    VideoWindowsManager *videoWindowsManager = nullptr;
    I18n *i18n = nullptr;
    VELKJSResponserHelper *responserHelper = nullptr;
    AccountManager *accountManager = nullptr;
    Configuration *configuration = nullptr;
    VideoViewManager *videoViewManager = nullptr;
    QMLPromiseAsyncTaskController *promiseController = nullptr;
    NetworkInterfaceManager *networkInterfaceManager = nullptr;
    VideoManager *videoManager = nullptr;
    VELKLinkVideoManager *linkVideoManager = nullptr;
};

// Registers the table above, in its order. Once per process: a second call
// does nothing. The objects must outlive every engine.
void registerProgramQmlTypes(const ProgramQmlObjects &objects);

// The objects the registration serves (all null before it).
const ProgramQmlObjects &programQmlObjects();
