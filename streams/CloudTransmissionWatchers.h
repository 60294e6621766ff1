#pragma once
// The two watchers of the program, bound to the cloud library:
//
//   MAVLink data: request TCP 0x00C1, answer 0x80C1, data UDP 0x80C0;
//                 one record per device.
//   Camera video: request TCP 0x00C6, answer 0x80C6, data UDP 0x80C1;
//                 one record per device and camera channel, since the
//                 answers and the data name the channel: a device's second
//                 camera opens and closes without touching the first.
//
// Both live in the GUI thread, reach the library's data-transmission
// manager through VELKCloud at each use, issue every record's request again
// after each UDP sign-in of the library and a device's requests when it
// comes online, and write nothing to the log.
#include "DataTransmissionWatcher.h"

class ArrivalRelay;

class MavlinkTransmissionWatcher : public OnlineDataTransmissionWatcher
{
    Q_OBJECT
public:
    explicit MavlinkTransmissionWatcher(QObject *parent = nullptr);
    ~MavlinkTransmissionWatcher() override;

public slots:
    void watchTrmlDataChanged(bool success, QString info, QByteArray trmlCID, bool watch);
    void mavlinkDataReceived(QByteArray trmlCID, QByteArray mavlinkData);
    // MAVLink of the device is arriving (reported from the UDP link's thread
    // at most every ArrivalReportInterval per device).
    void mavlinkDataArrived(QByteArray trmlCID);
    void loginSuccessfully();

protected:
    void connectCloud() override;
    void disconnectCloud() override;
    void sendCloudRequest(WatchRecord *record) override;

private:
    ArrivalRelay *m_relay = nullptr;
};

class VideoTransmissionWatcher : public OnlineDataTransmissionWatcher
{
    Q_OBJECT
public:
    explicit VideoTransmissionWatcher(QObject *parent = nullptr);
    ~VideoTransmissionWatcher() override;

public slots:
    void videoWatchReply(bool success, QString info, QByteArray trmlCID, uchar cameraChannel, bool watching,
                         uchar videoQuality);
    void videoDataReceived(QByteArray trmlCID, uchar cameraChannel, uchar videoFormat, QByteArray videoData,
                           quint64 timestamp);
    // Video of the channel is arriving (reported from the video data thread
    // at most every ArrivalReportInterval per channel).
    void videoDataArrived(QByteArray trmlCID, uchar cameraChannel);
    void loginSuccessfully();

protected:
    // CID followed by the channel byte.
    QByteArray recordKey(const WatchRequest &request) const override;
    using OnlineDataTransmissionWatcher::recordKey;
    void connectCloud() override;
    void disconnectCloud() override;
    void sendCloudRequest(WatchRecord *record) override;

private:
    ArrivalRelay *m_relay = nullptr;
};
