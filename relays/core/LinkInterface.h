#pragma once
// A relay's running local endpoint: a UDP sender, a TCP server, an RTSP
// server, an RTMP client, a GB28181 device agent. A link exists from its
// relay's start until it goes down; it holds a reference to the
// configuration it was made for.
//
// Threads. A link is made in the GUI thread and may move itself to another
// thread in its constructor (the UDP link goes to the UDP client's pool
// thread). _connect(), _disconnect() and _writeBytes() run in the link's own
// thread: requestConnect(), requestDisconnect(), writeByteArray() and
// writeBytes() may be called from any thread and reach them through the
// link's own signals (directly in that thread, queued from others), in the
// order they were called. isConnected() may be read from any thread.
//
// The relay that made a link owns it: it deletes the link (deleteLater)
// once the link has reported disconnected, or at once after asking a link
// that never came up to disconnect. Nothing else deletes a link.
//
// What the signals mean to the relay: connected() opens the device stream
// into the link, disconnected() closes it and ends the link's life,
// errorOccurred() is shown to the user, transmissionChanged(bool) sets or
// clears the relay's outbound bit, byteReceived() carries what local peers
// sent (the MAVLink relay hands it to the device).
#include "LinkConfiguration.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

// A way into a link that runs in the writer's thread, without a hop through
// the link's own: for a stream that arrives in a thread where waking another
// one per unit would cost more than the unit. Valid after its link is gone;
// writes then go nowhere.
class LinkWriter
{
public:
    virtual ~LinkWriter() = default;
    // Any thread; must not block long.
    virtual void write(const QByteArray &bytes) = 0;
};

class LinkInterface : public QObject
{
    Q_OBJECT
public:
    explicit LinkInterface(SharedLinkConfigurationPointer configuration);
    // Drops the link's reference to its configuration.
    ~LinkInterface() override;

    // A new link of the class of the configuration's type, not connected
    // yet; null for a null configuration (with a warning) or a type that
    // has no link class registered (LinkTypes.h).
    static LinkInterface *createConnectedLink(SharedLinkConfigurationPointer configuration);

    SharedLinkConfigurationPointer configuration() const { return m_configuration; }

    // Unique in the process, never 0, rising in the order links are made:
    // tells a link from a later one made at the same address.
    quint64 serial() const { return m_serial; }

    // False when the link holds no configuration; otherwise asks the link,
    // in its own thread, to come up (go down) and returns true. The outcome
    // arrives as connected() (disconnected()).
    bool requestConnect();
    bool requestDisconnect();

    // The link's writer for any thread, when it has one (the TCP server
    // link); null: write through writeByteArray(). What goes through the
    // writer is not ordered against writeByteArray().
    virtual std::shared_ptr<LinkWriter> directWriter() { return nullptr; }

    // What local peers send, handed over in the thread where it arrives
    // (the TCP server's), for a consumer that must not wait for the link's
    // own thread: a ground station's command then never queues behind the
    // interface's work in the GUI thread. The receiver must not block; null
    // takes it away (no call runs after that returns). byteReceived() is
    // emitted as before. False, with nothing set, for a link without such a
    // path. `gone`, asked in the same thread, says why what the peers send
    // cannot reach its destination now (the device's cloud session ended),
    // empty while it can: meanwhile the link hands nothing on, and says what
    // it dropped.
    using DirectReceiver = std::function<void(const QByteArray &bytes)>;
    using ReceiverGone = std::function<QString()>;
    virtual bool setDirectReceiver(DirectReceiver receiver, ReceiverGone gone = {});

    // The thread the relayed stream is written from, through directWriter()
    // (null: none in particular). A link that can write the stream to its
    // local peers from there does (the TCP server link, at its next
    // connect), so that the stream wakes no other thread on its way to them;
    // what the peers send is still read elsewhere. Call it in the link's
    // thread.
    void setStreamThread(QThread *thread) { m_streamThread = thread; }
    QThread *streamThread() const { return m_streamThread; }

    virtual void reservedHook();
    // Takes up edited settings; only links that must reopen do something.
    virtual void reconnect();
    // Any thread.
    virtual bool isConnected() const;

signals:
    void transmissionChanged(bool transmitting);
    void connected();
    void disconnected();
    void byteReceived(QByteArray data);
    void byteSent(QByteArray data);
    void errorOccurred(QAbstractSocket::SocketError error, QString errorString);
    void _invokeWriteBytes(QByteArray data);
    void isConnectedChanged(bool isConnected);
    void __connect();
    void __disconnect();

public slots:
    // Any thread: one unit of the relayed stream (a MAVLink chunk, a video
    // packet or frame), sent by _writeBytes in the link's thread.
    void writeByteArray(QByteArray bytesArray);
    // The same for length bytes copied from bytes.
    void writeBytes(const char *bytes, int length);

    // The link's own thread. Bring the endpoint up; emit
    // isConnectedChanged(true) and connected() when it is up.
    virtual void _connect() = 0;
    // Take it down; emit isConnectedChanged(false) and disconnected() when
    // it was up. A link still coming up abandons what it was doing.
    virtual void _disconnect() = 0;
    // Send one unit with the link type's own framing.
    virtual void _writeBytes(QByteArray data) = 0;

protected:
    // The flag behind isConnected(); links set it in their own thread.
    // Returns the value it had.
    bool setConnectedFlag(bool connected) { return m_connected.exchange(connected); }

private:
    SharedLinkConfigurationPointer m_configuration;
    const quint64 m_serial;
    std::atomic<bool> m_connected{false};
    QPointer<QThread> m_streamThread;
};

Q_DECLARE_METATYPE(LinkInterface *)
