/*
 * Looks up the protocol list in RemoverManager on each read from the stored type, so setting a
 * type only stores it and signals readers to ask again.
 */
#include "TransmitSettingsController.h"

#include "RemoverManager.h"

TransmitSettingsController::TransmitSettingsController(QObject *parent) : QObject(parent) {}

QStringList TransmitSettingsController::transmitProtocols()
{
    switch (_type) {
    case DataTransmit:
        _protocols = RemoverManager::dataTransmitProtocols();
        break;
    case VideoTransmit:
        _protocols = RemoverManager::videoTransmitProtocols();
        break;
    }
    return _protocols;
}

void TransmitSettingsController::setTransmitType(TransmitType type)
{
    _type = type;
    emit transmitProtocolsChanged();
}
