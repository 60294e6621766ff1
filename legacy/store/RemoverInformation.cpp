/*
 * Keeps a relay row in step with a device and one of its cameras. setCid asks findDevice for the
 * device and lets a timer repeat the question until it is there; followDevice then connects to it
 * and copies its state, and followCamera does the same for the camera on the row's channel. The
 * setters emit their change signal on each call, even when the value is the same.
 */
#include "RemoverInformation.h"

#include "VELKCloud.h"
#include "VELKLinkCamera.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"

RemoverInformation::RemoverInformation(QObject *parent) : QObject(parent), _videoStatus(tr("关闭"))
{
    _lookup.setInterval(1000);
    connect(&_lookup, &QTimer::timeout, this, [this] {
        if (findDevice()) {
            _lookup.stop();
        }
    });
}

RemoverInformation::RemoverInformation(VELKLinkUser *user, QObject *parent) : RemoverInformation(parent)
{
    // Set after the delegated constructor has prepared the timer. The flag makes even a null user
    // final, so findDevice will not ask VELKCloud for another.
    _user = user;
    _userGiven = true;
}

QStringList RemoverInformation::supportedVideoQualityNames() const
{
    QStringList names;
    for (int quality : _supportedVideoQuality) {
        // The names keep the order of the qualities, so index i means the same entry in both
        // lists. The cast keeps the low 8 bits: 256 would be described as 0.
        names << VELKLinkCommonInterface::cameraQualityDescription(static_cast<uchar>(quality));
    }
    return names;
}

void RemoverInformation::setType(RemoverType type)
{
    _type = type;
    emit typeChanged();
}

void RemoverInformation::setId(uint id)
{
    _id = id;
    emit idChanged();
}

void RemoverInformation::setProtocol(const QString &protocol)
{
    _protocol = protocol;
    emit protocolChanged();
}

void RemoverInformation::setIp(const QString &ip)
{
    _ip = ip;
    emit ipChanged();
}

void RemoverInformation::setPort(const QString &port)
{
    _port = port;
    emit portChanged();
}

void RemoverInformation::setNote(const QString &note)
{
    _note = note;
    emit noteChanged();
}

void RemoverInformation::setEnable(bool enable)
{
    _enable = enable;
    emit enableChanged();
}

void RemoverInformation::setTransmitFlag(bool flag)
{
    _transmitFlag = flag;
    emit transmitFlagChanged();
}

void RemoverInformation::setVideoStatus(const QString &status)
{
    _videoStatus = status;
    emit videoStatusChanged();
}

void RemoverInformation::setVideoQuality(int quality)
{
    _videoQuality = quality;
    emit videoQualityChanged();
}

void RemoverInformation::setChannel(uchar channel)
{
    _channel = channel;
    emit channelChanged();
    // Works before the device is known too: with channel 2 set first, the camera stays null and
    // the list empty, and followDevice later looks up channel 2.
    followCamera();
}

void RemoverInformation::setCid(const QString &cid)
{
    _cid = cid;
    emit cidChanged();
    if (!findDevice()) {
        _lookup.start();
    }
}

bool RemoverInformation::findDevice()
{
    if (!_userGiven) {
        // A row made by a document: the program's user model.
        _user = VELKCloud::instance()->velkLinkUserInstance();
        _userGiven = true;
    }
    VELKLinkTerminal *device = _user ? _user->getVelkLinkTerminalByCID(_cid.toUtf8()) : nullptr;
    if (!device) {
        return false;
    }
    followDevice(device);
    return true;
}

void RemoverInformation::followDevice(VELKLinkTerminal *device)
{
    // Drops the connections to this row, lambdas included, so following the same device twice does
    // not run each slot twice.
    if (_device) {
        disconnect(_device, nullptr, this, nullptr);
    }
    _device = device;
    const auto name = [this] {
        _deviceName = _device->remark();
        emit deviceNameChanged();
    };
    const auto online = [this] {
        _deviceIsOnline = _device->onlineStatus();
        emit deviceIsOnlineChanged();
    };
    connect(device, &VELKLinkTerminal::remarkChanged, this, name);
    connect(device, &VELKLinkTerminal::onlineStatusChanged, this, online);
    connect(device, &VELKLinkTerminal::camerasChanged, this, &RemoverInformation::followCamera);
    connect(device, &QObject::destroyed, this, &RemoverInformation::deviceDestroyed);
    // The signals report only later changes, so the present values are fetched by hand. The
    // lambdas read through _device, which must be set by now.
    name();
    online();
    followCamera();
}

void RemoverInformation::followCamera()
{
    if (_camera) {
        disconnect(_camera, nullptr, this, nullptr);
    }
    _camera = _device ? _device->cameraByChannel(_channel) : nullptr;
    const auto qualities = [this] {
        _supportedVideoQuality = _camera ? _camera->supportedVideoQuality() : QList<int>();
        emit supportedVideoQualityChanged();
    };
    if (_camera) {
        connect(_camera, &VELKLinkCamera::supportedVideoQualityChanged, this, qualities);
        // Queued so that the new look-up runs after the camera's destructor has finished; a direct
        // call could be handed the dying camera again.
        connect(_camera, &QObject::destroyed, this, &RemoverInformation::followCamera, Qt::QueuedConnection);
    }
    qualities();
    emit cameraConnectedChanged();
}

void RemoverInformation::deviceDestroyed()
{
    // The QPointer to the device is already null when destroyed is emitted, so nothing here reads
    // the device.
    _deviceName = QStringLiteral("Destroyed!");
    emit deviceNameChanged();
    _camera = nullptr;
    emit cameraConnectedChanged();
}
