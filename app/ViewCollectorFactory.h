#pragma once

#include <QObject>

class CameraController;
class DeviceController;
class PersonalCenterController;
class ShellHost;
class TeamController;

// The four request controllers of the views, made once and published to QML
// as the singletons "PersonalCenterController", "DeviceController",
// "TeamController" and "CameraController" of "View.Controller" 1.0, with
// the type "DeviceListModel" that the device lists show. Every
// engine gets the same four objects and none of them may delete one; they
// live until the process ends. GUI thread.
class ViewCollectorFactory : public QObject
{
    Q_OBJECT
public:
    // The factory, made by the first call (thread-safe), which also makes
    // the controllers over `host` and registers the four types. The first
    // call must name the host (the Application); later calls may pass null
    // and get the same factory.
    static ViewCollectorFactory *instance(ShellHost *host = nullptr);

    PersonalCenterController *personalCenterController() const { return _personalCenterController; }
    DeviceController *deviceController() const { return _deviceController; }
    TeamController *teamController() const { return _teamController; }
    CameraController *cameraController() const { return _cameraController; }

private:
    explicit ViewCollectorFactory(ShellHost *host);
    void registerTypes();

    PersonalCenterController *_personalCenterController = nullptr;
    DeviceController *_deviceController = nullptr;
    TeamController *_teamController = nullptr;
    CameraController *_cameraController = nullptr;
};
