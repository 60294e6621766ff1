#include "VELKLinkVideoDataProvider.h"

#include "VELKLinkClientUdp.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkGlobal.h"
#include "VELKLinkRelay.h"

#include <QAbstractEventDispatcher>
#include <QTimer>

namespace {

// Where a video frame holds the second byte of its RTP packet (marker bit
// 0x80), and the least size of a frame with a whole RTP header:
//
//   header (12) | timestamp (8) | CID (20) | channel | format | length (2) | RTP packet | trailer (4)
constexpr int RtpOffset = VELKLinkMessageBase::HeaderSize + 8 + 20 + 1 + 1 + 2;
constexpr int RtpHeaderSize = 12;
constexpr uchar RtpMarker = 0x80;

bool endsFrame(const QByteArray &msg)
{
    return msg.size() >= RtpOffset + RtpHeaderSize + VELKLinkMessageBase::TrailerSize &&
           (uchar(msg.at(RtpOffset + 1)) & RtpMarker);
}

} // namespace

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
    if (m_holdLimit) {
        m_holdLimit->deleteLater(); // in the UDP link's thread
    }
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
            [this] { handOver(false); }, Qt::DirectConnection);
        m_holdLimit = new QTimer(udpClient);
        m_holdLimit->setSingleShot(true);
        connect(
            m_holdLimit, &QTimer::timeout, this, [this] { handOver(true); }, Qt::DirectConnection);
    }
    if (m_taken.isEmpty()) {
        m_held.start();
    }
    m_taken.append(msg);
    m_frameEnded = m_frameEnded || endsFrame(msg);
}

void VELKLinkVideoDataProvider::handOver(bool now)
{
    if (m_taken.isEmpty()) {
        return;
    }
    if (!now && !m_frameEnded && m_taken.size() < HandOverPackets) {
        const qint64 wait = VELKLinkGlobal::linkTimings().videoHoldMax - m_held.elapsed();
        if (wait > 0 && m_holdLimit) {
            if (!m_holdLimit->isActive()) {
                m_holdLimit->start(int(wait));
            }
            return;
        }
    }
    if (m_holdLimit) {
        m_holdLimit->stop();
    }
    m_frameEnded = false;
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
