#pragma once

#include "VELKResponser.h"

#include <QByteArray>
#include <QObject>

class ASService;

// The camera requests' fixed time, injectable for tests.
struct CameraControllerTimings
{
    int requestTimeout = 15000; // ms
};

// QML singleton "CameraController" of "View.Controller": sets a camera's
// automatic recording (enabled, format, quality, the condition that starts
// it) and its manual recording (enabled, format, quality) on a terminal.
// Requests go through the typed service channel on the TCP link, which
// matches the reply and times the request out; each method returns a
// responser at once. When the cloud accepts a setting (result 129, not
// merely bit 7), the new values are written into the library's camera
// object so that the interface shows them at once.
//
//   request   accepted replies    success text / failure
//   0x00C2    0x80C2, 0x8085      autoRecordingSetResultDescription(result)
//   0x00C7    0x80C7, 0x8085      recordingSetResultDescrption(result)
//
// A 0x8085 notice naming the request (the terminal is offline) fails with
// the library's offline text; one naming another request fails with
// "匹配错误" (the channel completes a request once, so nothing else would
// ever answer it). Channel failures carry the channel's texts ("timeout",
// "network error", ...). GUI thread.
class CameraController : public QObject
{
    Q_OBJECT
public:
    using Timings = CameraControllerTimings;

    // service: the TCP service (null: AS101Service::instance() at each
    // request, so that making the controller does not make the service).
    explicit CameraController(QObject *parent = nullptr, ASService *service = nullptr, Timings timings = {});
    ~CameraController() override;

    Q_INVOKABLE VELKResponser *setAutoRecordingParameter(QByteArray cid, quint8 cameraChannel, bool record,
                                                         quint8 recordingFormat, quint8 recordQuality,
                                                         quint8 recordingCondition);
    Q_INVOKABLE VELKResponser *setRecordingParameter(QByteArray cid, quint8 cameraChannel, bool record,
                                                     quint8 recordingFormat, quint8 recordQuality);

private:
    ASService *service() const;

    ASService *_service = nullptr;
    Timings _timings;
};
