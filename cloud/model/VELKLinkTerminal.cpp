/*
 * Stores what is known of one device and turns writes into change signals for its listeners. Most
 * setters emit even when the value is unchanged; the online state, the channel count and the owner
 * nickname are compared first and stay silent on a repeat. Card figures are kept together with
 * their display text. Cameras are appended as their channels are first reported and updated in
 * place afterwards; they and the flight controller are children of the terminal, so they are
 * destroyed with it.
 */
#include "VELKLinkTerminal.h"

#include "VELKLinkCamera.h"

VELKLinkFlightController::VELKLinkFlightController(QObject *parent) : QObject(parent) {}

VELKLinkFlightController::~VELKLinkFlightController() = default;

// Both card texts start as "0 Byte" to match the zero figures, so a bound view has text before the
// first card report.
VELKLinkTerminal::VELKLinkTerminal(QObject *parent)
    : QObject(parent), _flightController(new VELKLinkFlightController(this)),
      _sdCardCapacityStr(sizeToCapString(0)), _sdCardRemainingStr(sizeToCapString(0))
{
    qRegisterMetaType<VELKLinkCamera *>();
    qRegisterMetaType<VELKLinkFlightController *>();
}

VELKLinkTerminal::~VELKLinkTerminal() = default;

QVariant VELKLinkTerminal::filghtController() const
{
    return QVariant::fromValue(_flightController);
}

void VELKLinkTerminal::setCID(QString cid)
{
    _cid = std::move(cid);
    emit cidChanged();
}

void VELKLinkTerminal::setBrand(QString brand)
{
    _brand = std::move(brand);
    emit brandChanged();
}

void VELKLinkTerminal::setModel(QString model)
{
    _model = std::move(model);
    emit modelChanged();
}

void VELKLinkTerminal::setRemark(QString remark)
{
    _remark = std::move(remark);
    emit remarkChanged();
}

// The status is asked for again on every refresh, so the comparison keeps unchanged answers from
// notifying listeners each time.
void VELKLinkTerminal::setOnlineStatus(bool onlineStatus)
{
    if (_onlineStatus == onlineStatus) {
        return;
    }
    _onlineStatus = onlineStatus;
    emit onlineStatusChanged();
}

void VELKLinkTerminal::setNumOfChannel(uchar numOfChannel)
{
    if (_numOfChannel == numOfChannel) {
        return;
    }
    _numOfChannel = numOfChannel;
    emit numOfChannelChanged(numOfChannel);
}

// The text is rebuilt before either signal goes out, so a slot on the first signal already reads a
// matching number and text.
void VELKLinkTerminal::setSDCardCapacity(quint64 capacity)
{
    _sdCardCapacity = capacity;
    _sdCardCapacityStr = sizeToCapString(capacity);
    emit sdCardCapacityChanged();
    emit sdCardCapacityStrChanged(_sdCardCapacityStr);
}

void VELKLinkTerminal::setSDCardRemaining(quint64 remaining)
{
    _sdCardRemaining = remaining;
    _sdCardRemainingStr = sizeToCapString(remaining);
    emit sdCardRemainingChanged();
    emit sdCardRemainingStrChanged(_sdCardRemainingStr);
}

void VELKLinkTerminal::setImei(quint64 imei)
{
    _imei = imei;
    emit imeiChanged();
}

void VELKLinkTerminal::setManagerCID(QString cid)
{
    _managerCID = std::move(cid);
    emit managerCIDChanged();
}

void VELKLinkTerminal::setManagerNickname(QString nickname)
{
    _managerNickname = std::move(nickname);
    emit managerNickmaneChanged();
}

void VELKLinkTerminal::setTrmlPilotCID(QString cid)
{
    // The old CID must be copied before the move overwrites it, because the signal carries both
    // values.
    const QByteArray oldCID = _trmlPilotCID.toLatin1();
    _trmlPilotCID = std::move(cid);
    emit trmlPilotCIDChanged(oldCID, _trmlPilotCID.toLatin1());
}

void VELKLinkTerminal::setTrmlPilotNickname(QString nickname)
{
    _trmlPilotNickname = std::move(nickname);
    emit trmlPilotNicknameChanged();
}

void VELKLinkTerminal::setOwnerCID(QString cid)
{
    _ownerCID = std::move(cid);
    emit ownerCIDChanged();
}

void VELKLinkTerminal::setOwnerNickname(QString nickname)
{
    if (_ownerNickname == nickname) {
        return;
    }
    _ownerNickname = std::move(nickname);
    emit ownerNicknameChanged();
}

void VELKLinkTerminal::addCameras(uchar channel, uchar state, QList<int> supportedVideoQuality,
                                  QList<int> supportedRecordingQuality)
{
    // One camera per channel: a repeated report changes the existing object, so pointers to it
    // stay valid and camerasChanged() is not emitted.
    if (VELKLinkCamera *camera = cameraByChannel(channel)) {
        camera->setState(state);
        camera->setSupportedRecordingQuality(std::move(supportedRecordingQuality));
        camera->setSupportedVideoQuality(std::move(supportedVideoQuality));
        return;
    }
    auto *camera = new VELKLinkCamera(this);
    camera->setChannel(channel);
    camera->setState(state);
    camera->setSupportedVideoQuality(std::move(supportedVideoQuality));
    camera->setSupportedRecordingQuality(std::move(supportedRecordingQuality));
    _cameras.append(QVariant::fromValue(camera));
    emit camerasChanged();
}

VELKLinkCamera *VELKLinkTerminal::cameraByChannel(uchar channel) const
{
    for (const QVariant &v : _cameras) {
        auto *camera = v.value<VELKLinkCamera *>();
        if (camera && camera->channel() == channel) {
            return camera;
        }
    }
    return nullptr;
}

// Units are steps of 1024 and the largest is GB, so 2048 GB stays "2048 GB".
QString VELKLinkTerminal::sizeToCapString(quint64 size)
{
    QString unit = QStringLiteral("%1 Byte");
    double divisor = 1;
    if (size >= 1073741824ULL) {
        unit = QStringLiteral("%1 GB");
        divisor = 1073741824.0;
    } else if (size >= 1048576ULL) {
        unit = QStringLiteral("%1 MB");
        divisor = 1048576.0;
    } else if (size >= 1024ULL) {
        unit = QStringLiteral("%1 KB");
        divisor = 1024.0;
    }
    // One decimal is always printed, so a final 0 can only be the decimal and is cut with its
    // point: 1536 gives "1.5 KB", 1048576 gives "1.0" and then "1 MB", and 0 gives "0 Byte".
    QString number = QString::number(double(size) / divisor, 'f', 1);
    if (number.endsWith(QLatin1Char('0'))) {
        const int point = number.lastIndexOf(QLatin1Char('.'));
        if (point >= 0) {
            number.truncate(point);
        }
    }
    return unit.arg(number);
}
