/*
 * Turns one decoded picture into 32-bit pixels in the caller's buffer. convert() asks pathFor()
 * which library can take the picture and hands it to the matching private method, and those
 * methods rely on the checks made there. The helpers above the class read the matrix and range
 * from the frame's tags, for both libraries. The only state kept between calls is the libswscale
 * context, which is reused while size and format stay the same, so one converter must not be used
 * by two threads at once.
 */
#include "VideoPictureConverter.h"

#include <libyuv/convert_argb.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

enum Matrix
{
    MatrixBT601,
    MatrixBT709,
    MatrixBT2020,
    MatrixOther // FCC, SMPTE 240M, YCgCo ...: left to libswscale
};

Matrix matrixOf(const AVFrame *frame)
{
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
        return MatrixBT709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return MatrixBT2020;
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_RESERVED:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return MatrixBT601;
    default:
        return MatrixOther;
    }
}

// The YUVJ formats mean full range by themselves, so their color_range tag is not looked at. Other
// formats are full range only when tagged so: YUV420P with AVCOL_RANGE_JPEG is full, YUV420P
// without a range tag counts as limited.
bool fullRange(const AVFrame *frame)
{
    switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return frame->color_range == AVCOL_RANGE_JPEG;
    }
}

// Null only for MatrixOther. pathFor() sends such pictures to libswscale, so convertWithLibyuv()
// gets a valid pointer.
const libyuv::YuvConstants *constantsOf(Matrix matrix, bool full)
{
    switch (matrix) {
    case MatrixBT601:
        return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
    case MatrixBT709:
        return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    case MatrixBT2020:
        return full ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    case MatrixOther:
        break;
    }
    return nullptr;
}

// Must list the same formats as the switch in convertWithLibyuv(). A format added only here would
// reach that switch's default and fail, instead of going to libswscale.
bool libyuvLayout(int format)
{
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
        return true;
    default:
        return false;
    }
}

} // namespace

VideoPictureConverter::~VideoPictureConverter()
{
    sws_freeContext(m_sws);
}

VideoPictureConverter::Path VideoPictureConverter::pathFor(const AVFrame *frame)
{
    if (!frame || frame->width <= 0 || frame->height <= 0) {
        return NoPath;
    }
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // The data pointers of a hardware surface do not lead to planes of samples, so neither library
    // could read them.
    if (!descriptor || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL)) {
        return NoPath;
    }
    // Both conditions are needed: an NV12 picture tagged SMPTE 240M has a fitting layout but no
    // constants here, and goes on to the libswscale test below.
    if (libyuvLayout(frame->format) && matrixOf(frame) != MatrixOther) {
        return LibyuvPath;
    }
    if (!sws_isSupportedInput(AVPixelFormat(frame->format))) {
        return NoPath;
    }
    return SwscalePath;
}

bool VideoPictureConverter::convert(const AVFrame *frame, unsigned char *dst, int stride)
{
    if (!dst) {
        return false;
    }
    switch (pathFor(frame)) {
    case LibyuvPath:
        return convertWithLibyuv(frame, dst, stride);
    case SwscalePath:
        return convertWithSwscale(frame, dst, stride);
    case NoPath:
        break;
    }
    return false;
}

bool VideoPictureConverter::convertWithLibyuv(const AVFrame *frame, unsigned char *dst, int stride)
{
    const libyuv::YuvConstants *constants = constantsOf(matrixOf(frame), fullRange(frame));
    const uint8_t *const *p = frame->data;
    const int *s = frame->linesize;
    const int w = frame->width;
    const int h = frame->height;
    // Stays -1 for a format the switch does not know, so that it counts as a failure; libyuv
    // answers 0 on success.
    int r = -1;
    switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        r = libyuv::I420ToARGBMatrix(p[0], s[0], p[1], s[1], p[2], s[2], dst, stride, constants, w, h);
        break;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        r = libyuv::I422ToARGBMatrix(p[0], s[0], p[1], s[1], p[2], s[2], dst, stride, constants, w, h);
        break;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        r = libyuv::I444ToARGBMatrix(p[0], s[0], p[1], s[1], p[2], s[2], dst, stride, constants, w, h);
        break;
    case AV_PIX_FMT_NV12:
        r = libyuv::NV12ToARGBMatrix(p[0], s[0], p[1], s[1], dst, stride, constants, w, h);
        break;
    case AV_PIX_FMT_NV21:
        r = libyuv::NV21ToARGBMatrix(p[0], s[0], p[1], s[1], dst, stride, constants, w, h);
        break;
    default:
        break;
    }
    return r == 0;
}

bool VideoPictureConverter::convertWithSwscale(const AVFrame *frame, unsigned char *dst, int stride)
{
    const auto format = AVPixelFormat(frame->format);
    // Gives the same context back while size and format are unchanged, otherwise frees it and
    // makes another, so the result must replace m_sws even when it is null. Source and target
    // sizes are equal: the picture is converted, not scaled.
    m_sws = sws_getCachedContext(m_sws, frame->width, frame->height, format, frame->width, frame->height,
                                 AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_sws) {
        return false;
    }
    // The picture's own matrix and range (libswscale would otherwise read
    // every YUV picture as BT.601 limited range, except the YUVJ formats).
    const int colorspace =
        frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(frame->colorspace);
    int *inverse = nullptr;
    int *table = nullptr;
    int srcRange = 0;
    int dstRange = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    // The current settings are read first so that only the source's matrix and range are replaced
    // and the rest goes back as it was. This is done for each picture, because the tags can change
    // while the cached context stays the same. If the settings cannot be read, the picture is
    // converted with those the context has.
    if (sws_getColorspaceDetails(m_sws, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        sws_setColorspaceDetails(m_sws, sws_getCoefficients(colorspace), fullRange(frame) ? 1 : 0, table,
                                 dstRange, brightness, contrast, saturation);
    }
    // BGRA is packed, so only the first plane and stride are used.
    uint8_t *planes[4] = {dst, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    const int rows = sws_scale(m_sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
    // sws_scale answers the number of rows written; fewer than the picture's height, or a negative
    // error, is a failure.
    return rows == frame->height;
}
