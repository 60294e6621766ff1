#pragma once
// A test's UDP reader that takes its peer's datagrams only.
//
// The suite runs many tests at once on one machine. A port the system
// hands a test may have been another run's a moment ago, and what that
// run's sender still sends there reaches this test: a reader that took
// every datagram on its port for its peer's would read another stream's
// packet as its peer's first, count it among its peer's, or see "something
// came" where its peer sent nothing. The reader here keeps what comes from
// its peer (the address and the ports it sends from), counts the rest as
// strays, and names that count in a failure message (note()). What a test
// checks of its peer's own datagrams is the test's, unchanged.
#include "process_sockets.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QSet>
#include <QUdpSocket>

#include <functional>
#include <string>
#include <utility>

#include <unistd.h>

namespace kestrow_test {

// Who a reader's peer is: the address it sends from (null: any loopback
// address) and the ports it sends from. The ports are known from the start
// (a SETUP or SDP answer, a socket of the test's own process), or learnt
// later through a function: the port a relay's socket takes with its first
// datagram, the UDP ports a peer process holds. While the function names
// none (0 stands for none), the peer is not known yet; a port it named once
// stays the peer's.
class PeerSender
{
public:
    enum Verdict
    {
        FromPeer,
        Stray,
        NotKnownYet,
    };

    PeerSender() = default;
    PeerSender(const QHostAddress &address, const QList<quint16> &ports) : m_address(address)
    {
        remember(ports);
    }
    PeerSender(const QHostAddress &address, std::function<QList<quint16>()> ports)
        : m_address(address), m_ports(std::move(ports))
    {
    }

    // The UDP ports process pid() holds (none while pid() is 0 or less):
    // another program the test runs, as far as the system lists its
    // sockets while it lives.
    static PeerSender process(std::function<qint64()> pid, const QHostAddress &address = QHostAddress())
    {
        return PeerSender(address, [pid = std::move(pid)] {
            const qint64 p = pid();
            return p > 0 ? udpPortsOf(p).values() : QList<quint16>();
        });
    }
    // The UDP ports of this process: a sender the test makes in its own
    // process whose port it cannot ask.
    static PeerSender thisProcess()
    {
        return process([] { return qint64(::getpid()); });
    }

    Verdict judge(const QHostAddress &address, quint16 port)
    {
        if (!m_known.contains(port) && m_ports) {
            remember(m_ports());
        }
        if (m_known.contains(port)) {
            const bool fits = m_address.isNull()
                                  ? address.isLoopback()
                                  : address.isEqual(m_address, QHostAddress::ConvertV4MappedToIPv4);
            return fits ? FromPeer : Stray;
        }
        return m_known.isEmpty() ? NotKnownYet : Stray;
    }

private:
    void remember(const QList<quint16> &ports)
    {
        for (const quint16 port : ports) {
            if (port != 0) {
                m_known.insert(port);
            }
        }
    }

    QHostAddress m_address;
    std::function<QList<quint16>()> m_ports;
    QSet<quint16> m_known;
};

// A UDP socket of the test's that reads its peer's datagrams: read as they
// come while the event loop runs, and whenever datagrams() asks. Until the
// peer is known what comes waits; setPeer() sorts it.
class PeerDatagrams
{
public:
    PeerDatagrams()
    {
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] { read(); });
    }
    explicit PeerDatagrams(PeerSender peer) : PeerDatagrams() { m_peer = std::move(peer); }
    PeerDatagrams(const PeerDatagrams &) = delete;
    PeerDatagrams &operator=(const PeerDatagrams &) = delete;

    bool bind(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0)
    {
        return socket.bind(address, port);
    }
    quint16 port() const { return socket.localPort(); }

    void setPeer(PeerSender peer)
    {
        m_peer = std::move(peer);
        read();
    }

    // What the peer sent, oldest first, since the last take() or clear().
    const QList<QNetworkDatagram> &datagrams()
    {
        read();
        return m_kept;
    }
    QList<QByteArray> payloads()
    {
        QList<QByteArray> out;
        for (const QNetworkDatagram &datagram : datagrams()) {
            out.append(datagram.data());
        }
        return out;
    }
    int size() { return datagrams().size(); }
    bool isEmpty() { return datagrams().isEmpty(); }
    QList<QNetworkDatagram> take()
    {
        datagrams();
        return std::exchange(m_kept, {});
    }
    // The oldest of datagrams(), taken; none when the peer sent nothing.
    QNetworkDatagram takeFirst()
    {
        datagrams();
        return m_kept.isEmpty() ? QNetworkDatagram() : m_kept.takeFirst();
    }
    // Forgets what came so far, the peer's and what waits for the peer to
    // be known (the strays stay counted).
    void clear()
    {
        read();
        m_kept.clear();
        m_waiting.clear();
    }

    // Datagrams from another sender, set aside.
    int strays() const { return m_strays; }
    // Datagrams that wait for the peer to be known.
    int waiting()
    {
        read();
        return m_waiting.size();
    }
    // For a failure message: " (N datagrams from elsewhere)".
    std::string note() const
    {
        std::string text = " (" + std::to_string(m_strays) + " datagrams from elsewhere";
        if (!m_waiting.isEmpty()) {
            text += ", " + std::to_string(m_waiting.size()) + " from a sender not known yet";
        }
        return text + ")";
    }

    QUdpSocket socket;

private:
    // In the order they came: what waits for the peer to be known goes
    // first, and a datagram waits while any before it does.
    void read()
    {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            // A failed read (an ICMP report surfacing) takes nothing.
            if (datagram.isValid()) {
                m_waiting.append(datagram);
            }
        }
        while (!m_waiting.isEmpty()) {
            const QNetworkDatagram &datagram = m_waiting.constFirst();
            const PeerSender::Verdict verdict =
                m_peer.judge(datagram.senderAddress(), quint16(datagram.senderPort()));
            if (verdict == PeerSender::NotKnownYet) {
                break;
            }
            if (verdict == PeerSender::FromPeer) {
                m_kept.append(datagram);
            } else {
                ++m_strays;
            }
            m_waiting.removeFirst();
        }
    }

    PeerSender m_peer;
    QList<QNetworkDatagram> m_kept;
    QList<QNetworkDatagram> m_waiting;
    int m_strays = 0;
};

} // namespace kestrow_test
