/*
 * Carries MAVLink both ways between the UDP link and the rest of the process. An incoming message
 * runs from the client's messageReceived through an id filter to receive() and out as a signal, in
 * one direct call chain. Outgoing data is framed in the caller's thread, then checked against the
 * session and sent in the link's thread; what comes too late goes to lost().
 */
#include "VELKLinkMavlinkDataProvider.h"

#include "VELKLinkClientUdp.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkRelay.h"

#include <QDebug>
#include <QTimer>

#include <atomic>

namespace {

// Relaxed order is enough: the flag stands alone and publishes no other data.
std::atomic<bool> streamTaken{false};

} // namespace

VELKLinkMavlinkDataProvider::VELKLinkMavlinkDataProvider()
    : udpClient(VELKLinkRelay::instance() ? VELKLinkRelay::instance()->udpClient() : nullptr)
{
    if (!udpClient) {
        return;
    }
    // From here on, what is queued to this object, such as the sends and the timer in lost(), runs
    // in the link's thread.
    moveToThread(udpClient->thread());
    connect(
        udpClient, &VELKLinkClientUdp::messageReceived, this,
        [this](const QByteArray &msg) {
            // The id is read from the header alone, so other messages are turned away without a
            // parse.
            if (VELKLinkMessageBase::messageIdOf(msg) == MavlinkMessageId) {
                receive(msg);
            }
        },
        Qt::DirectConnection);
}

QThread *VELKLinkMavlinkDataProvider::linkThread() const
{
    return thread();
}

void VELKLinkMavlinkDataProvider::moveObjectToThread(QObject *object)
{
    if (object) {
        object->moveToThread(thread());
    }
}

void VELKLinkMavlinkDataProvider::setTaken(bool taken)
{
    streamTaken.store(taken, std::memory_order_relaxed);
}

bool VELKLinkMavlinkDataProvider::isTaken()
{
    return streamTaken.load(std::memory_order_relaxed);
}

void VELKLinkMavlinkDataProvider::sendMavlink(const QByteArray &trmlCID, const QByteArray &mavlinkData)
{
    const QByteArray frame = VELKLinkUDPMessage0x00C0::frameFor(trmlCID, mavlinkData);
    if (frame.isEmpty()) {
        qWarning().noquote() << "VELKLinkMavlinkDataProvider::sendMavlink:" << mavlinkData.size()
                             << "bytes of MAVLink data refused; the protocol carries"
                             << int(VELKLinkDataStruct::MAVLinkDataMinLen) << "to"
                             << int(VELKLinkDataStruct::MAVLinkDataMaxLen);
        return;
    }
    if (VELKLinkClientUdp *client = udpClient) {
        // Judged again in the link's thread, where its session ends: one
        // that ended since this call takes nothing more.
        QMetaObject::invokeMethod(this, [this, client, frame] {
            if (const char *why = client->sessionGone()) {
                lost(why);
            } else {
                client->sendMessage(frame);
            }
        });
    }
}

QString VELKLinkMavlinkDataProvider::sessionGone() const
{
    if (!udpClient) {
        return QStringLiteral("no Udp link");
    }
    const char *why = udpClient->sessionGone();
    return why ? QString::fromLatin1(why) : QString();
}

void VELKLinkMavlinkDataProvider::lost(const char *why)
{
    // Only the first loss of a run arms the timer; the exchange to 0 lets the next run arm it
    // again. Three frames queued behind an ended session count 1, 2, 3 and give one line saying 3,
    // with the first one's reason.
    if (lostFrames++ == 0) {
        lostWhy = why;
        // Those queued behind it come first: one line for the run.
        QTimer::singleShot(0, this, [this] {
            qWarning().noquote().nospace()
                << "VELKLinkMavlinkDataProvider: " << std::exchange(lostFrames, 0)
                << " MAVLink message(s) for devices dropped: the Udp session ended before they were sent ("
                << lostWhy << ")";
        });
    }
}

void VELKLinkMavlinkDataProvider::receive(const QByteArray &msg)
{
    const VELKLinkUdpMessage0x80C0 datagram(msg);
    if (!datagram.isValid()) {
        return;
    }
    emit mavlinkDataReceived(datagram.cid().toLatin1(), datagram.mavlinkData(), msg, datagram.timestamp());
}
