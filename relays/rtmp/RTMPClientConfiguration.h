#pragma once
// The settings of a video relay's RTMP push (link type TypeRTMP): the
// server address as the user types it (host, "host:port", either followed
// by "/" and a path prefix) and the stream path; url() joins them into the
// push URL:
//
//   host "192.168.1.10:1935", path "/live/zarozevi"  ->  rtmp://192.168.1.10:1935/live/zarozevi
//   host "10.0.0.5:1935/app/", path "live"           ->  rtmp://10.0.0.5:1935/app/live
//
// The relay store keeps "path" and "host" (bytes), both required; there is
// no port key. Two configurations are the same endpoint when their URLs are
// equal.
//
// Threads: written in the GUI thread; url() may be read from the running
// link's thread at the same time (it reads under the configuration's lock).
#include "LinkConfiguration.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QUrl>

class RTMPClientConfiguration : public LinkConfiguration
{
    Q_OBJECT
    Q_PROPERTY(quint16 remotePort READ remotePort WRITE setRemotePort NOTIFY remotePortChanged)
    Q_PROPERTY(QString remoteHost READ remoteHost WRITE setRemoteHost NOTIFY remoteHostChanged)
    Q_PROPERTY(QByteArray path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QByteArray host READ host WRITE setHost NOTIFY hostChanged)
    // Nothing else in the program reads, stores or copies it.
    Q_PROPERTY(int bitrate READ bitrate WRITE setBitrate NOTIFY bitrateChanged)
public:
    RTMPClientConfiguration();
    // remoteHost, remotePort, path and host (the bit rate stays 0).
    RTMPClientConfiguration(const RTMPClientConfiguration &other);
    ~RTMPClientConfiguration() override;

    QString remoteHost() const { return m_remoteHost; }
    quint16 remotePort() const { return m_remotePort; }
    QByteArray path() const;
    QByteArray host() const;
    int bitrate() const { return m_bitrate; }

    // The push URL; empty when host is empty or has more than one ":".
    QUrl url() const;

    bool load(QSettings *settings, QString group) override;
    bool save(QSettings *settings, QString group) override;
    void copyFrom(LinkConfiguration *other) override;
    // Asks the running client to reconnect, to the edited URL.
    void applyLinkSettings() override;
    // Same URL.
    bool equal(LinkConfiguration *other) override;
    ConfigurationHook *hook() override;

signals:
    void remoteHostChanged(QString remoteHost);
    void remotePortChanged(quint16 remotePort);
    void pathChanged(QByteArray path);
    void hostChanged(QByteArray host);
    void bitrateChanged(int bitrate);

public slots:
    void setRemoteHost(QString remoteHost);
    void setRemotePort(quint16 remotePort);
    void setPath(QByteArray path);
    // Also sets remoteHost (the text before the first ":") and, when a port
    // follows that ":", remotePort (0 when it is no number).
    void setHost(QByteArray host);
    void setBitrate(int bitrate);

private:
    void deriveRemoteHostAndPort(const QByteArray &host);

    QString m_remoteHost;
    quint16 m_remotePort = 0;
    QByteArray m_path;
    QByteArray m_host;
    int m_bitrate = 0;
    // Guards m_path and m_host against a read of url() from another thread.
    mutable QMutex m_lock;
};
