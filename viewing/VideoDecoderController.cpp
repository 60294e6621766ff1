/*
 * Holds one viewer's decoder and swaps it for another type. Packets travel through
 * _videoFramePacket to the installed decoder, and its pictures return through onDecodedFrame().
 * For a requested change, makeDecoder() opens the new decoder before install() replaces the old
 * one, so a failed change leaves the current decoder working. Hardware trouble, at opening or
 * reported later by unusable, leads to a software decoder. m_decoder and m_type are set together
 * in install().
 */
#include "VideoDecoderController.h"

#include "FFMpegVideoHardwareDecoder.h"
#include "RenderEnvironment.h"
#include "VideoDecoder.h"
#include "ViewingLogging.h"

void registerVideoDecodingMetaTypes()
{
    qRegisterMetaType<VideoDataPacket>("VideoDataPacket");
    qRegisterMetaType<VideoFrameRef>("VideoFrameRef");
    qRegisterMetaType<VideoDecoderController::DecoderType>("VideoDecoderController::DecoderType");
}

VideoDecoder *VideoDecoderController::defaultDecoderFactory(DecoderType type, QObject *parent)
{
    switch (type) {
    case HardwareDecoder:
        return new FFMpegVideoHardwareDecoder(parent);
    case SoftwareDecoder:
        return new FFMpegVideoSoftwareDecoder(parent);
    case NoneDecoder:
        break;
    }
    return nullptr;
}

VideoDecoderController::VideoDecoderController(QObject *parent)
    : VideoDecoderController(&VideoDecoderController::defaultDecoderFactory, parent)
{
}

VideoDecoderController::VideoDecoderController(DecoderFactory factory, QObject *parent)
    : QObject(parent), m_factory(std::move(factory))
{
    registerVideoDecodingMetaTypes();
    // Connected before the emit below, which calls the slot directly because both happen in this
    // thread. No outside slot can be connected yet, so the owner has to read decoderType()
    // afterwards; it is still NoneDecoder if nothing could be opened.
    connect(this, &VideoDecoderController::_setDecoderType, this, &VideoDecoderController::onSetDecoderType);
    emit _setDecoderType(RenderEnvironment::instance()->canUseHawrdAcceleration() ? HardwareDecoder
                                                                                  : SoftwareDecoder);
}

VideoDecoder *VideoDecoderController::decoder() const
{
    return m_decoder;
}

void VideoDecoderController::decodeVideoPacket(VideoDataPacket packet)
{
    emit _videoFramePacket(packet);
}

void VideoDecoderController::setDecoderType(VideoDecoderController::DecoderType type)
{
    emit _setDecoderType(type);
}

void VideoDecoderController::onDecodedFrame(VideoFrameRef frame)
{
    emit decoded(frame);
}

void VideoDecoderController::reportHardwareFallback(const QString &reason)
{
    // The flag is never reset, so later failed attempts to use hardware add no further report.
    if (m_fallbackReported) {
        return;
    }
    m_fallbackReported = true;
    qCWarning(lcViewing).noquote()
        << "Video decoder controller: hardware decoding is not available, decoding in"
        << "software:" << reason;
}

bool VideoDecoderController::makeDecoder(DecoderType type, VideoDecoder **made, DecoderType *madeType)
{
    *made = nullptr;
    *madeType = type;
    // Success with a null decoder: install() then only removes the current one.
    if (type == NoneDecoder) {
        return true;
    }
    VideoDecoder *decoder = m_factory(type, this);
    if (decoder && decoder->open()) {
        *made = decoder;
        return true;
    }
    if (type != HardwareDecoder) {
        delete decoder;
        return false;
    }
    QStringList reasons;
    // The reasons have to be read before the decoder is deleted. The cast gives null for a missing
    // decoder or one of another class from a custom factory, and the general text below is used.
    if (auto *hardware = qobject_cast<FFMpegVideoHardwareDecoder *>(decoder)) {
        reasons = hardware->failures();
    }
    delete decoder;
    if (reasons.isEmpty()) {
        reasons.append(QStringLiteral("FFmpeg offers no hardware decoder"));
    }
    reportHardwareFallback(reasons.join(QStringLiteral("; ")));
    // Here *madeType still says HardwareDecoder, by which onSetDecoderType() recognises this case.
    if (m_type == SoftwareDecoder) {
        return false; // already decoding in software: that decoder stays
    }
    *madeType = SoftwareDecoder;
    decoder = m_factory(SoftwareDecoder, this);
    if (!decoder || !decoder->open()) {
        delete decoder;
        return false;
    }
    *made = decoder;
    return true;
}

void VideoDecoderController::onSetDecoderType(VideoDecoderController::DecoderType type)
{
    if (type == m_type) {
        return;
    }
    VideoDecoder *decoder = nullptr;
    DecoderType madeType = type;
    if (!makeDecoder(type, &decoder, &madeType)) {
        // Stays quiet only when hardware was asked for while software runs, as
        // reportHardwareFallback() covers that. If software fails too while m_type is NoneDecoder,
        // madeType is SoftwareDecoder and the warning appears.
        if (madeType != HardwareDecoder || m_type != SoftwareDecoder) {
            qCWarning(lcViewing) << "Video decoder controller: failed to change decoder type";
        }
        return;
    }
    if (madeType == m_type) {
        delete decoder;
        return;
    }
    install(decoder, madeType);
}

void VideoDecoderController::install(VideoDecoder *decoder, DecoderType type)
{
    if (m_decoder) {
        // Disconnected first, so that no packet goes to two decoders and no late picture from the
        // old one is passed on.
        disconnect(this, &VideoDecoderController::_videoFramePacket, m_decoder, &VideoDecoder::decode);
        disconnect(m_decoder, nullptr, this, nullptr);
        // Not deleted at once: install() can run inside the old decoder's unusable signal, whose
        // code is still on the call stack.
        m_decoder->deleteLater();
    }
    if (decoder) {
        connect(this, &VideoDecoderController::_videoFramePacket, decoder, &VideoDecoder::decode);
        connect(decoder, &VideoDecoder::decoded, this, &VideoDecoderController::onDecodedFrame);
        connect(decoder, &VideoDecoder::unusable, this, &VideoDecoderController::onDecoderUnusable);
    }
    m_decoder = decoder;
    m_type = type;
    // Emitted last, so a slot that reads decoderType() or decoder() gets the new values.
    emit decoderTypeChanged(type);
}

void VideoDecoderController::onDecoderUnusable(VideoDataPacket packet, QString reason)
{
    // Ignores a report from a decoder that has already been replaced; acting on it would throw
    // away the working one.
    if (sender() != m_decoder || m_type != HardwareDecoder) {
        return;
    }
    reportHardwareFallback(reason);
    VideoDecoder *software = m_factory(SoftwareDecoder, this);
    if (!software || !software->open()) {
        delete software;
        qCWarning(lcViewing) << "Video decoder controller: failed to change decoder type";
        return;
    }
    // Must come before the decode below, which runs directly in this thread: its picture would be
    // lost if decoded were not yet connected. A new FFmpeg software decoder still skips the packet
    // if it is marked as not a key frame.
    install(software, SoftwareDecoder);
    // The packet the accelerator could not take (the first key frame, as a
    // rule) is decoded again, so the picture does not wait for the next one.
    software->decode(packet);
}
