#pragma once
// The MAVLink relays: a device's MAVLink stream, as the cloud delivers it,
// to a local UDP peer or to the MAVLink TCP server; what local peers send
// goes back to the device.
//
// MavlinkRemoverConfiguration adds the offline check (a relay of an offline
// device does not open). CloudDeviceMavlinkRemoverConfiguration binds the
// relay to the cloud: the device object of the signed-in user's model (online
// state, remark), the MAVLink device protocol (the stream, its channel
// states) and the link. Once the link is up the relay subscribes to the
// device's topic (CID, 0); every chunk published there is written into the
// link in order: straight from the broker's thread through the link's
// direct writer when it has one (the TCP server), else in the link's thread.
// What the link receives is handed to the protocol, which sends it to the
// device: in the thread it arrives in when the link has a direct receiver
// (the TCP server), else in this thread.
//
// GUI thread, children of the relay manager.
#include "DeviceMavlinkProtocol.h"
#include "RemoverConfiguration.h"

class VELKLinkTerminal;

class MavlinkRemoverConfiguration : public RemoverConfiguration
{
    Q_OBJECT
public:
    explicit MavlinkRemoverConfiguration(QObject *parent = nullptr);
    MavlinkRemoverConfiguration(RemoverConfiguration *other, QObject *parent = nullptr);

public slots:
    void onStatusChanged(RemoverConfiguration::Status status) override;

protected:
    void remoteLinkConnected(LinkInterface *link) override;
    void remoteLinkDisconnected(LinkInterface *link) override;
};

class CloudDeviceMavlinkRemoverConfiguration : public MavlinkRemoverConfiguration
{
    Q_OBJECT
public:
    explicit CloudDeviceMavlinkRemoverConfiguration(QObject *parent = nullptr);
    CloudDeviceMavlinkRemoverConfiguration(RemoverConfiguration *other, QObject *parent = nullptr);
    ~CloudDeviceMavlinkRemoverConfiguration() override;

    Q_INVOKABLE QString createSettingsURL() override;
    Q_INVOKABLE QString editSettingsURL() override;
    Q_INVOKABLE QString displaySettingsURL() override;

    VELKLinkTerminal *terminal() const { return m_terminal; }
    // Where the device protocol publishes the device's packets.
    QThread *streamThread() const override;

public slots:
    void onDeviceIDChanged(QByteArray deviceID);
    void onCloudDeviceOnlineStatusChanged();
    void onCloudDeviceChanged();
    // For the watcher's signals; nothing connects them.
    void onWatchDataChanged(QByteArray trmlCID, bool timeout);
    void onDataWatchChanged(QByteArray trmlCID, bool watch, bool error);
    void onMessageReceived(DeviceMavlinkProtocol::MavlinkMessage message);
    void onRemarkChanged();
    void onMessageChannelStateChanged(DeviceMavlinkProtocol::MavlinkChannel channel,
                                      DeviceMavlinkProtocol::MavlinkChannelState state);
    void onStationMavlinkReceived(QByteArray rawData);
    void onLinkTransmissionChanged(bool transmission);

protected:
    void remoteLinkConnected(LinkInterface *link) override;
    void remoteLinkDisconnected(LinkInterface *link) override;

private:
    void setUp();
    void bind(VELKLinkTerminal *terminal);
    void release();
    void closeWithoutDevice();
    bool isOpeningOrOpened() const;

    DeviceMavlinkProtocol *m_protocol = nullptr;
    // The device object (the cloud model's; cleared when it is destroyed).
    VELKLinkTerminal *m_terminal = nullptr;
};
