#pragma once

#include "VELKLinkEditionControl.h"
#include "VELKLinkSettings.h"
#include "velkcloud_export.h"

#include <QByteArray>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTranslator>

class VELKLinkClientTcp;
class VELKLinkClientUdp;
class VELKLinkUser;

// The library's single entry point for the program. It holds the global
// configuration, owns the TCP and the UDP link client (each in a thread of
// its own), relays frames between the program and the links, reports the TCP
// link's state, loads the library's translation and registers its QML types.
//
// Threads: the facade lives in the thread of the first instance() (the GUI
// thread). Frames and requests reach the clients through queued signals; the
// clients' signals come back queued and are re-emitted in the GUI thread.
class VELKCLOUD_EXPORT VELKCloud : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int tcpConnectivityState READ tcpConnectivityState NOTIFY tcpConnectivityStateChanged)
public:
    // Global configuration, set once by the program before the first instance():
    // appKey (20 upper-case letters and digits), tcpHost/tcpPort, udpHost/udpPort,
    // and serverCertificate (DER; empty: the built-in one).
    struct Config : VELKLinkServerConfig
    {
    };

    // The link clients' fixed intervals, in milliseconds (fields and defaults:
    // VELKLinkSettings.h). Tests shorten them so that a scenario runs in
    // seconds. Each client reads the record when it arms a timer, so a change
    // applies from the next use on.
    struct LinkTimings : VELKLinkTimings
    {
    };

    static void setGlobalConfig(VELKCloud::Config config);
    static VELKCloud::Config globalConfig();

    // Thread-safe; may be called at any time (see LinkTimings).
    static void setLinkTimings(const VELKCloud::LinkTimings &timings);
    static VELKCloud::LinkTimings linkTimings();

    // The facade; the first call builds it in the calling thread and starts
    // both link threads. Not guarded against concurrent first calls: call it
    // first from the GUI thread, after setGlobalConfig().
    static VELKCloud *instance();

    // The signed-in user's model; the first call creates it, in the calling
    // (GUI) thread, with the facade as parent.
    VELKLinkUser *velkLinkUserInstance();

    VELKLinkClientTcp *tcpClientInstance() const { return tcpClient; }
    VELKLinkClientUdp *udpClientInstance() const { return udpClient; }

    int tcpConnectivityState() const { return tcpState; }

    // A plain frame (VELKLinkMessageBase::toBigEndianArray()); the link client
    // seals and writes it in its own thread, or drops it when the link is not
    // usable. Nothing is reported back.
    void sendTcpMsg(QByteArray frame);
    void sendUdpMsg(QByteArray frame);

    // Registers the library's QML types under "VELK.Controls" and "VELK.Link".
    // Call once, before loading QML that imports them.
    void registerCustomQmlType();

signals:
    void tcpMessageReceived(QByteArray msg);
    // Every UDP frame but camera video (0x80C1), which only the video data
    // provider takes, in its own thread, and the devices' MAVLink (0x80C0)
    // while VELKLinkMavlinkDataProvider has it taken.
    void udpMessageReceived(QByteArray msg);
    // true: the TCP key exchange succeeded; false: the TCP link declared the
    // server offline.
    void tcpLinkStateChanged(bool ready);
    void sendTcpMessage(QByteArray msg);
    void sendUdpMessage(QByteArray msg);
    void sendShutdownSignal();
    void tcpConnectivityStateChanged(int tcpConnectivityState);
    void udpLoginSuccessfully();

public slots:
    // Loads ":/i18n/velk_cloud_<locale>.qm"; on failure logs a warning and
    // leaves the library untranslated.
    void setLanguage(QLocale locale);
    // Ends both links for good: no call of the facade restarts them.
    void shutdown();

protected slots:
    void setTcpConnectivityState(int tcpConnectivityState);

private slots:
    void serverOffline();

private:
    explicit VELKCloud(QObject *parent = nullptr);
    ~VELKCloud() override;
    void keyExchangedSuccessfully();
    static void endLinkThreads();

    QTranslator translator;
    VELKLinkUser *user = nullptr;
    VELKLinkClientTcp *tcpClient = nullptr;
    VELKLinkClientUdp *udpClient = nullptr;
    int tcpState = 0;

    static Config _config;
    static VELKCloud *_this;
};
