#pragma once

#include "velkcloud_export.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class VELKLinkUser;

// The client's side of the cloud's data relay for terminals: watch a
// terminal's data, switch a camera channel's video transmission, recording
// and automatic recording, and MAVLink both ways. Requests are sent and
// forgotten (no serial is handed back, nothing is kept or timed out); every
// reply and notice of the family that reaches the client becomes a signal
// keyed by terminal CID and camera channel, whoever asked.
//
// Lives in the GUI thread; frames arrive and leave through the links' relay
// (VELKLinkRelay, wired to VELKCloud's signals). Video datagrams take the
// video data provider's path instead.
class VELKCLOUD_EXPORT VELKLinkDataTransmissionManager : public QObject
{
    Q_OBJECT
public:
    // user: the owning signed-in user (kept, not read here).
    VELKLinkDataTransmissionManager(VELKLinkUser *user, QObject *parent);
    ~VELKLinkDataTransmissionManager() override;

signals:
    void sendTcpMessage(QByteArray data);
    void sendUdpMessage(QByteArray data);
    void recordingStatusChanged(QByteArray trmlCID, uchar cameraChannel, uchar recodingFormat,
                                uchar recodingQuality, uchar recodingChangedReason);
    void cameraStatusChanged(QByteArray trmlCID, uchar cameraChannel, uchar cameraState);
    // Declared for the program; nothing emits it.
    void networkStatusChanged(QByteArray trmlCID, uchar port, uchar status);
    void watchTrmlDataChanged(bool success, QString info, QByteArray trmlCID, bool watch);
    // The reply carries no usable match: two requests for different
    // terminals cannot be told apart by this signal.
    void trmlAutoRecordingSetChanged(bool success, QString info, uchar cameraChannel, bool record,
                                     uchar recodingFormat, uchar recodingQuality, uchar recodingCondition);
    // record carries the reply's transport flag.
    void trmlVideoTransmissionSetChanged(bool success, QString info, QByteArray trmlCID, uchar cameraChannel,
                                         bool record, uchar videoQuality);
    void trmlRecordingSetChanged(bool success, QString info, uchar cameraChannel, bool record,
                                 uchar recodingFormat, uchar recodingQuality, quint64 duration);
    // The MAVLink bytes of one datagram, unchanged, in arrival order.
    void mavlinkDataReceived(QByteArray trmlCID, QByteArray mavlinkData);
    void trmlNetworkInfoChanged(QByteArray trmlCID, uchar port, uchar networkType, bool roamStatus,
                                uchar rssi, uchar quality, ushort mcc, ushort mnc, ushort lac, uint cellID);
    void videoQualityChanged(QByteArray trmlCID, uchar cameraChannel, uchar videoQuality);
    void changedVideoQualityFailed(QByteArray trmlCID, uchar cameraChannel, uchar videoQuality);

public slots:
    // Passes a quality change made in a video panel on as videoQualityChanged; sends nothing.
    void videoStatusChangedInVideoPannel(QByteArray trmlCID, uchar cameraChannel, uchar videoQuality);
    void watchTrmlDataRequest(QByteArray trmlCID, bool watch);
    void setTrmlAutoRecording(QByteArray trmlCID, uchar cameraChannel, bool record, uchar recordingFormat,
                              uchar recordingQuality, uchar recordingCondition);
    void setTrmlVideoTransmission(QByteArray trmlCID, uchar cameraChannel, bool transport,
                                  uchar videoQuality);
    void setTrmlRecording(QByteArray trmlCID, uchar cameraChannel, bool record, uchar recordingFormat,
                          uchar recordingQuality);
    // mavlinkData: one or more MAVLink frames, 8 to 280 bytes in all; other
    // sizes are refused with a warning.
    void sendMAVLink(QByteArray trmlCID, QByteArray mavlinkData);

private slots:
    void handleTcpMessage(QByteArray msg);
    void handleUdpMessage(QByteArray msg);
    void msgHandling_0x80c1(QByteArray msg);
    void msgHandling_0x80c2(QByteArray msg);
    void msgHandling_0x80c6(QByteArray msg);
    void msgHandling_0x80c7(QByteArray msg);
    void msgHandling_0x80c8(QByteArray msg);
    void msgHandling_0x80c9(QByteArray msg);
    void msgHandling_0x80ca(QByteArray msg);
    void msgHandling_0x80cb(QByteArray msg);
    void msgHandling_0x80c0_U(QByteArray msg);
    // Video takes the provider's path; kept out of both tables.
    void msgHandling_0x80c1_U(QByteArray msg);
    void msgHandling_0x80c2_U(QByteArray msg);

private:
    using Handler = void (VELKLinkDataTransmissionManager::*)(QByteArray);
    void dispatch(const QHash<quint16, Handler> &table, const QByteArray &msg);

    VELKLinkUser *user = nullptr;
    QHash<quint16, Handler> tcpHandlers;
    QHash<quint16, Handler> udpHandlers;
};
