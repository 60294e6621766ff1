#pragma once

#include <QByteArray>
#include <QObject>

class VELKLinkClientUdp;

// The links as the layers above see them, without naming the facade that
// owns them: received frames come out as signals, plain frames to send go in
// through sendTcpMsg / sendUdpMsg. The model's managers talk to the relay.
//
// The facade makes the process's one relay as its own child (GUI thread),
// wires it to its signals and installs the provider that instance() calls;
// asking for the relay therefore makes the facade and starts its link threads,
// as VELKCloud::instance() does. Not exported.
class VELKLinkRelay : public QObject
{
    Q_OBJECT
public:
    // udpClient: the UDP link client, for consumers that take its datagrams
    // in a thread of their own (may be null).
    explicit VELKLinkRelay(VELKLinkClientUdp *udpClient, QObject *parent = nullptr);

    using Provider = VELKLinkRelay *(*)();
    // Called once, before the first instance(), by the layer that owns the links.
    static void setProvider(Provider provider);
    // The process's relay; in a program without the facade, one wired to
    // nothing (frames sent through it are dropped).
    static VELKLinkRelay *instance();

    VELKLinkClientUdp *udpClient() const { return udp; }

public slots:
    void sendTcpMsg(QByteArray frame);
    void sendUdpMsg(QByteArray frame);

signals:
    // Frames from the links, in the relay's thread.
    void tcpMessageReceived(QByteArray frame);
    void udpMessageReceived(QByteArray frame);
    // Frames to seal and send; the owner of the links connects them.
    void sendTcpMessage(QByteArray frame);
    void sendUdpMessage(QByteArray frame);

private:
    VELKLinkClientUdp *udp = nullptr;
};
