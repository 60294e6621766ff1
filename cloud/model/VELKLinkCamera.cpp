/*
 * Holds the last known values of a camera channel and turns writes into signals. Four setters
 * store and emit unconditionally, with a signal that has no argument, while the other eight go
 * through one macro that drops a write equal to the stored value. In both groups the field is
 * assigned before the signal goes out, so a slot that calls the getter reads the new value.
 */
#include "VELKLinkCamera.h"

VELKLinkCamera::VELKLinkCamera(QObject *parent) : QObject(parent) {}

VELKLinkCamera::~VELKLinkCamera() = default;

void VELKLinkCamera::setChannel(uchar channel)
{
    _channel = channel;
    emit channelChanged();
}

void VELKLinkCamera::setState(uchar state)
{
    _state = state;
    emit stateChanged();
}

void VELKLinkCamera::setSupportedVideoQuality(QList<int> supportedVideoQuality)
{
    // Moved from here on, so the parameter must not be read below this line.
    _supportedVideoQuality = std::move(supportedVideoQuality);
    emit supportedVideoQualityChanged();
}

void VELKLinkCamera::setSupportedRecordingQuality(QList<int> supportedRecordingQuality)
{
    _supportedRecordingQuality = std::move(supportedRecordingQuality);
    emit supportedRecordingQualityChanged();
}

// The return leaves the setter that expands the macro, so statements added after it are skipped
// for an equal value. With the field at 3, writing 3 emits nothing, and writing 5 stores 5 and
// emits it. The value is evaluated twice, so pass no expression with side effects.
#define VELK_SET_ON_CHANGE(field, value, signal)                                                             \
    if (field == value) {                                                                                    \
        return;                                                                                              \
    }                                                                                                        \
    field = value;                                                                                           \
    emit signal(field)

void VELKLinkCamera::setVideoQuality(uchar videoQuality)
{
    VELK_SET_ON_CHANGE(_videoQuality, videoQuality, videoQualityChanged);
}

void VELKLinkCamera::setRecordingQuality(uchar recordingQuality)
{
    VELK_SET_ON_CHANGE(_recordingQuality, recordingQuality, recordingQualityChanged);
}

void VELKLinkCamera::setRecordingFormat(uchar recordingFormat)
{
    VELK_SET_ON_CHANGE(_recordingFormat, recordingFormat, recordingFormatChanged);
}

void VELKLinkCamera::setAutoRecordingQuality(uchar autoRecordingQuality)
{
    VELK_SET_ON_CHANGE(_autoRecordingQuality, autoRecordingQuality, autoRecordingQualityChanged);
}

void VELKLinkCamera::setAutoRecordingFormat(uchar autoRecordingFormat)
{
    VELK_SET_ON_CHANGE(_autoRecordingFormat, autoRecordingFormat, autoRecordingFormatChanged);
}

void VELKLinkCamera::setAutoRecordingCondition(uchar autoRecordingCondition)
{
    VELK_SET_ON_CHANGE(_autoRecordingCondition, autoRecordingCondition, autoRecordingConditionChanged);
}

void VELKLinkCamera::setRecordingEnabled(bool recordingEnabled)
{
    VELK_SET_ON_CHANGE(_recordingEnabled, recordingEnabled, recordingEnabledChanged);
}

void VELKLinkCamera::setAutoRecordingEnabled(bool autoRecordingEnabled)
{
    VELK_SET_ON_CHANGE(_autoRecordingEnabled, autoRecordingEnabled, autoRecordingEnabledChanged);
}
