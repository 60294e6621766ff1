#pragma once
// The settings of a relay's TCP server (link type TypeTCP): the address and
// port it listens on, and how its connections treat their traffic. The relay
// store keeps "host" (text) and "port" (int), both required; subclasses add
// their own keys through loadExtra/saveExtra.
#include "LinkConfiguration.h"
#include "LinkUrl.h"
#include "TCPServer.h"

#include <QList>
#include <QString>

#include <functional>

class TcpLinkConfiguration : public LinkConfiguration
{
    Q_OBJECT
    Q_PROPERTY(quint16 localPort READ localPort WRITE setLocalPort NOTIFY localPortChanged)
    // The address listened on (a local one, whatever the name says);
    // "0.0.0.0" is every interface.
    Q_PROPERTY(QString remoteHost READ remoteHost WRITE setRemoteHost NOTIFY remoteHostChanged)
public:
    using SocketFilterFactory = std::function<SocketFilter *(TcpLinkConfiguration *)>;

    // Listens on loopback ("127.0.0.1") until told otherwise.
    TcpLinkConfiguration();
    // Copies host, port, the socket filter factory and the connection
    // interceptor factory; the server interceptor factory stays empty.
    TcpLinkConfiguration(const TcpLinkConfiguration &other);
    ~TcpLinkConfiguration() override;

    QString remoteHost() const { return m_remoteHost; }
    quint16 localPort() const { return m_localPort; }

    void setSocketFilterFactory(SocketFilterFactory factory) { m_socketFilterFactory = std::move(factory); }
    const SocketFilterFactory &socketFilterFactory() const { return m_socketFilterFactory; }
    void setConnectionInterceptorFactory(TCPServerConfiguration::ConnectionInterceptorFactory factory)
    {
        m_connectionInterceptorFactory = std::move(factory);
    }
    const TCPServerConfiguration::ConnectionInterceptorFactory &connectionInterceptorFactory() const
    {
        return m_connectionInterceptorFactory;
    }
    void setServerInterceptorFactory(TCPServerConfiguration::ServerInterceptorFactory factory)
    {
        m_serverInterceptorFactory = std::move(factory);
    }
    const TCPServerConfiguration::ServerInterceptorFactory &serverInterceptorFactory() const
    {
        return m_serverInterceptorFactory;
    }

    bool load(QSettings *settings, QString group) override;
    bool save(QSettings *settings, QString group) override;
    // Also takes another TCP configuration's host, port, socket filter
    // factory and connection interceptor factory.
    void copyFrom(LinkConfiguration *other) override;
    void applyLinkSettings() override;
    // Same port and the same host (LinkConfiguration::sameHost).
    bool equal(LinkConfiguration *other) override;
    // A host that is no IP address: the server could not listen.
    QString settingsError() const override;

    // Further keys of a subclass, inside the open group; nothing here.
    virtual bool loadExtra(QSettings *settings, QString group);
    virtual bool saveExtra(QSettings *settings, QString group);

    // Puts "tcp://<host>:<port>" on the clipboard, the host being one the
    // clients can reach (below); reports through message().
    Q_INVOKABLE void copyURLToClipBoard();

    // The machine's network interfaces and the URL host chosen from them
    // (LinkUrl.h).
    using UrlInterface = LinkUrl::Interface;
    static QList<UrlInterface> urlInterfaces() { return LinkUrl::interfaces(); }
    static QString urlHost(const QString &remoteHost, const QList<UrlInterface> &interfaces)
    {
        return LinkUrl::host(remoteHost, interfaces);
    }

signals:
    void remoteHostChanged(QString remoteHost);
    void localPortChanged(quint16 localPort);
    // A result for the user (error true: a failure).
    void message(bool error, QString message);

public slots:
    void setRemoteHost(QString remoteHost);
    void setLocalPort(quint16 localPort);

private:
    QString m_remoteHost;
    quint16 m_localPort = 0;
    SocketFilterFactory m_socketFilterFactory;
    TCPServerConfiguration::ConnectionInterceptorFactory m_connectionInterceptorFactory;
    TCPServerConfiguration::ServerInterceptorFactory m_serverInterceptorFactory;
};
