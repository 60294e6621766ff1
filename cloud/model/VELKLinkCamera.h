/*
 * Publishes one camera's settings as Qt properties, so that views can bind to them and refresh on
 * the signals. Channel, state and the two supported lists are read-only as properties and are
 * written through plain methods, while the settings have WRITE setters that are also slots. A
 * setter changes this object only; requests to the terminal itself go through
 * VELKLinkDataTransmissionManager.
 */
#pragma once

#include "velkcloud_export.h"

#include <QImage>
#include <QList>
#include <QObject>

// One camera channel of a terminal: state, supported and current qualities,
// manual and automatic recording settings. Created by its terminal on the
// first camera answer for the channel and kept for the terminal's lifetime.
// Lives in the GUI thread.
class VELKCLOUD_EXPORT VELKLinkCamera : public QObject
{
    Q_OBJECT
    Q_PROPERTY(uchar channel READ channel NOTIFY channelChanged)
    Q_PROPERTY(uchar state READ state NOTIFY stateChanged)
    Q_PROPERTY(
        QList<int> supportedVideoQuality READ supportedVideoQuality NOTIFY supportedVideoQualityChanged)
    Q_PROPERTY(QList<int> supportedRecordingQuality READ supportedRecordingQuality NOTIFY
                   supportedRecordingQualityChanged)
    Q_PROPERTY(uchar videoQuality READ videoQuality WRITE setVideoQuality NOTIFY videoQualityChanged)
    Q_PROPERTY(
        bool recordingEnabled READ recordingEnabled WRITE setRecordingEnabled NOTIFY recordingEnabledChanged)
    Q_PROPERTY(
        uchar recordingQuality READ recordingQuality WRITE setRecordingQuality NOTIFY recordingQualityChanged)
    Q_PROPERTY(
        uchar recordingFormat READ recordingFormat WRITE setRecordingFormat NOTIFY recordingFormatChanged)
    Q_PROPERTY(bool autoRecordingEnabled READ autoRecordingEnabled WRITE setAutoRecordingEnabled NOTIFY
                   autoRecordingEnabledChanged)
    Q_PROPERTY(uchar autoRecordingQuality READ autoRecordingQuality WRITE setAutoRecordingQuality NOTIFY
                   autoRecordingQualityChanged)
    Q_PROPERTY(uchar autoRecordingFormat READ autoRecordingFormat WRITE setAutoRecordingFormat NOTIFY
                   autoRecordingFormatChanged)
    Q_PROPERTY(uchar autoRecordingCondition READ autoRecordingCondition WRITE setAutoRecordingCondition NOTIFY
                   autoRecordingConditionChanged)
public:
    explicit VELKLinkCamera(QObject *parent = nullptr);
    ~VELKLinkCamera() override;

    uchar channel() const { return _channel; }
    uchar state() const { return _state; } // 129 connected; see cameraStateDescription
    // Returned by value: Qt shares the data until one side writes, so the call is cheap and a
    // caller that edits its copy does not alter the camera.
    QList<int> supportedVideoQuality() const { return _supportedVideoQuality; }
    QList<int> supportedRecordingQuality() const { return _supportedRecordingQuality; }
    uchar videoQuality() const { return _videoQuality; }
    uchar recordingQuality() const { return _recordingQuality; }
    uchar recordingFormat() const { return _recordingFormat; }
    uchar autoRecordingQuality() const { return _autoRecordingQuality; }
    uchar autoRecordingFormat() const { return _autoRecordingFormat; }
    uchar autoRecordingCondition() const { return _autoRecordingCondition; }
    bool recordingEnabled() const { return _recordingEnabled; }
    bool autoRecordingEnabled() const { return _autoRecordingEnabled; }

    // These four notify on every call.
    void setChannel(uchar channel);
    void setState(uchar state);
    // Replaces the whole list, also by an empty one, and leaves the current quality as it is.
    void setSupportedVideoQuality(QList<int> supportedVideoQuality);
    void setSupportedRecordingQuality(QList<int> supportedRecordingQuality);

signals:
    // The signals without an argument only say that something was written; a listener fetches the
    // value with the getter and may find it unchanged.
    void channelChanged();
    void stateChanged();
    void supportedVideoQualityChanged();
    void supportedRecordingQualityChanged();
    // The picture travels in the signal itself; the class has no field or getter for it, so a
    // listener that connects late has to wait for the next one.
    void videoFrameChanged(QImage frame);
    // Carries the value just stored, so a slot need not call the getter.
    void videoQualityChanged(uchar videoQuality);
    void recordingQualityChanged(uchar recordingQuality);
    void recordingFormatChanged(uchar recordingFormat);
    void recordingConditionChanged(uchar recordingCondition);
    void autoRecordingQualityChanged(uchar autoRecordingQuality);
    void autoRecordingFormatChanged(uchar autoRecordingFormat);
    void autoRecordingConditionChanged(uchar autoRecordingCondition);
    void recordingEnabledChanged(bool recordingEnabled);
    void autoRecordingEnabledChanged(bool autoRecordingEnabled);

public slots:
    // These notify only when the value changes.
    void setVideoQuality(uchar videoQuality);
    void setRecordingQuality(uchar recordingQuality);
    void setRecordingFormat(uchar recordingFormat);
    void setAutoRecordingQuality(uchar autoRecordingQuality);
    void setAutoRecordingFormat(uchar autoRecordingFormat);
    void setAutoRecordingCondition(uchar autoRecordingCondition);
    // Leaves the recording quality and format alone. Each of them notifies by itself, so between
    // two setter calls a listener can see the new flag beside the old format.
    void setRecordingEnabled(bool recordingEnabled);
    void setAutoRecordingEnabled(bool autoRecordingEnabled);

private:
    uchar _channel = 0;
    // Starts at 0, which differs from the connected value 129, so a new camera does not read as
    // connected before setState is called.
    uchar _state = 0;
    QList<int> _supportedVideoQuality;
    QList<int> _supportedRecordingQuality;
    // The settings start at 0 or false, and their setters compare with that: a first
    // setVideoQuality(0) on a new camera emits nothing, a first setVideoQuality(2) does.
    uchar _videoQuality = 0;
    uchar _recordingQuality = 0;
    uchar _recordingFormat = 0;
    uchar _autoRecordingQuality = 0;
    uchar _autoRecordingFormat = 0;
    uchar _autoRecordingCondition = 0;
    bool _recordingEnabled = false;
    bool _autoRecordingEnabled = false;
};
