/*
 * Turns calls for a terminal's data into request frames, and incoming frames into typed signals.
 * Outgoing frames leave through the two send signals, which the constructor ties to the relay;
 * incoming ones pass from the relay through a handler table, one per link, to the handler for
 * their message number. A handler parses the frame, drops it silently if it is not valid, and
 * emits what it holds. No state links a request to its reply, so the values in a signal come from
 * the reply alone.
 */
#include "VELKLinkDataTransmissionManager.h"

#include "VELKLinkCommonInterface.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkRelay.h"
#include "VELKLinkReplyDispatch.h"

#include <QDebug>

namespace {

// The top bit of a result byte marks success and the lower bits do not matter here: 0x81 (129)
// gives true, 0x01 gives false.
bool succeeded(uchar result)
{
    return (result & 0x80) != 0;
}

// A CID field as text up to its first zero byte, as the datagrams carry it.
QByteArray cidUpToZero(const QByteArray &cid)
{
    // indexOf gives -1 when there is no zero byte, and the field is then used whole. A field of
    // "AB" followed by two zero bytes gives "AB".
    const int zero = cid.indexOf('\0');
    return zero < 0 ? cid : cid.left(zero);
}

} // namespace

// Both tables are filled before the relay is connected, so a frame delivered from then on finds
// its handler. A new message needs an entry here as well as a handler, otherwise the handler is
// not reached.
VELKLinkDataTransmissionManager::VELKLinkDataTransmissionManager(VELKLinkUser *user, QObject *parent)
    : QObject(parent), user(user)
{
    tcpHandlers.insert(0x80C1, &VELKLinkDataTransmissionManager::msgHandling_0x80c1);
    tcpHandlers.insert(0x80C2, &VELKLinkDataTransmissionManager::msgHandling_0x80c2);
    tcpHandlers.insert(0x80C6, &VELKLinkDataTransmissionManager::msgHandling_0x80c6);
    tcpHandlers.insert(0x80C7, &VELKLinkDataTransmissionManager::msgHandling_0x80c7);
    tcpHandlers.insert(0x80C8, &VELKLinkDataTransmissionManager::msgHandling_0x80c8);
    tcpHandlers.insert(0x80C9, &VELKLinkDataTransmissionManager::msgHandling_0x80c9);
    tcpHandlers.insert(0x80CA, &VELKLinkDataTransmissionManager::msgHandling_0x80ca);
    tcpHandlers.insert(0x80CB, &VELKLinkDataTransmissionManager::msgHandling_0x80cb);
    // Kept apart from the TCP table because the numbers overlap: 0x80C2 is the automatic recording
    // reply over TCP but the network information over UDP.
    udpHandlers.insert(0x80C0, &VELKLinkDataTransmissionManager::msgHandling_0x80c0_U);
    udpHandlers.insert(0x80C2, &VELKLinkDataTransmissionManager::msgHandling_0x80c2_U);

    VELKLinkRelay *relay = VELKLinkRelay::instance();
    connect(relay, &VELKLinkRelay::tcpMessageReceived, this,
            &VELKLinkDataTransmissionManager::handleTcpMessage);
    connect(relay, &VELKLinkRelay::udpMessageReceived, this,
            &VELKLinkDataTransmissionManager::handleUdpMessage);
    // The manager's own signals are its only way out, so a request method just emits and knows
    // nothing of the link.
    connect(this, &VELKLinkDataTransmissionManager::sendTcpMessage, relay, &VELKLinkRelay::sendTcpMsg);
    connect(this, &VELKLinkDataTransmissionManager::sendUdpMessage, relay, &VELKLinkRelay::sendUdpMsg);
}

VELKLinkDataTransmissionManager::~VELKLinkDataTransmissionManager() = default;

// ---- requests ----------------------------------------------------------------------

void VELKLinkDataTransmissionManager::videoStatusChangedInVideoPannel(QByteArray trmlCID, uchar cameraChannel,
                                                                      uchar videoQuality)
{
    // The same signal follows a successful 0x80C6 reply and a 0x80C8 notice, so listeners handle a
    // local change and a reported one alike.
    emit videoQualityChanged(trmlCID, cameraChannel, videoQuality);
}

void VELKLinkDataTransmissionManager::watchTrmlDataRequest(QByteArray trmlCID, bool watch)
{
    // The request methods share this pattern: fill the message object, then serialise it. The
    // fields must be set before toBigEndianArray, as the frame is built from them there.
    VELKLinkTcpMessage0x00C1 request;
    request.trmlCID = trmlCID;
    request.watch = watch;
    emit sendTcpMessage(request.toBigEndianArray());
}

void VELKLinkDataTransmissionManager::setTrmlAutoRecording(QByteArray trmlCID, uchar cameraChannel,
                                                           bool record, uchar recordingFormat,
                                                           uchar recordingQuality, uchar recordingCondition)
{
    VELKLinkTcpMessage0x00C2 request;
    request.trmlCID = trmlCID;
    request.cameraChannel = cameraChannel;
    request.record = record;
    request.recordingFormat = recordingFormat;
    request.recordingQuality = recordingQuality;
    request.recordingCondition = recordingCondition;
    emit sendTcpMessage(request.toBigEndianArray());
}

void VELKLinkDataTransmissionManager::setTrmlVideoTransmission(QByteArray trmlCID, uchar cameraChannel,
                                                               bool transport, uchar videoQuality)
{
    VELKLinkTcpMessage0x00C6 request;
    request.trmlCID = trmlCID;
    request.cameraChannel = cameraChannel;
    request.transport = transport;
    // The quality is sent along whether transport is true or false.
    request.videoQuality = videoQuality;
    emit sendTcpMessage(request.toBigEndianArray());
}

void VELKLinkDataTransmissionManager::setTrmlRecording(QByteArray trmlCID, uchar cameraChannel, bool record,
                                                       uchar recordingFormat, uchar recordingQuality)
{
    VELKLinkTcpMessage0x00C7 request;
    request.trmlCID = trmlCID;
    request.cameraChannel = cameraChannel;
    request.record = record;
    request.recordingFormat = recordingFormat;
    request.recordingQuality = recordingQuality;
    emit sendTcpMessage(request.toBigEndianArray());
}

void VELKLinkDataTransmissionManager::sendMAVLink(QByteArray trmlCID, QByteArray mavlinkData)
{
    // An empty frame is the sign of refusal, so the size limits are applied while the frame is
    // built and not a second time here.
    const QByteArray frame = VELKLinkUDPMessage0x00C0::frameFor(trmlCID, mavlinkData);
    if (frame.isEmpty()) {
        qWarning().noquote() << "VELKLinkDataTransmissionManager::sendMAVLink:" << mavlinkData.size()
                             << "bytes of MAVLink data for" << QString::fromUtf8(cidUpToZero(trmlCID))
                             << "refused; the protocol carries" << int(VELKLinkDataStruct::MAVLinkDataMinLen)
                             << "to" << int(VELKLinkDataStruct::MAVLinkDataMaxLen);
        // The data is dropped, not queued or split; the caller gets no return value, only the
        // warning in the log.
        return;
    }
    emit sendUdpMessage(frame);
}

// ---- dispatch -------------------------------------------------------------------------

void VELKLinkDataTransmissionManager::dispatch(const QHash<quint16, Handler> &table, const QByteArray &msg)
{
    // Both links share this path and differ only in the table they pass in.
    dispatchReply(this, table, msg);
}

void VELKLinkDataTransmissionManager::handleTcpMessage(QByteArray msg)
{
    dispatch(tcpHandlers, msg);
}

void VELKLinkDataTransmissionManager::handleUdpMessage(QByteArray msg)
{
    dispatch(udpHandlers, msg);
}

// ---- handlers ---------------------------------------------------------------------------

void VELKLinkDataTransmissionManager::msgHandling_0x80c1(QByteArray msg)
{
    const VELKLinkTcpMessage0x80C1 reply(msg);
    // An invalid reply ends here without a signal, so a caller waiting for an answer hears
    // nothing. The other handlers do the same.
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    // The raw result byte is used twice: its top bit becomes the success flag, and the whole byte
    // selects the text shown to the user.
    emit watchTrmlDataChanged(succeeded(out.result),
                              VELKLinkCommonInterface::watchTrmlDataResultDescription(out.result),
                              out.trmlCID, out.watch);
}

void VELKLinkDataTransmissionManager::msgHandling_0x80c2(QByteArray msg)
{
    const VELKLinkTcpMessage0x80C2 reply(msg);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    emit trmlAutoRecordingSetChanged(
        succeeded(out.result), VELKLinkCommonInterface::autoRecordingSetResultDescription(out.result),
        out.cameraChannel, out.record, out.recordingFormat, out.recordingQuality, out.recordingCondition);
}

void VELKLinkDataTransmissionManager::msgHandling_0x80c6(QByteArray msg)
{
    const VELKLinkTcpMessage0x80C6 reply(msg);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    // One reply gives two signals, in this order: first the outcome with its text, then the
    // quality change or its failure. With result 0x81 videoQualityChanged follows, with 0x01
    // changedVideoQualityFailed, each with the quality named in the reply.
    const bool success = succeeded(out.result);
    emit trmlVideoTransmissionSetChanged(
        success, VELKLinkCommonInterface::videoQualitySetResultDescription(out.result), out.trmlCID,
        out.cameraChannel, out.transport, out.videoQuality);
    if (success) {
        emit videoQualityChanged(out.trmlCID, out.cameraChannel, out.videoQuality);
    } else {
        emit changedVideoQualityFailed(out.trmlCID, out.cameraChannel, out.videoQuality);
    }
}

void VELKLinkDataTransmissionManager::msgHandling_0x80c7(QByteArray msg)
{
    const VELKLinkTcpMessage0x80C7 reply(msg);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    emit trmlRecordingSetChanged(
        succeeded(out.result), VELKLinkCommonInterface::recordingSetResultDescrption(out.result),
        out.cameraChannel, out.record, out.recordingFormat, out.recordingQuality, out.duration);
}

void VELKLinkDataTransmissionManager::msgHandling_0x80c8(QByteArray msg)
{
    const VELKLinkTcpMessage0x80C8 notice(msg);
    if (!notice.isValid()) {
        return;
    }
    const auto out = notice.outputParameters();
    // A notice has no result to test, so the quality it names is passed on as it stands.
    emit videoQualityChanged(out.trmlCID, out.cameraChannel, out.videoQuality);
}

void VELKLinkDataTransmissionManager::msgHandling_0x80c9(QByteArray msg)
{
    const VELKLinkTcpMessage0x80C9 notice(msg);
    if (!notice.isValid()) {
        return;
    }
    const auto out = notice.outputParameters();
    emit recordingStatusChanged(out.trmlCID, out.cameraChannel, out.recordingFormat, out.recordingQuality,
                                out.recordingChangedReason);
}

void VELKLinkDataTransmissionManager::msgHandling_0x80ca(QByteArray msg)
{
    const VELKLinkTcpMessage0x80CA notice(msg);
    if (!notice.isValid()) {
        return;
    }
    const auto out = notice.outputParameters();
    // The CID is cut at its first zero byte for the log line only; the signal below carries the
    // field in full.
    qInfo().noquote() << tr("设备\"%1\"的摄像头通道\"%2\"状态改变为：%3")
                             .arg(QString::fromUtf8(cidUpToZero(out.trmlCID)))
                             .arg(out.cameraChannel)
                             .arg(VELKLinkCommonInterface::cameraStateDescription(out.cameraState));
    emit cameraStatusChanged(out.trmlCID, out.cameraChannel, out.cameraState);
}

void VELKLinkDataTransmissionManager::msgHandling_0x80cb(QByteArray msg)
{
    const VELKLinkTcpMessage0x80CB notice(msg);
    if (!notice.isValid()) {
        return;
    }
    const auto out = notice.outputParameters();
    // Ends in the same signal as 0x80CA, but writes no log line.
    emit cameraStatusChanged(out.trmlCID, out.cameraChannel, out.cameraState);
}

void VELKLinkDataTransmissionManager::msgHandling_0x80c0_U(QByteArray msg)
{
    const VELKLinkUdpMessage0x80C0 datagram(msg);
    if (!datagram.isValid()) {
        return;
    }
    // Here the CID comes as text and is turned back into bytes for the signal, whereas the TCP
    // handlers pass on the byte field of the reply.
    emit mavlinkDataReceived(datagram.cid().toLatin1(), datagram.mavlinkData());
}

void VELKLinkDataTransmissionManager::msgHandling_0x80c1_U(QByteArray msg)
{
    Q_UNUSED(msg)
}

void VELKLinkDataTransmissionManager::msgHandling_0x80c2_U(QByteArray msg)
{
    const VELKLinkUdpMessage0x80C2 datagram(msg);
    if (!datagram.isValid()) {
        return;
    }
    const auto out = datagram.outputParameters();
    emit trmlNetworkInfoChanged(datagram.cid().toLatin1(), out.port, out.networkType, out.roamStatus,
                                out.rssi, out.quality, out.mcc, out.mnc, out.lac, out.cellID);
}
