#pragma once
// The service channel over the cloud library's two links: AS101Service over
// the TCP link, AS102Service over the UDP link. Each process-wide service is
// moved into its link client's thread, takes every frame that link emits
// and sends through the library's facade.
//
//   startASServices()             GUI thread, once, after VELKCloud::instance()
//     AS101Service  -> TCP link thread: frames and link states of
//                      VELKLinkClientTcp, sends with VELKCloud::sendTcpMsg,
//                      sign-in gate AS101AuthInterceptor
//     AS102Service  -> UDP link thread: frames of VELKLinkClientUdp, sends
//                      with VELKCloud::sendUdpMsg, gate AS102AuthInterceptor;
//                      no link state reaches it, so it stays Idle and a
//                      request on it fails at once with 1001002
//
// TCP link state -> service state: 0 Idle, 1 Connecting, 2 Connected (keys
// not yet exchanged), 3 KeyExchangeComplete, 4 TransientFailure, 5 Shutdown;
// nothing sets Authed. Requests are sent in Connected, KeyExchangeComplete
// and Authed; waiting ones fail on any state but KeyExchangeComplete and
// Authed.

#include "ASService.h"

#include <QAbstractSocket>

class QTcpSocket;
class QUdpSocket;

class AS101Service : public ASService
{
    Q_OBJECT
public:
    // The process-wide service, made on first use (call that in the GUI
    // thread, after VELKCloud::instance()): with the stored configuration,
    // or one with the TCP parser and no gate.
    static AS101Service *instance();
    // The configuration the first instance() uses; an earlier one is
    // released (deleteLater).
    static void setConfiguration(AS101ServiceConfiguration *configuration);

    // A service as instance() makes one, sending through `send`, moved to
    // `thread` (its router and configuration with it); the caller connects
    // the link's frames to onMessagePacket and its states to
    // onConnectivityStateChanged. For instance() and tests.
    static AS101Service *create(AS101ServiceConfiguration *configuration, QThread *thread, Sender send);

    AS101ServiceRouter *router() const { return _router; }

    void sendMessage(const ASMessageRequest &request) override;
    void connectToServer() override;
    void disconnectFromServer() override;
    void resetConnection() override;

public slots:
    void onError(QAbstractSocket::SocketError error);
    // A TCP link state (VELKLinkClientTcp::ConnectivityState); other values
    // are ignored.
    void onConnectivityStateChanged(int connectivityState);
    void onAS101ReadyRead();
    void onDisconnected();
    void onConnected();
    void onAddRoute(RouteHandle route, ASServiceRouter::RouteType typ, int timeout) override;
    // With the default time-out, 30000 ms.
    void onAddRoute(RouteHandle route, ASServiceRouter::RouteType typ);
    void onRemoveRoute(RouteHandle route, ASServiceRouter::RouteType typ) override;

protected:
    void run() override;

private:
    AS101Service(AS101ServiceConfiguration *configuration, Sender send);

    Sender _send;
    AS101ServiceRouter *_router = nullptr;
    QTcpSocket *_socket = nullptr;
};

class AS102Service : public ASService
{
    Q_OBJECT
public:
    // As AS101Service::instance(); a configuration made by default has no
    // parser (the service then drops every frame).
    static AS102Service *instance();
    static void setConfiguration(AS102ServiceConfiguration *configuration);
    // The configuration is not the service's child; it is moved as well.
    static AS102Service *create(AS102ServiceConfiguration *configuration, QThread *thread, Sender send);

    AS102ServiceRouter *router() const { return _router; }

    void sendMessage(const ASMessageRequest &request) override;
    void connectToServer() override;
    void disconnectFromServer() override;
    void resetConnection() override;

public slots:
    void onAS102ReadyRead();
    void onAddRoute(RouteHandle route, ASServiceRouter::RouteType typ, int timeout) override;
    void onAddRoute(RouteHandle route, ASServiceRouter::RouteType typ);
    void onRemoveRoute(RouteHandle route, ASServiceRouter::RouteType typ) override;

protected:
    void run() override;

private:
    AS102Service(AS102ServiceConfiguration *configuration, Sender send);

    Sender _send;
    AS102ServiceRouter *_router = nullptr;
    QUdpSocket *_socket = nullptr;
};

// Makes both services with their parsers and sign-in gates (the Application
// calls it once, in the GUI thread, after the facade exists); returns the
// UDP service.
AS102Service *startASServices();
