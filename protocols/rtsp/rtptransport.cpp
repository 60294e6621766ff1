/*
 * Carries RTP (index 0) and RTCP (index 1) to one client, either interleaved on its RTSP
 * connection or over a pair of UDP sockets on neighbouring ports. The factory picks the way, and
 * frames then come in through sendFrame or packet by packet through sendPacket. The TCP way
 * watches the sender's drop count and, after a drop, holds RTP back until a key frame starts. The
 * UDP way learns from refused sends, incoming reports and the client's requests whether the
 * client's port is open, and signals each change.
 */
#include "rtptransport.h"

#include "rtspbudget.h"
#include "rtspsession.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QtEndian>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zdrtsp {

Q_LOGGING_CATEGORY(lcTransport, "Protocols.Rtsp.Transport")

IRTPTransport::IRTPTransport(QObject *parent) : QObject(parent)
{
    // A function-local static, so the registration runs once however many transports are made.
    // Queued signals can carry these types only once they are registered.
    static const int registered =
        qRegisterMetaType<IRTPTransport::DataPacket>("zdrtsp::IRTPTransport::DataPacket") +
        qRegisterMetaType<IRTPTransport::DataFrame>("zdrtsp::IRTPTransport::DataFrame");
    Q_UNUSED(registered)
    connect(this, &IRTPTransport::__send, this, &IRTPTransport::sendPacket);
}

void IRTPTransport::sendFrame(const DataFrame &frame)
{
    for (const DataPacket &packet : frame.packets) {
        sendPacket(packet);
    }
}

// Returns null for an unknown kind or when no UDP port pair could be bound, so the caller must
// check the result.
IRTPTransport *QtRTPTransportFactory::create(int kind, const RTPTransportOptions &options)
{
    switch (kind) {
    case IRTPTransport::Udp: {
        auto *transport = new QtUdpRTPTransport(options.destination, options.ports, options.parent);
        if (!transport->isBound()) {
            qCWarning(lcTransport).nospace()
                << "RTP over UDP: cannot bind its sockets (" << transport->errorString() << ')';
            delete transport;
            return nullptr;
        }
        return transport;
    }
    case IRTPTransport::Tcp:
        return new QtTcpRTPTransport(options.interleavedSender, options.ports, options.parent);
    default:
        return nullptr;
    }
}

QtTcpRTPTransport::QtTcpRTPTransport(IRTSPInterleavedSender *sender, const QList<quint16> &channels,
                                     QObject *parent)
    : IRTPTransport(parent), m_sender(sender), m_channels(channels)
{
}

quint16 QtTcpRTPTransport::localPort(int index) const
{
    // 0 stands for no channel here, but channel 0 reads the same.
    return index >= 0 && index < 2 && index < m_channels.size() ? m_channels[index] : 0;
}

// Example: a packet of 1400 bytes (0x0578) for channel 0 becomes the bytes 24 00 05 78 and then
// the packet. The length field has 16 bits, so the caller must keep packets to 65535 bytes.
QByteArray QtTcpRTPTransport::frame(quint8 channel, const QByteArray &packet)
{
    //  0      1         2-3                  4...
    //  '$'    channel   length (big-endian)  packet
    QByteArray frame(4 + packet.size(), Qt::Uninitialized);
    uchar *p = reinterpret_cast<uchar *>(frame.data());
    p[0] = '$';
    p[1] = channel;
    qToBigEndian<quint16>(quint16(packet.size()), p + 2);
    memcpy(p + 4, packet.constData(), size_t(packet.size()));
    return frame;
}

// Changes state as it decides, so it is asked once for each packet, in sending order. Example:
// when the drop count goes from 5 to 6, RTP is refused from this packet on, until one comes that
// carries both FrameStart and KeyFrame.
bool QtTcpRTPTransport::passes(const DataPacket &packet)
{
    if (packet.index != 0) {
        return true; // RTCP is no part of a picture (a goodbye, say)
    }
    if (packet.flags & FrameStart) {
        m_framesMarked = true;
    }
    const quint64 dropped = m_sender->rtpDropped();
    if (dropped != m_droppedSeen) {
        m_droppedSeen = dropped;
        // A source that has never marked a frame start gives no way to recognise a key frame;
        // waiting for one would then never end, so its packets go on.
        m_waitingForKeyFrame = m_framesMarked;
    }
    if (!m_waitingForKeyFrame) {
        return true;
    }
    // Both flags are needed: KeyFrame alone may be the middle of a key frame whose beginning was
    // lost, FrameStart alone a picture that builds on lost ones.
    const quint16 keyStart = FrameStart | KeyFrame;
    if ((packet.flags & keyStart) != keyStart) {
        return false;
    }
    m_waitingForKeyFrame = false;
    return true;
}

void QtTcpRTPTransport::sendPacket(const DataPacket &packet)
{
    // passes comes last: it uses m_sender, and a packet refused for its index or size must not
    // change the key frame wait.
    if (!m_sender || packet.index < 0 || packet.index > 1 || packet.index >= m_channels.size() ||
        packet.data.size() > 0xFFFF || !passes(packet)) {
        return;
    }
    // The RTP marker bit ends a video frame; an RTCP packet stands alone.
    const bool last = packet.index != 0 || (packet.data.size() > 1 && (uchar(packet.data[1]) & 0x80));
    m_sender->sendInterleaved(quint8(m_channels[packet.index]), packet.data, last);
}

void QtTcpRTPTransport::sendFrame(const DataFrame &frame)
{
    // The source framed the packets for channel 0, which nearly every
    // player asks for: one write of bytes shared by every session.
    if (m_sender && !frame.interleaved.isEmpty() && !m_channels.isEmpty() && m_channels[0] == 0) {
        // The joined bytes go out whole or not at all, so the first packet's flags decide for the
        // entire frame.
        if (!frame.packets.isEmpty() && passes(frame.packets.first())) {
            m_sender->sendInterleavedFrames(frame.interleaved);
        }
        return;
    }
    // Other channels need their own number in each packet's header, so the shared bytes do not fit
    // and the packets go singly.
    IRTPTransport::sendFrame(frame);
}

namespace {

// An address of `family` with `port`, in `storage`; its length.
socklen_t socketAddress(const QHostAddress &address, int family, quint16 port, sockaddr_storage *storage)
{
    memset(storage, 0, sizeof *storage);
    if (family == AF_INET) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        // toIPv4Address gives host byte order, hence htonl; the IPv6 bytes below are in network
        // order already and are copied as they are. A null address means any local address.
        v4->sin_addr.s_addr = address.isNull() ? htonl(INADDR_ANY) : htonl(address.toIPv4Address());
        return sizeof *v4;
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    if (!address.isNull()) {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        memcpy(&v6->sin6_addr, bytes.c, sizeof v6->sin6_addr);
        v6->sin6_scope_id = address.scopeId().toUInt();
    } else {
        v6->sin6_addr = in6addr_any;
    }
    return sizeof *v6;
}

// Asks the system which port a socket got, which is the only way to know it after binding to port
// 0. Returns 0 for a closed descriptor or a failed call.
quint16 boundPort(int fd)
{
    sockaddr_storage here{};
    socklen_t size = sizeof here;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&here), &size) != 0) {
        return 0;
    }
    return here.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in *>(&here)->sin_port)
                                     : ntohs(reinterpret_cast<sockaddr_in6 *>(&here)->sin6_port);
}

} // namespace

QtUdpRTPTransport::QtUdpRTPTransport(const QHostAddress &destination, const QList<quint16> &ports,
                                     QObject *parent)
    : IRTPTransport(parent), m_destination(destination), m_ports(ports)
{
    if (!bindPair()) {
        return;
    }
    // Connected, a socket hears of the client's port being closed (the
    // system keeps the report for the socket's next call) and takes only
    // what that port sends.
    const int family = m_destination.protocol() == QAbstractSocket::IPv4Protocol ? AF_INET : AF_INET6;
    m_connected = !m_destination.isNull() && m_ports.size() >= 2;
    // Stops at the first failure; m_connected then stays false, and sendPacket names the
    // destination with each packet on both sockets.
    for (int i = 0; i < 2 && m_connected; ++i) {
        sockaddr_storage to;
        const socklen_t size = socketAddress(m_destination, family, m_ports[i], &to);
        m_connected = ::connect(m_sockets[i], reinterpret_cast<sockaddr *>(&to), size) == 0;
    }
    if (!m_connected && !m_destination.isNull()) {
        qCInfo(lcTransport).nospace()
            << "RTP over UDP: cannot connect to " << m_destination.toString() << " ("
            << qt_error_string(errno) << "); sending without hearing of an unreachable port";
    }
    for (int i = 0; i < 2; ++i) {
        auto *notifier = new QSocketNotifier(m_sockets[i], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, i] { onReadable(i); });
    }
}

QtUdpRTPTransport::~QtUdpRTPTransport()
{
    // The notifiers (children) go after this: they are disabled first, so
    // that none watches a descriptor that is closed.
    for (QSocketNotifier *notifier : findChildren<QSocketNotifier *>()) {
        notifier->setEnabled(false);
    }
    closeSockets();
}

void QtUdpRTPTransport::closeSockets()
{
    for (int &fd : m_sockets) {
        if (fd >= 0) {
            ::close(fd);
            // With -1 in place a second call closes nothing, and sendPacket refuses the
            // descriptor.
            fd = -1;
        }
    }
}

// Finds an even port for RTP and the odd one above it for RTCP. Example: if the system gives
// 50001, the second socket tries 50000 and the two are swapped; if it gives 50000, the second
// tries 50001. When the neighbour is taken both are closed and a new port is asked for, up to
// PairTries times. The members are set only on success, both together.
bool QtUdpRTPTransport::bindPair()
{
    const int family = m_destination.protocol() == QAbstractSocket::IPv4Protocol || m_destination.isNull()
                           ? AF_INET
                           : AF_INET6;
    const auto bindTo = [family](int fd, quint16 port) {
        sockaddr_storage here;
        const socklen_t size = socketAddress(QHostAddress(), family, port, &here);
        return ::bind(fd, reinterpret_cast<sockaddr *>(&here), size) == 0;
    };
    for (int i = 0; i < PairTries; ++i) {
        int first = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (first < 0 || !bindTo(first, 0)) {
            // No descriptor or no port at all: no use trying again.
            m_error = qt_error_string(errno);
            if (first >= 0) {
                ::close(first);
            }
            return false;
        }
        int second = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (second < 0) {
            m_error = qt_error_string(errno);
            ::close(first);
            return false;
        }
        // The port the system chose is either half of a pair; its
        // neighbour may be free.
        const quint16 port = boundPort(first);
        if (port != 0 && bindTo(second, port % 2 == 0 ? port + 1 : port - 1)) {
            if (port % 2 != 0) {
                std::swap(first, second); // the first holds the odd port: RTCP's
            }
            m_sockets[0] = first;
            m_sockets[1] = second;
            return true;
        }
        // Read before the closes below, which may change errno.
        m_error = qt_error_string(errno);
        ::close(first);
        ::close(second);
    }
    return false;
}

bool QtUdpRTPTransport::isBound() const
{
    return m_sockets[0] >= 0 && m_sockets[1] >= 0;
}

QString QtUdpRTPTransport::errorString() const
{
    return m_error;
}

quint16 QtUdpRTPTransport::localPort(int index) const
{
    return index >= 0 && index < 2 ? boundPort(m_sockets[index]) : 0;
}

// The sockets are bound to any address; once connected, the system reports the local address it
// uses towards the client.
QHostAddress QtUdpRTPTransport::localAddress() const
{
    sockaddr_storage here{};
    socklen_t size = sizeof here;
    if (m_sockets[0] < 0 || ::getsockname(m_sockets[0], reinterpret_cast<sockaddr *>(&here), &size) != 0) {
        return QHostAddress();
    }
    return QHostAddress(reinterpret_cast<sockaddr *>(&here));
}

void QtUdpRTPTransport::sendPacket(const DataPacket &packet)
{
    if (packet.index < 0 || packet.index > 1 || packet.index >= m_ports.size() ||
        m_sockets[packet.index] < 0) {
        return;
    }
    const int fd = m_sockets[packet.index];
    const auto send = [&] {
        if (m_connected) {
            return ::send(fd, packet.data.constData(), size_t(packet.data.size()),
                          MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        sockaddr_storage to;
        const int family = m_destination.protocol() == QAbstractSocket::IPv4Protocol ? AF_INET : AF_INET6;
        const socklen_t size = socketAddress(m_destination, family, m_ports[packet.index], &to);
        return ::sendto(fd, packet.data.constData(), size_t(packet.data.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                        reinterpret_cast<sockaddr *>(&to), size);
    };
    ssize_t sent = send();
    if (sent < 0 && errno == ECONNREFUSED) {
        // The report of an earlier packet, not this one's fate: the call
        // that hands it over sends nothing, so this packet goes again.
        noteUnreachable();
        // Sent again only once, so a port that keeps refusing cannot hold the caller in a loop.
        sent = send();
    }
    // Any other failure (a full buffer, no route) loses the packet, as
    // RTP over UDP may.
    if (sent >= 0 && packet.index == 0) {
        // Only RTP that the system accepted counts as a sign towards the client being reachable
        // again.
        noteSent();
    }
}

// Accepts a sender (200) or receiver report (201) of version 2 at the head of the datagram.
// Example: a length field of 7 means (7 + 1) * 4 = 32 bytes, so the datagram must hold at least
// 32; more may follow, as in a compound packet.
bool isRtcpReport(const char *data, qint64 size)
{
    //  0         1      2-3
    //  V=2|P|RC  PT     length (32-bit words less one, big-endian)
    if (size < 8) {
        return false;
    }
    const uchar *p = reinterpret_cast<const uchar *>(data);
    const qint64 bytes = (qint64(qFromBigEndian<quint16>(p + 2)) + 1) * 4;
    return (p[0] >> 6) == 2 && (p[1] == 200 || p[1] == 201) && bytes <= size;
}

void QtUdpRTPTransport::onReadable(int index)
{
    char buffer[2048];
    bool report = false;
    // Bounded so that a flood of datagrams cannot keep the event loop here; what is left wakes the
    // notifier again.
    for (int i = 0; i < ReadsPerWake; ++i) {
        const ssize_t n = ::recv(m_sockets[index], buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero is an empty datagram, not the end of a stream, so reading goes on.
        if (n >= 0) {
            // A connected socket takes only what the client's port sends.
            report = report || isRtcpReport(buffer, n);
            continue;
        }
        // recv hands over the pending port-closed report and clears it, so datagrams behind it can
        // still be read.
        if (errno == ECONNREFUSED) {
            noteUnreachable();
            continue;
        }
        break;
    }
    if (report) {
        noteReport();
    }
}

// Starts or prolongs a run of refusals; m_unreachableSince is 0 while the client counts as
// reachable. The signal goes out only when a run starts. Example: a run from 10000 ended by a
// request at 14000 and refused again at 14200 counts from 10000 once more, if 200 ms is within
// UnreachableQuietMs.
void QtUdpRTPTransport::noteUnreachable()
{
    const qint64 now = monotonicMs();
    m_lastUnreachable = now;
    if (m_unreachableSince == 0) {
        // Right after a request the client made, the answer says that the
        // request did not bring its port back: the run goes on.
        const bool goesOn = m_endedRun != 0 && now - m_endedAt < UnreachableQuietMs;
        m_unreachableSince = goesOn ? m_endedRun : now;
        m_endedRun = 0;
        emit reachChanged(false);
    }
}

// A successful send proves little, since a refusal arrives later; the run ends only after
// UnreachableQuietMs without one.
void QtUdpRTPTransport::noteSent()
{
    if (m_unreachableSince != 0 && monotonicMs() - m_lastUnreachable > UnreachableQuietMs) {
        reachedAgain(true);
    }
}

// A request shows that the client lives, not that its port is open, so the run ends unproven and
// may be taken up again.
void QtUdpRTPTransport::noteClientLife()
{
    if (m_unreachableSince != 0) {
        reachedAgain(false);
    }
}

void QtUdpRTPTransport::noteReport()
{
    if (m_unreachableSince != 0) {
        reachedAgain(true);
    }
    const qint64 now = monotonicMs();
    // Reports are passed on at most once per ReportNoteMs; 0 means none has come yet, so the first
    // goes through at once.
    if (m_lastReport == 0 || now - m_lastReport >= ReportNoteMs) {
        m_lastReport = now;
        emit receiverReport();
    }
}

void QtUdpRTPTransport::reachedAgain(bool proven)
{
    // Kept before m_unreachableSince is cleared, so that noteUnreachable can resume an unproven
    // run; proof forgets it. The signal comes last, when the state is complete for its receivers.
    m_endedRun = proven ? 0 : m_unreachableSince;
    m_endedAt = monotonicMs();
    m_unreachableSince = 0;
    emit reachChanged(true);
}

} // namespace zdrtsp
