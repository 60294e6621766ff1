#pragma once
// H.265 decoding on an acceleration back-end of FFmpeg, pictures copied back
// to system memory for the shared conversion.
//
// The back-end is chosen when the decoder opens, ranked by the render
// environment's adapter vendor: on Intel "qsv" first, on NVIDIA "cuda"
// (through hevc_cuvid where FFmpeg has it), then the operating system's
// generic interfaces ("dxva2", "d3d11va" on Windows, "vaapi", "vdpau" here),
// then whatever else FFmpeg offers, by name. For each candidate the device is
// opened with the codec context, so a back-end this machine cannot use is
// known at open() and the next is tried; open() fails when none is left.
//
// A back-end that opened but cannot produce pictures (FFmpeg offers no
// surface of it for the stream, its surfaces cannot be set up, a picture
// cannot be copied back) makes the decoder unusable: it emits `unusable`
// once, with the packet it could not decode, and the owner replaces it (the
// decoder controller continues in software). Surfaces: FFmpeg sets them up
// itself for the stream (NV12 for 8-bit 4:2:0 of either range, its pool
// sized to the stream's reference frames).
#include "VideoDecoder.h"

#include <QPair>
#include <QStringList>

#include <set>

extern "C" {
#include <libavutil/pixfmt.h>
}

class FFMpegVideoHardwareDecoder : public FFMpegVideoDecoder
{
    Q_OBJECT
public:
    // (priority, back-end name), in the order tried.
    using Ranking = std::set<QPair<int, QString>>;

    // Every device type FFmpeg was built with, by name, in lower case.
    static QStringList hardwareDeviceTypes();
    // The names to try: "qsv" only on Intel and "cuda" only on NVIDIA
    // (priority 0), "dxva2" and "vaapi" 33, "d3d11va" and "vdpau" 34, any
    // other 4096.
    static Ranking rankHardwareDeviceTypes(const QStringList &names, bool intel, bool nvidia);
    // The decoder "<codec>_<back-end>" ("cuda" reads "cuvid": hevc_cuvid,
    // hevc_qsv), or else FFmpeg's own decoder of codecName, which then
    // decodes on the back-end.
    static const AVCodec *findHardwareCodec(const QString &codecName, const QString &backend);
    // The surface format of an FFmpeg device type (AVHWDeviceType), -1 for a
    // type without one here (such a back-end is not used).
    static int hardwarePixelFormatOf(int deviceType);

    explicit FFMpegVideoHardwareDecoder(QObject *parent = nullptr);

    // The back-end names to rank instead of FFmpeg's list (before open()).
    void setHardwareDeviceTypes(const QStringList &names);

    // The back-end in use, lower case; empty before a successful open().
    QString hardwareName() const { return m_name; }
    // Its surface format (AVPixelFormat), -1 before a successful open().
    int hardwarePixelFormat() const { return m_hardwareFormat; }
    // Why each back-end tried at open() was not taken, one line each.
    QStringList failures() const { return m_failures; }

protected:
    int createCodecContext(const char *codecName, AVCodecContext **context, const AVCodec **codec) override;
    void decodePacket(AVPacket *packet, const VideoDataPacket &source) override;

    // Opens the back-end's device for a context about to be opened (sets
    // context->hw_device_ctx): 0, or an FFmpeg error that skips the back-end.
    virtual int createHardwareDevice(AVCodecContext *context, int deviceType);

private:
    AVCodecContext *openCodecContext(const AVCodec *codec, int deviceType);
    static AVPixelFormat hardwareGetFormat(AVCodecContext *context, const AVPixelFormat *offered);
    AVPixelFormat getFormat(AVCodecContext *context, const AVPixelFormat *offered);
    void giveUp(const VideoDataPacket &packet, const QString &reason);
    void noteFailure(const QString &text);

    QString m_name;
    int m_hardwareFormat = -1;
    QStringList m_types;
    bool m_typesGiven = false;
    QStringList m_failures;
    // Set when FFmpeg's format negotiation failed for the back-end.
    QString m_formatFailure;
    bool m_givenUp = false;
};
