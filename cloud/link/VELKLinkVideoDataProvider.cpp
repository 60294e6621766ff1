#include "VELKLinkVideoDataProvider.h"

#include "VELKLinkClientUdp.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkRelay.h"

#include <QAbstractEventDispatcher>

VELKLinkVideoDataProvider::VELKLinkVideoDataProvider(QObject *parent)
    : QThread(parent), udpClient(VELKLinkRelay::instance()->udpClient())
{
    moveToThread(this);
}

VELKLinkVideoDataProvider::~VELKLinkVideoDataProvider()
{
    // A QThread destroyed while it runs aborts the process.
    quit();
    wait();
}

void VELKLinkVideoDataProvider::moveObjectToThread(QObject *object)
{
    if (object) {
        object->moveToThread(this);
    }
}

void VELKLinkVideoDataProvider::run()
{
    init();
    exec();
}

void VELKLinkVideoDataProvider::init()
{
    if (udpClient) {
        // Sorted in the UDP link's thread: only video datagrams wake this
        // thread (telemetry may come ten thousand times a second).
        connect(
            udpClient, &VELKLinkClientUdp::messageReceived, this,
            [this](const QByteArray &msg) {
                if (VELKLinkMessageBase::messageIdOf(msg) == VideoMessageId) {
                    take(msg);
                }
            },
            Qt::DirectConnection);
    }
}

void VELKLinkVideoDataProvider::take(const QByteArray &msg)
{
    if (!m_handOverHooked) {
        // The hand-over waits for the end of the link thread's wake-up, when
        // its event dispatcher is about to wait for the next.
        m_handOverHooked = true;
        connect(
            QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { handOver(); }, Qt::DirectConnection);
    }
    m_taken.append(msg);
}

void VELKLinkVideoDataProvider::handOver()
{
    if (m_taken.isEmpty()) {
        return;
    }
    bool post = false;
    {
        QMutexLocker locker(&m_lock);
        // A batch still waiting is joined: its call is on its way.
        post = m_waiting.isEmpty();
        if (post) {
            m_waiting.swap(m_taken);
        } else {
            m_waiting += m_taken;
        }
    }
    m_taken.clear();
    if (post) {
        QMetaObject::invokeMethod(this, &VELKLinkVideoDataProvider::deliver, Qt::QueuedConnection);
    }
}

void VELKLinkVideoDataProvider::deliver()
{
    QVector<QByteArray> batch;
    {
        QMutexLocker locker(&m_lock);
        batch.swap(m_waiting);
    }
    for (const QByteArray &msg : qAsConst(batch)) {
        videoReceived(msg);
    }
}

void VELKLinkVideoDataProvider::videoReceived(QByteArray msg)
{
    // Only video frames: a network-information datagram (43-byte body) with
    // an rssi of 11 would otherwise pass the video length rule (32 + 11).
    if (VELKLinkMessageBase::messageIdOf(msg) != VideoMessageId) {
        return;
    }
    const VELKLinkUdpMessage0x80C1 video(msg);
    if (!video.isValid()) {
        return;
    }
    emit videoDataReceived(video.cid().toLatin1(), video.cameraChannel(), video.format(), video.videoData(),
                           video.timestamp());
}
