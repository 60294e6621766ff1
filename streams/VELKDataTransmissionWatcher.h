#pragma once
// The earlier single-object watcher, kept for its QML registration (the
// singleton "DataTransmissionWatcher" of "PX.Managers", whose provider
// returns null). No path of the program creates one; the methods are inert:
// they open nothing at the cloud, report no watch and close at once. The
// live watchers are MavlinkTransmissionWatcher and VideoTransmissionWatcher.
#include <QByteArray>
#include <QObject>
#include <QString>

class VELKDataTransmissionWatcher : public QObject
{
    Q_OBJECT
public:
    enum WatchState
    {
        NONE,
        OPENING,
        WATCHING,
        CLOSING
    };
    Q_ENUM(WatchState)

    explicit VELKDataTransmissionWatcher(QObject *parent = nullptr);

    Q_INVOKABLE void watchDeviceData(QByteArray trmlCID, bool watch);
    Q_INVOKABLE bool deviceDataIsEnabled(QByteArray trmlCID);
    Q_INVOKABLE void watchDeviceVideo(QByteArray trmlCID, uchar channel, uchar quality, bool modified = false,
                                      bool onlyAppend = false);
    Q_INVOKABLE void watchDeviceVideoOnce(QByteArray trmlCID, uchar channel, uchar quality);
    Q_INVOKABLE void watchVideoData(QByteArray trmlCID, uchar channel, bool watch);
    Q_INVOKABLE void modifyVideoDataQuality(QByteArray trmlCID, uchar channel, uchar quality);
    Q_INVOKABLE bool deviceVideoIsEnabled(QByteArray trmlCID, uchar channel);
    Q_INVOKABLE bool forceCloseData(QByteArray trmlCID);
    Q_INVOKABLE bool forceCloseVideo(QByteArray trmlCID, uchar channel);
    Q_INVOKABLE WatchState deviceWatchStatus(QByteArray trmlCID);
    Q_INVOKABLE int deviceVideoQuality(QByteArray trmlCID, uchar channel);
    // No watch is ever open: `closed` at once.
    Q_INVOKABLE void close();

signals:
    void dataWatchStatusChanged(QByteArray trmlCID, WatchState status);
    void dataWatchChanged(QByteArray trmlCID, bool watch, bool error);
    void videoWatchChanged(QByteArray trmlCID, uchar channel, bool watch, uchar quality);
    void dataWatchTransmitChanged(QByteArray trmlCID, bool timeout);
    void videoWatchTransmitChanged(QByteArray trmlCID, uchar channel, bool timeout);
    void closed();

public slots:
    void watchTrmlDataChanged(bool success, QString info, QByteArray trmlCID, bool watch);
    void watchTrmlVideoChanged(bool success, QString info, QByteArray trmlCID, uchar cameraChannel,
                               bool record, uchar videoQuality);
    void videoReceived(QByteArray trmlCID, uchar cameraChannel, uchar videoFormat, QByteArray videoData,
                       quint64 timestamp);
    void mavlinkReceived(QByteArray cid, QByteArray mavlinkData);
    void mavlinkDataClosed(QByteArray trmlCID, bool watch);
    void videoDataClosed(QByteArray trmlCID, uchar channel, bool watch, uchar quality);
    void videoQualityChanged(QByteArray trmlCID, uchar cameraChannel, uchar videoQuality);
    void onAS101ConnectivityStateChanged(int state);
};
