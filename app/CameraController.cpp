/*
 * Turns a recording setting for one camera into a request message, sends it, and reports the
 * single outcome on a responser. Each setter fills its message, creates the responser and hands
 * both to send, which connects the two ways a request can end. A typed answer goes through
 * answerSetting, which tells the setting's own reply from an offline notice and updates the camera
 * object on success; a channel error answers the responser directly. The controller itself keeps
 * no record of running requests: the connected lambdas carry what they need.
 */
#include "CameraController.h"

#include "ASLinkServices.h"
#include "VELKCloud.h"
#include "VELKLinkCamera.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkSessionMessages.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"

namespace {

// A reply id is its request id with bit 15 set: 0x00C2 | 0x8000 = 0x80C2. OfflineNotice is shared
// by both requests, so its id alone does not tell which one it answers.
enum : quint16
{
    AutoRecordingRequest = 0x00C2,
    AutoRecordingReply = 0x80C2,
    RecordingRequest = 0x00C7,
    RecordingReply = 0x80C7,
    OfflineNotice = 0x8085,
};

// Only this result means the setting was made; other results with bit 7
// set are refusals too.
constexpr quint8 SettingMade = 129;
// The watch result whose text says the terminal is not online.
constexpr uchar TerminalOffline = 2;

// Looked up when the reply arrives, so no camera pointer is held while a request waits. Null for
// an unknown terminal, so callers must check the result.
VELKLinkCamera *cameraOf(const QByteArray &cid, uchar channel)
{
    VELKLinkTerminal *terminal = VELKCloud::instance()->velkLinkUserInstance()->getVelkLinkTerminalByCID(cid);
    return terminal ? terminal->cameraByChannel(channel) : nullptr;
}

// Answers the responser from the reply of one setting request. The setting's
// own reply (Reply): success exactly on 129, when the camera is known the new
// values go into it (apply); a 0x8085 that names the request: the offline
// text; anything else: a reply that answers another request.
template<typename Reply, typename Apply>
void answerSetting(VELKResponser *responser, const ASMessageRef &answer, quint16 requestId,
                   QString (*describe)(uchar), Apply apply)
{
    // A null answer leaves message null; both casts below then give null and the request ends in
    // MatchError.
    VELKLinkMessageBase *message = answer ? answer->message() : nullptr;
    if (const auto *reply = qobject_cast<Reply *>(message)) {
        const auto p = reply->outputParameters();
        const bool made = p.result == SettingMade;
        if (made) {
            // An unknown camera only skips the update; the responser is still told of the success.
            if (VELKLinkCamera *camera = cameraOf(p.trmlCID, p.cameraChannel)) {
                // The values come from the reply, not from the request, and are written before the
                // responser is answered, so whoever reacts to the answer already finds them in the
                // camera.
                apply(camera, p);
            }
        }
        responser->response(made, describe(p.result), QVariant());
        return;
    }
    const auto *notice = qobject_cast<VELKLinkTcpMessage0x8085 *>(message);
    // The notice is compared by request id, not reply id: one naming 0x00C7 while a 0x00C2 request
    // is being answered falls through to MatchError.
    if (notice && notice->outputParameters().requestId == requestId) {
        responser->responseError(VELKLinkCommonInterface::watchTrmlDataResultDescription(TerminalOffline),
                                 QVariant());
    } else {
        respondError(responser, MatchError);
    }
}

// Sends the request and answers the responser from the reply's one outcome;
// the reply goes once it has answered.
template<typename OnAnswer>
void send(QObject *context, ASService *service, VELKLinkMessageBase *message, quint16 replyId, int timeout,
          VELKResponser *responser, OnAnswer onAnswer)
{
    // Both ids are listed because an offline terminal is reported by the notice instead of the
    // setting's own reply.
    ASMessageRequest request(makeASMessageRef(message), {replyId, OfflineNotice});
    request.timeout = timeout;
    ASMessageReply *reply = service->request(request);
    // With the controller as context, the connection ends when the controller is destroyed, so the
    // lambda cannot run after the responser, its child, has gone with it.
    QObject::connect(reply, &ASMessageReply::typedMessage, context,
                     [reply, responser, onAnswer](ASMessageRef answer) {
                         onAnswer(responser, answer);
                         // Deferred because the reply is still emitting this signal; deleting it
                         // here would destroy the sender under its own call.
                         reply->deleteLater();
                     });
    QObject::connect(reply, &ASMessageReply::error, context, [reply, responser](ASErrorCode::ECode code) {
        responser->responseError(ASErrorCode::toString(code), QVariant());
        reply->deleteLater();
    });
}

} // namespace

CameraController::CameraController(QObject *parent, ASService *service, Timings timings)
    : QObject(parent), _service(service), _timings(timings)
{
    registerResponserMetaTypes();
    registerASServiceMetaTypes();
}

CameraController::~CameraController() = default;

ASService *CameraController::service() const
{
    return _service ? _service : AS101Service::instance();
}

VELKResponser *CameraController::setAutoRecordingParameter(QByteArray cid, quint8 cameraChannel, bool record,
                                                           quint8 recordingFormat, quint8 recordQuality,
                                                           quint8 recordingCondition)
{
    auto *message = new VELKLinkTcpMessage0x00C2();
    message->trmlCID = cid;
    message->cameraChannel = cameraChannel;
    message->record = record;
    message->recordingFormat = recordingFormat;
    message->recordingQuality = recordQuality;
    message->recordingCondition = recordingCondition;
    auto *responser = new VELKResponser(this);
    // The reply id, the reply type and the request id must belong to the same exchange. With a
    // wrong type the cast in answerSetting fails, and even an accepted setting would end in
    // MatchError.
    send(this, service(), message, AutoRecordingReply, _timings.requestTimeout, responser,
         [](VELKResponser *r, const ASMessageRef &answer) {
             answerSetting<VELKLinkTcpMessage0x80C2>(
                 r, answer, AutoRecordingRequest, &VELKLinkCommonInterface::autoRecordingSetResultDescription,
                 [](VELKLinkCamera *camera, const VELKLinkTcpMessage0x80C2::OutputParameters &p) {
                     camera->setAutoRecordingEnabled(p.record);
                     camera->setAutoRecordingQuality(p.recordingQuality);
                     camera->setAutoRecordingFormat(p.recordingFormat);
                     camera->setAutoRecordingCondition(p.recordingCondition);
                 });
         });
    return responser;
}

VELKResponser *CameraController::setRecordingParameter(QByteArray cid, quint8 cameraChannel, bool record,
                                                       quint8 recordingFormat, quint8 recordQuality)
{
    auto *message = new VELKLinkTcpMessage0x00C7();
    message->trmlCID = cid;
    message->cameraChannel = cameraChannel;
    message->record = record;
    message->recordingFormat = recordingFormat;
    message->recordingQuality = recordQuality;
    auto *responser = new VELKResponser(this);
    // Same path as automatic recording, but there is no starting condition, and the reply updates
    // the camera's separate manual recording values.
    send(this, service(), message, RecordingReply, _timings.requestTimeout, responser,
         [](VELKResponser *r, const ASMessageRef &answer) {
             answerSetting<VELKLinkTcpMessage0x80C7>(
                 r, answer, RecordingRequest, &VELKLinkCommonInterface::recordingSetResultDescrption,
                 [](VELKLinkCamera *camera, const VELKLinkTcpMessage0x80C7::OutputParameters &p) {
                     camera->setRecordingEnabled(p.record);
                     camera->setRecordingFormat(p.recordingFormat);
                     camera->setRecordingQuality(p.recordingQuality);
                 });
         });
    return responser;
}
