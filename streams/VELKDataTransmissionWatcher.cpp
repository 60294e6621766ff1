/*
 * Answers every call with a fixed value or not at all, and holds no state. Queries say that
 * nothing is watched, requests and incoming data are dropped, and close() is the one method that
 * emits a signal.
 */
#include "VELKDataTransmissionWatcher.h"

// Intended: inert. Nothing creates this class; its interface exists for the
// QML registration only (see the header).

VELKDataTransmissionWatcher::VELKDataTransmissionWatcher(QObject *parent) : QObject(parent) {}

void VELKDataTransmissionWatcher::watchDeviceData(QByteArray, bool) {}

// Stays in step with deviceWatchStatus(), which gives NONE for every CID.
bool VELKDataTransmissionWatcher::deviceDataIsEnabled(QByteArray)
{
    return false;
}

void VELKDataTransmissionWatcher::watchDeviceVideo(QByteArray, uchar, uchar, bool, bool) {}

void VELKDataTransmissionWatcher::watchDeviceVideoOnce(QByteArray, uchar, uchar) {}

void VELKDataTransmissionWatcher::watchVideoData(QByteArray, uchar, bool) {}

void VELKDataTransmissionWatcher::modifyVideoDataQuality(QByteArray, uchar, uchar) {}

bool VELKDataTransmissionWatcher::deviceVideoIsEnabled(QByteArray, uchar)
{
    return false;
}

// False for each CID, as there is no stream here that could be closed.
bool VELKDataTransmissionWatcher::forceCloseData(QByteArray)
{
    return false;
}

bool VELKDataTransmissionWatcher::forceCloseVideo(QByteArray, uchar)
{
    return false;
}

VELKDataTransmissionWatcher::WatchState VELKDataTransmissionWatcher::deviceWatchStatus(QByteArray)
{
    return NONE;
}

int VELKDataTransmissionWatcher::deviceVideoQuality(QByteArray, uchar)
{
    return 0;
}

// Emitted before the call returns, so a directly connected listener hears `closed` inside close()
// and must be connected beforehand.
void VELKDataTransmissionWatcher::close()
{
    emit closed();
}

// The slots from here on drop their arguments, so connecting them to a source has no effect.
void VELKDataTransmissionWatcher::watchTrmlDataChanged(bool, QString, QByteArray, bool) {}

void VELKDataTransmissionWatcher::watchTrmlVideoChanged(bool, QString, QByteArray, uchar, bool, uchar) {}

void VELKDataTransmissionWatcher::videoReceived(QByteArray, uchar, uchar, QByteArray, quint64) {}

void VELKDataTransmissionWatcher::mavlinkReceived(QByteArray, QByteArray) {}

void VELKDataTransmissionWatcher::mavlinkDataClosed(QByteArray, bool) {}

void VELKDataTransmissionWatcher::videoDataClosed(QByteArray, uchar, bool, uchar) {}

void VELKDataTransmissionWatcher::videoQualityChanged(QByteArray, uchar, uchar) {}

void VELKDataTransmissionWatcher::onAS101ConnectivityStateChanged(int) {}
