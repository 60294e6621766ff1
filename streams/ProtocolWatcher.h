#pragma once
// How a device protocol follows the watcher handed over for its kind
// (DeviceProtocols.h): at each use it takes the current one and, when that
// changed, moves its connections to the new watcher's answers and states.
#include "TransmissionWatcher.h"

#include <QPointer>

template<typename Protocol>
TransmissionWatcher *followWatcher(TransmissionWatcher *current, QPointer<TransmissionWatcher> &connected,
                                   Protocol *protocol)
{
    if (current != connected) {
        if (connected) {
            QObject::disconnect(connected, nullptr, protocol, nullptr);
        }
        connected = current;
        if (current) {
            QObject::connect(current, &TransmissionWatcher::transmissionStateChanged, protocol,
                             &Protocol::onTransmissionStateChanged);
            QObject::connect(current, &TransmissionWatcher::success, protocol, &Protocol::onRequestSuccess);
            QObject::connect(current, &TransmissionWatcher::failure, protocol, &Protocol::onRequestFailure);
        }
    }
    return current;
}
