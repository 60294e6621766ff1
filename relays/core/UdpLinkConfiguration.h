#pragma once
// The UDP link's settings (link type TypeUDP): the peer the relay's
// datagrams go to and whose datagrams come back. Store keys "host" (text)
// and "port" (int), both required.
#include "LinkConfiguration.h"

#include <QHostAddress>
#include <QReadWriteLock>

class UdpLinkConfiguration : public LinkConfiguration
{
    Q_OBJECT
    Q_PROPERTY(quint16 remotePort READ remotePort WRITE setRemotePort NOTIFY remotePortChanged)
    Q_PROPERTY(QString remoteHost READ remoteHost WRITE setRemoteHost NOTIFY remoteHostChanged)
public:
    // The peer as one value, for the link's thread.
    struct Peer
    {
        // Null when the host text is no address.
        QHostAddress address;
        quint16 port = 0;
    };

    UdpLinkConfiguration();
    UdpLinkConfiguration(const UdpLinkConfiguration &other);
    ~UdpLinkConfiguration() override;

    quint16 remotePort() const { return m_remotePort; }
    QString remoteHost() const { return m_remoteHost; }

    // Any thread: host and port as they stand now, taken together, the host
    // already parsed.
    Peer peer() const;

    bool load(QSettings *settings, QString group) override;
    bool save(QSettings *settings, QString group) override;
    void copyFrom(LinkConfiguration *other) override;
    void applyLinkSettings() override;
    // Same port, and hosts that name the same address (sameHost).
    bool equal(LinkConfiguration *other) override;
    // A host that is no IP address: every datagram would be lost.
    QString settingsError() const override;

signals:
    void remotePortChanged(quint16 remotePort);
    void remoteHostChanged(QString remoteHost);

public slots:
    void setRemotePort(quint16 remotePort);
    void setRemoteHost(QString remoteHost);

private:
    void updatePeer();

    quint16 m_remotePort = 0;
    QString m_remoteHost;
    mutable QReadWriteLock m_peerLock;
    Peer m_peer;
};
