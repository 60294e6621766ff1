/*
 * Builds the view controllers once and hands the same objects to every QML engine that asks. The
 * first instance() call constructs the factory, which owns the controllers as its children, and
 * then registers the QML types. An engine later calls provide(), which finds the factory again
 * without naming a host.
 */
#include "ViewCollectorFactory.h"

#include "CameraController.h"
#include "DeviceController.h"
#include "DeviceListModel.h"
#include "PersonalCenterController.h"
#include "TeamController.h"

#include <QQmlEngine>

namespace {

constexpr const char *Uri = "View.Controller";

// A provider of one controller: fetched from the factory at call time and
// kept by the program, so that no engine ever deletes it.
template<typename T, T *(ViewCollectorFactory::*Get)() const>
QObject *provide(QQmlEngine *, QJSEngine *)
{
    T *controller = (ViewCollectorFactory::instance()->*Get)();
    // Without this the engine would own the singleton and delete it with itself, leaving the
    // factory's pointer dangling.
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

} // namespace

ViewCollectorFactory *ViewCollectorFactory::instance(ShellHost *host)
{
    // The host counts in the first call only. A controller's constructor must not call instance():
    // it would re-enter this initialiser.
    static ViewCollectorFactory *const factory = [host] {
        Q_ASSERT_X(host, "ViewCollectorFactory::instance", "the first call names the shell");
        auto *made = new ViewCollectorFactory(host);
        made->registerTypes();
        return made;
    }();
    return factory;
}

ViewCollectorFactory::ViewCollectorFactory(ShellHost *host)
    : QObject(nullptr),
      _personalCenterController(new PersonalCenterController(host, this)),
      _deviceController(new DeviceController(host, this)),
      _teamController(new TeamController(host, this)),
      _cameraController(new CameraController(this))
{
}

void ViewCollectorFactory::registerTypes()
{
    // QML's callback carries no context, so the getter is a template argument and each controller
    // gets its own provide().
    qmlRegisterSingletonType<PersonalCenterController>(
        Uri, 1, 0, "PersonalCenterController",
        &provide<PersonalCenterController, &ViewCollectorFactory::personalCenterController>);
    qmlRegisterSingletonType<DeviceController>(Uri, 1, 0, "DeviceController",
                                               &provide<DeviceController, &ViewCollectorFactory::deviceController>);
    // Not a singleton: each QML declaration makes its own model.
    qmlRegisterType<DeviceListModel>(Uri, 1, 0, "DeviceListModel");
    qmlRegisterSingletonType<TeamController>(Uri, 1, 0, "TeamController",
                                             &provide<TeamController, &ViewCollectorFactory::teamController>);
    qmlRegisterSingletonType<CameraController>(Uri, 1, 0, "CameraController",
                                               &provide<CameraController, &ViewCollectorFactory::cameraController>);
}
