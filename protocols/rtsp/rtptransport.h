#pragma once
// How RTP packets reach one RTSP client: interleaved in its RTSP connection
// (RTP/AVP/TCP) or as UDP datagrams (RTP/AVP), and the factory the
// connection asks for one of them at SETUP.
//
// An RTP packet travels as a DataPacket value through queued signals from the
// media source's thread to the transport's (the connection's) thread:
//
//   source --data(DataPacket)--> transport::sendPacket
//     TCP: "$" | channel | length (16-bit big-endian) | packet  -> connection socket
//     UDP: the packet as one datagram to the client's RTP (index 0) or RTCP (1) port
//
// The one RTCP packet the server sends is a session's goodbye (RTCP BYE,
// MediaSender::end), on the RTCP channel or port of its transport.
//
// A source whose packets many sessions share hands each frame's packets on
// at once instead (dataFrame(DataFrame) --> transport::sendFrame), framed
// for interleaved channel 0 once for every TCP session.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QVector>

class QUdpSocket;

namespace zdrtsp {

class IRTSPInterleavedSender;

// Whether the packet is an RTCP sender or receiver report (a compound
// packet starts with one): version 2, type 200 or 201, a length that fits.
bool isRtcpReport(const char *data, qint64 size);

class IRTPTransport : public QObject
{
    Q_OBJECT
public:
    // Bits of DataPacket::flags, set by the sources that know them.
    enum PacketFlag : quint16
    {
        FrameStart = 0x0001, // first packet of an access unit
        KeyFrame = 0x0002,   // the access unit starts a decodable picture sequence
    };

    struct DataPacket
    {
        DataPacket() = default;
        DataPacket(int index, const QByteArray &data) : index(index), data(data) {}

        int index = 0;         // 0 RTP, 1 RTCP: a channel or port of the transport's pair
        QByteArray data;       // one complete packet
        quint32 timestamp = 0; // media timestamp of its frame, 0 when not given
        quint32 frameKind = 0; // the H.265 sources: NAL unit type of the frame's first unit
        quint16 flags = 0;     // PacketFlag bits
    };

    // The packets of one frame, in order, as a source that many sessions
    // share hands them on: once for all of them. `interleaved` holds the
    // same packets framed for interleaved channel 0 ("$", 0, length, packet,
    // one after the other), made once so that each TCP session on that
    // channel writes it as it is; empty when the source made none.
    struct DataFrame
    {
        QVector<DataPacket> packets;
        QByteArray interleaved;
    };

    enum Kind
    {
        None = 0,
        Udp = 1,
        Tcp = 2,
    };

    explicit IRTPTransport(QObject *parent = nullptr);

    virtual int transportType() const { return None; }
    virtual quint16 localPort(int index) const = 0;
    virtual bool isShared() const { return false; }
    virtual QHostAddress localAddress() const = 0;
    // Whether what is sent can arrive, as far as the transport can tell:
    // false while the client's host answers that nothing listens where the
    // packets go. A transport that cannot tell answers true.
    virtual bool reaches() const { return true; }
    // Monotonic ms since which what is sent cannot arrive; 0 while it can.
    virtual qint64 unreachableSince() const { return 0; }
    // The client showed it is alive (a request on its connection). A
    // transport whose destination answered that nothing listens tries it
    // again as reached; if it still answers so soon after, the time it
    // could not be reached goes on from where it began.
    virtual void noteClientLife() {}

signals:
    // Emitted from any thread; sends in the transport's thread.
    void __send(const zdrtsp::IRTPTransport::DataPacket &packet);
    // reaches() changed (in the transport's thread).
    void reachChanged(bool reaches);
    // The client sent a receiver report (RTCP) from its port: it lives and
    // takes what is sent. At most once every ReportNoteMs.
    void receiverReport();

public slots:
    void onSend(const zdrtsp::IRTPTransport::DataPacket &packet) { sendPacket(packet); }
    virtual void sendPacket(const zdrtsp::IRTPTransport::DataPacket &packet) = 0;
    // One frame's packets; this one sends them one by one.
    virtual void sendFrame(const zdrtsp::IRTPTransport::DataFrame &frame);
};

struct RTPTransportOptions
{
    QList<quint16> ports;                                // UDP: client RTP and RTCP ports; TCP: channels
    QHostAddress destination;                            // UDP only
    IRTSPInterleavedSender *interleavedSender = nullptr; // TCP only: the connection
    QObject *parent = nullptr;
};

class IRTPTransportFactory
{
public:
    virtual ~IRTPTransportFactory() = default;
    // kind: IRTPTransport::Kind. Null for a kind the factory does not make.
    virtual IRTPTransport *create(int kind, const RTPTransportOptions &options) = 0;
};

class QtRTPTransportFactory : public IRTPTransportFactory
{
public:
    IRTPTransport *create(int kind, const RTPTransportOptions &options) override;
};

class QtTcpRTPTransport : public IRTPTransport
{
    Q_OBJECT
public:
    QtTcpRTPTransport(IRTSPInterleavedSender *sender, const QList<quint16> &channels,
                      QObject *parent = nullptr);

    int transportType() const override { return Tcp; }
    quint16 localPort(int index) const override;
    QHostAddress localAddress() const override { return QHostAddress(); }

    // "$", channel, length, packet: one interleaved frame.
    static QByteArray frame(quint8 channel, const QByteArray &packet);

public slots:
    void sendPacket(const zdrtsp::IRTPTransport::DataPacket &packet) override;
    // On channel 0, the frame's interleaved bytes as the source made them.
    void sendFrame(const zdrtsp::IRTPTransport::DataFrame &frame) override;

private:
    // Whether the packet goes to the client. Once the connection dropped
    // RTP for a client that did not read (its rtpDropped() grew), its
    // stream goes on only at the first packet of a key frame, with the
    // parameter sets that frame carries: in between, the client would get
    // pictures whose references it lost. A source that marks no frame
    // (no FrameStart flag ever) is passed as it is.
    bool passes(const DataPacket &packet);

    IRTSPInterleavedSender *m_sender;
    QList<quint16> m_channels;
    bool m_framesMarked = false;
    bool m_waitingForKeyFrame = false;
    quint64 m_droppedSeen = 0;
};

class QtUdpRTPTransport : public IRTPTransport
{
    Q_OBJECT
public:
    // Binds two sockets of the destination's family to a pair of ports the
    // system has free, RTP on an even port and RTCP on the next (RFC 3550
    // 11): many clients take server_port as such a pair. Each socket is
    // connected to its port of the client, so that the system reports the
    // client's "port unreachable" (ICMP) to it.
    QtUdpRTPTransport(const QHostAddress &destination, const QList<quint16> &ports,
                      QObject *parent = nullptr);
    ~QtUdpRTPTransport() override;
    // Tries at a pair before the transport gives up (each binds a port the
    // system chose and asks for its neighbour).
    static constexpr int PairTries = 64;
    // A client's host answers "port unreachable" about once a second per
    // host at most (the usual rate limit of ICMP): without a sign of life
    // from the client, the destination counts as reached again only once
    // packets went out this long (ms) without such an answer. A receiver
    // report from the client's port shows at once that it listens again.
    static constexpr int UnreachableQuietMs = 3000;
    // receiverReport() is told at most this often (ms).
    static constexpr int ReportNoteMs = 1000;
    // Datagrams read (and dropped) from the client per wake-up of a socket.
    static constexpr int ReadsPerWake = 64;

    // Whether both sockets are bound (no descriptor left, say, and they
    // are not): the factory makes no transport that cannot send.
    bool isBound() const;
    // Why a socket is not bound.
    QString errorString() const;
    int transportType() const override { return Udp; }
    quint16 localPort(int index) const override;
    QHostAddress localAddress() const override;
    bool reaches() const override { return m_unreachableSince == 0; }
    qint64 unreachableSince() const override { return m_unreachableSince; }
    void noteClientLife() override;

public slots:
    void sendPacket(const zdrtsp::IRTPTransport::DataPacket &packet) override;

private:
    // Binds both sockets to an even/odd pair; false when none was found.
    bool bindPair();
    void closeSockets();
    // Reads what the client sent to socket `index` (receiver reports, NAT
    // openers: dropped) and the system's reports of unreachable ports.
    void onReadable(int index);
    void noteUnreachable();
    void noteSent();
    // The client's port sent a report: it listens.
    void noteReport();
    // The destination counts as reached again; `proven`: the client's
    // own port showed it (a report), not only the client (a request).
    void reachedAgain(bool proven);

    QHostAddress m_destination;
    QList<quint16> m_ports;
    int m_sockets[2] = {-1, -1};
    bool m_connected = false; // both sockets connected to the client's ports
    QString m_error;
    qint64 m_unreachableSince = 0; // monotonic ms of the first report of a run; 0 while reached
    qint64 m_lastUnreachable = 0;  // monotonic ms of the latest report
    // A run of reports that a request from the client ended: it goes on from
    // here if the destination answers so again within UnreachableQuietMs.
    qint64 m_endedRun = 0;
    qint64 m_endedAt = 0;
    qint64 m_lastReport = 0; // monotonic ms of the last receiverReport()
};

} // namespace zdrtsp

Q_DECLARE_METATYPE(zdrtsp::IRTPTransport::DataPacket)
Q_DECLARE_METATYPE(zdrtsp::IRTPTransport::DataFrame)
