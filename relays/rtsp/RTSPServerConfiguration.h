#pragma once
// The settings of a video relay's RTSP server (link type TypeRTSP): the
// address and port it listens on and the path it serves. The relay store
// keeps "host" (text), "port" (int) and "path" (bytes), all three required.
//
// The server serves the path with one leading slash, so the default "/live"
// is played as rtsp://<host>:<port>/live: the URL that copyURLToClipBoard()
// gives the user. (The server takes rtsp://<host>:<port>//live, the URL
// copied by earlier versions, for the same.)
#include "LinkConfiguration.h"

#include <QByteArray>
#include <QHostAddress>
#include <QReadWriteLock>
#include <QString>
#include <QUrl>

class RTSPServerConfiguration : public LinkConfiguration
{
    Q_OBJECT
    Q_PROPERTY(quint16 localPort READ localPort WRITE setLocalPort NOTIFY localPortChanged)
    // The address listened on (a local one, whatever the name says);
    // "0.0.0.0" is every interface.
    Q_PROPERTY(QString remoteHost READ remoteHost WRITE setRemoteHost NOTIFY remoteHostChanged)
    Q_PROPERTY(QByteArray path READ path WRITE setPath NOTIFY pathChanged)
public:
    // What the running server is made with, taken as one piece in the
    // link's thread.
    struct Listen
    {
        QHostAddress address; // null when the host text is no address
        quint16 port = 0;
        QString path; // served: the configured path with one leading slash
    };

    // No host, port 0, path "/live".
    RTSPServerConfiguration();
    // Takes host, port and path.
    RTSPServerConfiguration(const RTSPServerConfiguration &other);
    ~RTSPServerConfiguration() override;

    QString remoteHost() const { return m_remoteHost; }
    quint16 localPort() const { return m_localPort; }
    QByteArray path() const { return m_path; }

    // Any thread.
    Listen listen() const;

    bool load(QSettings *settings, QString group) override;
    bool save(QSettings *settings, QString group) override;
    // Also takes another RTSP configuration's host, port and path.
    void copyFrom(LinkConfiguration *other) override;
    // The running server ignores it; an edit takes effect at the next start.
    void applyLinkSettings() override;
    // The same port and a host naming the same address (sameHost); the path
    // is not compared: one server cannot listen twice on a port.
    bool equal(LinkConfiguration *other) override;
    // The RTSP hook: the relay subscribes to the H.265 framer.
    ConfigurationHook *hook() override;
    // A host that is no IP address: the server could not listen.
    QString settingsError() const override;

    // The URL players open for a server listening on host:port with path:
    // "rtsp://<URL host>:<port>/<path>" (LinkUrl::host picks the URL host).
    static QUrl playUrl(const QString &urlHost, quint16 port, const QByteArray &path);
    // The same as the text a player is given: a valid URL (RFC 3986), the
    // path percent-encoded ("/cam 1/实时" is "/cam%201/%E5%AE%9E%E6%97%B6"),
    // which a player sends as it stands.
    static QString playUrlText(const QString &urlHost, quint16 port, const QByteArray &path);
    // Puts the URL of this server (playUrlText) on the clipboard; reports
    // through message().
    Q_INVOKABLE void copyURLToClipBoard();

signals:
    void remoteHostChanged(QString remoteHost);
    void localPortChanged(quint16 localPort);
    void pathChanged(QByteArray path);
    // A result for the user (error true: a failure).
    void message(bool error, QString message);

public slots:
    void setRemoteHost(QString remoteHost);
    void setLocalPort(quint16 localPort);
    void setPath(QByteArray path);

private:
    void updateListen();

    QString m_remoteHost;
    quint16 m_localPort = 0;
    QByteArray m_path;
    mutable QReadWriteLock m_listenLock;
    Listen m_listen;
};
