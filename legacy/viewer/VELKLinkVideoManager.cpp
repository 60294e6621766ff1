/*
 * Counts incoming video packets and those without a processor for their device channel, with a
 * mutex guarding counters and processor table so that different threads can call in.
 */
#include "VELKLinkVideoManager.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcLinkVideo, "Link.Video.Manager")
}

VELKLinkVideoManager::VELKLinkVideoManager(QObject *parent) : QObject(parent) {}

void VELKLinkVideoManager::registerMetaTypes()
{
    qRegisterMetaType<TimeData>("TimeData");
}

QString VELKLinkVideoManager::key(const QByteArray &trmlCID, int channel)
{
    // No separator is put between the parts: CID "AB" and channel 1 give "AB1".
    return QString::fromUtf8(trmlCID) + QString::number(channel);
}

quint64 VELKLinkVideoManager::receivedPackets() const
{
    QMutexLocker lock(&_mutex);
    return _received;
}

quint64 VELKLinkVideoManager::droppedPackets() const
{
    QMutexLocker lock(&_mutex);
    return _dropped;
}

void VELKLinkVideoManager::videoDataReceived(QByteArray trmlCID, uchar cameraChannel, uchar, QByteArray,
                                             qulonglong)
{
    const QString name = key(trmlCID, cameraChannel);
    QMutexLocker lock(&_mutex);
    ++_received;
    // A dropped packet has already been counted as received, so droppedPackets() cannot exceed
    // receivedPackets().
    if (!_processors.contains(name)) {
        ++_dropped;
    }
}

void VELKLinkVideoManager::changeDecodingWay(QByteArray consoleID, bool, int channel)
{
    QMutexLocker lock(&_mutex);
    if (!_processors.contains(key(consoleID, channel))) {
        qCInfo(lcLinkVideo).noquote() << tr("无效操作，未收到视频数据！");
    }
}
