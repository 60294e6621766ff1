#include "TransmitSettingsController.h"

TransmitSettingsController::TransmitSettingsController(QObject *parent) : QObject(parent) {}

QStringList TransmitSettingsController::transmitProtocols()
{
    switch (_type) {
    case DataTransmit:
        _protocols = QStringList{QStringLiteral("UDP")};
        break;
    case VideoTransmit:
        _protocols = QStringList{QStringLiteral("UDP-RTP")};
        break;
    }
    return _protocols;
}

void TransmitSettingsController::setTransmitType(TransmitType type)
{
    _type = type;
    emit transmitProtocolsChanged();
}
