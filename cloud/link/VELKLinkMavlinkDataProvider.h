#pragma once

#include "velkcloud_export.h"

#include <QByteArray>
#include <QObject>

class QThread;
class VELKLinkClientUdp;

// The devices' MAVLink as the cloud pushes it over the UDP link (datagrams
// 0x80C0), in the UDP link's own thread. A device may send ten thousand
// datagrams a second; a consumer that sequences them and hands them to its
// own threads (the relays' servers) does it here, so that no other thread
// is woken per datagram only to pass them on.
//
// Every MAVLink datagram is emitted as one mavlinkDataReceived, in the UDP
// link's thread. While the stream is taken (setTaken(true)), the facade
// leaves these datagrams out of its udpMessageReceived, so the data manager's
// mavlinkDataReceived (GUI thread) stays silent; otherwise both report them.
//
// The provider lives in the UDP link's thread. Consumers either connect
// from their own thread (queued copies; the bytes are shared, not copied) or
// move their objects in with moveObjectToThread() and connect directly, in
// which case they must not block.
//
// The other way, sendMavlink() hands MAVLink for a device (UDP 0x00C0) to
// the UDP link's thread from any thread: a ground station's command read
// in a relay's server thread reaches the device without passing a thread
// that may be busy with other work (the GUI thread, where the data
// manager's sendMAVLink runs).
class VELKCLOUD_EXPORT VELKLinkMavlinkDataProvider : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 MavlinkMessageId = 0x80C0;

    // Over the UDP link client of the process's links (VELKCloud::instance()'s);
    // moves itself into that client's thread. Delete it with deleteLater().
    VELKLinkMavlinkDataProvider();

    // The thread the datagrams are emitted in.
    QThread *linkThread() const;
    // QObject::moveToThread into the link's thread; call it from the
    // object's current thread, for an object without parent.
    void moveObjectToThread(QObject *object);

    // Any thread. One UDP link serves the process, so the state is the
    // process's.
    static void setTaken(bool taken);
    static bool isTaken();

    // Any thread: sends mavlinkData (8 to 280 bytes; other sizes are refused
    // with a warning) to the device trmlCID, queued into the UDP link's
    // thread (at once when called there). Without a UDP link nothing is sent.
    // What finds the link without a session when its turn comes there (it
    // ended meanwhile) is dropped, and counted in the log.
    void sendMavlink(const QByteArray &trmlCID, const QByteArray &mavlinkData);

    // Any thread: why MAVLink sent now cannot reach a device (the UDP link's
    // session ended, and why; there is no UDP link); empty while a session
    // carries it.
    QString sessionGone() const;

signals:
    // UDP link thread. trmlCID: the device; mavlinkData: its bytes as the
    // device cut them (one packet or more); datagram: the whole cloud
    // datagram they came in, as the link opened it (header, time stamp,
    // device and data; the bytes are shared): a copy the path made of a
    // datagram is the same datagram, while the cloud numbers and stamps
    // each one it sends. cloudStamp: the datagram's time stamp (ms since
    // the epoch on the sender's clock; 0 when it carries none), which tells
    // how far apart two datagrams were sent whatever held up this process
    // meanwhile.
    void mavlinkDataReceived(QByteArray trmlCID, QByteArray mavlinkData, QByteArray datagram,
                             quint64 cloudStamp);

private:
    void receive(const QByteArray &msg);
    // UDP link thread: a frame handed over before the session ended, which
    // found it gone.
    void lost(const char *why);

    VELKLinkClientUdp *udpClient = nullptr;
    // Frames lost so far in a run of them, said when the run has been taken
    // (UDP link thread).
    qint64 lostFrames = 0;
    QByteArray lostWhy;
};
