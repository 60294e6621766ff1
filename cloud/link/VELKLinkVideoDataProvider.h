#pragma once

#include "velkcloud_export.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QVector>

class QTimer;
class VELKLinkClientUdp;

// The video data thread: takes the camera video that the cloud pushes over
// the UDP link (datagrams 0x80C1) off the GUI thread; it is the only way in
// for them (the facade's udpMessageReceived leaves them out). It receives every
// datagram of the UDP link client in its own thread, keeps the video ones and
// emits each as one videoDataReceived, unreassembled and unfiltered: every
// consumer sees every video datagram and picks its own by CID and channel.
//
// The datagrams come over in batches, so that a frame's packets wake the
// video data thread a few times, not once a packet: those the UDP link took
// go to the video data thread in one queued call when the link's thread is
// about to wait again, once a frame has ended among them (an RTP packet with
// the marker bit), they are HandOverPackets or more, or the first of them
// has waited videoHoldMax (VELKLinkTimings, 10 ms: the bound for streams
// whose packets are spread, or whose frames' ends are lost or unmarked). A
// frame's last packet goes over as early as before, and the video data
// thread has worked through most of the frame by then.
//
// The provider object lives in the thread it represents. Consumers either
// connect from their own thread (queued copies; QByteArray is shared, the
// bytes are not copied) or move themselves in with moveObjectToThread() and
// are called directly there, in which case they must not block.
class VELKCLOUD_EXPORT VELKLinkVideoDataProvider : public QThread
{
    Q_OBJECT
public:
    // The frames the provider takes: camera video. The facade keeps them out
    // of its udpMessageReceived.
    static constexpr quint16 VideoMessageId = 0x80C1;
    // Datagrams that go over without waiting for the end of their frame.
    static constexpr int HandOverPackets = 8;

    // Takes the UDP link client of the process's links (VELKCloud::instance()'s);
    // start() the thread
    // from the creating thread afterwards.
    explicit VELKLinkVideoDataProvider(QObject *parent = nullptr);
    // Ends the thread's event loop and waits for it.
    ~VELKLinkVideoDataProvider() override;

    // QObject::moveToThread into this thread; call it from the object's
    // current thread, for an object without parent.
    void moveObjectToThread(QObject *object);

signals:
    // timestamp: ms since 1970-01-01 UTC as the cloud stamped the datagram;
    // videoData: one RTP packet of the camera stream.
    void videoDataReceived(QByteArray trmlCID, uchar cameraChannel, uchar videoFormat, QByteArray videoData,
                           quint64 timestamp);

public slots:
    void videoReceived(QByteArray msg);

protected:
    void run() override;
    void init();

private:
    // The UDP link's thread: one video datagram, and the hand-over of those
    // taken since the last (when their time has come, or at once).
    void take(const QByteArray &msg);
    void handOver(bool now);
    // The video data thread: the datagrams handed over, in order.
    void deliver();

    VELKLinkClientUdp *udpClient = nullptr;
    // Touched by the UDP link's thread only.
    QVector<QByteArray> m_taken;
    bool m_handOverHooked = false;
    bool m_frameEnded = false;     // among the datagrams taken
    QElapsedTimer m_held;          // since the first of them was taken
    QPointer<QTimer> m_holdLimit;  // a child of the UDP link client
    // Handed over, not yet delivered.
    QMutex m_lock;
    QVector<QByteArray> m_waiting;
};
