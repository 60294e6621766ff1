/*
 * Translates between the library's names and numbers and those of FFmpeg: pixel formats through
 * one table used in both directions, accelerator names through rules that build codec names.
 * findDecoder() and findEncoder() share one lookup and differ in the naming rule and the FFmpeg
 * functions they pass to it. When an accelerated codec is not found, that lookup falls back to
 * software.
 */
#include "hardware.h"
#include "videodecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

namespace koav {

namespace {
struct PixelFormatPair
{
    PixelFormat ours;
    AVPixelFormat theirs;
};

// By FFmpeg's enum names: the numbers differ between FFmpeg 4 and 5.
const PixelFormatPair kPixelFormats[] = {
    {PixelFormatYUV420P, AV_PIX_FMT_YUV420P},
    {PixelFormatYUYV422, AV_PIX_FMT_YUYV422},
    {PixelFormatYUVJ420P, AV_PIX_FMT_YUVJ420P},
    {PixelFormatBGR24, AV_PIX_FMT_BGR24},
    {PixelFormatRGBA, AV_PIX_FMT_RGBA},
    {PixelFormatARGB, AV_PIX_FMT_ARGB},
    {PixelFormatABGR, AV_PIX_FMT_ABGR},
    {PixelFormatNV12, AV_PIX_FMT_NV12},
    {PixelFormatNV21, AV_PIX_FMT_NV21},
    {PixelFormatP016LE, AV_PIX_FMT_P016LE},
    {PixelFormatP016BE, AV_PIX_FMT_P016BE},
    {PixelFormatQSV, AV_PIX_FMT_QSV},
    {PixelFormatCUDA, AV_PIX_FMT_CUDA},
    {PixelFormatDXVA2, AV_PIX_FMT_DXVA2_VLD},
    {PixelFormatD3D11, AV_PIX_FMT_D3D11},
    {PixelFormatVAAPI, AV_PIX_FMT_VAAPI},
    {PixelFormatOpenCL, AV_PIX_FMT_OPENCL},
    {PixelFormatVideoToolbox, AV_PIX_FMT_VIDEOTOOLBOX},
    {PixelFormatMediaCodec, AV_PIX_FMT_MEDIACODEC},
};
} // namespace

// Takes any integer; a number without a table row, such as the reserved 4, gives AV_PIX_FMT_NONE.
AVPixelFormat toAVPixelFormat(int32_t format)
{
    for (const PixelFormatPair &pair : kPixelFormats) {
        if (pair.ours == format) {
            return pair.theirs;
        }
    }
    return AV_PIX_FMT_NONE;
}

// Formats the table does not list also give PixelFormatNone, so that result does not prove the
// FFmpeg format was unset.
PixelFormat fromAVPixelFormat(int ffmpegFormat)
{
    if (ffmpegFormat == AV_PIX_FMT_NONE) {
        return PixelFormatNone;
    }
    for (const PixelFormatPair &pair : kPixelFormats) {
        if (pair.theirs == ffmpegFormat) {
            return pair.ours;
        }
    }
    return PixelFormatNone;
}

namespace video {

AVPixelFormat hardwarePixelFormat(AVHWDeviceType type)
{
    switch (type) {
    case AV_HWDEVICE_TYPE_CUDA:
        return AV_PIX_FMT_CUDA;
    case AV_HWDEVICE_TYPE_DXVA2:
        return AV_PIX_FMT_DXVA2_VLD;
    case AV_HWDEVICE_TYPE_QSV:
        return AV_PIX_FMT_QSV;
    case AV_HWDEVICE_TYPE_VIDEOTOOLBOX:
        return AV_PIX_FMT_VIDEOTOOLBOX;
    case AV_HWDEVICE_TYPE_D3D11VA:
        return AV_PIX_FMT_D3D11;
    case AV_HWDEVICE_TYPE_VAAPI:
        // Linux's own accelerator: its surfaces are VAAPI frames.
        return AV_PIX_FMT_VAAPI;
    case AV_HWDEVICE_TYPE_OPENCL:
        return AV_PIX_FMT_OPENCL;
    case AV_HWDEVICE_TYPE_MEDIACODEC:
        return AV_PIX_FMT_MEDIACODEC;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// "h264" with "cuda" gives "h264_cuvid", and with "qsv" "h264_qsv". DXVA2 has no decoders of its
// own name: it works inside the ordinary decoder, so the name stays plain. AMF is treated alike
// because decoderDeviceName() sends it to DXVA2.
std::string decoderCodecName(const std::string &codec, const std::string &accelerator)
{
    if (accelerator == HardwareNameCUDA) {
        return codec + "_cuvid";
    }
    if (accelerator.empty() || accelerator == HardwareNameDXVA2 || accelerator == HardwareNameAMF) {
        return codec;
    }
    return codec + "_" + accelerator;
}

// Unlike the decoder rule, AMF gets a suffix here: "h264" becomes "h264_amf". CUDA encoders carry
// the suffix "_nvenc".
std::string encoderCodecName(const std::string &codec, const std::string &accelerator)
{
    if (accelerator == HardwareNameCUDA) {
        return codec + "_nvenc";
    }
    if (accelerator.empty() || accelerator == HardwareNameDXVA2) {
        return codec;
    }
    return codec + "_" + accelerator;
}

namespace {
// 1. the composed name; 2. a codec of the same id when FFmpeg knows the name
// as a codec descriptor ("h264" -> libx264); 3. software.
template<typename NameRule, typename ByName, typename ById>
const AVCodec *findCodec(const std::string &codec, const std::string &accelerator, NameRule rule,
                         ByName byName, ById byId)
{
    // Example for an encoder, "h264" with "cuda": if the build lacks "h264_nvenc", no descriptor
    // has that name either, so the search restarts with an empty accelerator. The name is then
    // "h264", which is a descriptor, and its id leads to the default H.264 encoder.
    const std::string name = rule(codec, accelerator);
    if (const AVCodec *found = byName(name.c_str())) {
        return found;
    }
    if (const AVCodecDescriptor *descriptor = avcodec_descriptor_get_by_name(name.c_str())) {
        // The result is final even when null: a known codec id without an implementation is not
        // searched further.
        return byId(descriptor->id);
    }
    // An empty accelerator ends the recursion, so there is at most one restart. An unknown codec
    // name yields null.
    if (accelerator.empty()) {
        return byName(codec.c_str());
    }
    return findCodec(codec, std::string(), rule, byName, byId);
}
} // namespace

// The result may be a plain software decoder although an accelerator was asked for, so callers
// cannot infer hardware use from a non-null pointer.
const AVCodec *findDecoder(const std::string &codec, const std::string &accelerator)
{
    return findCodec(codec, accelerator, decoderCodecName, avcodec_find_decoder_by_name,
                     avcodec_find_decoder);
}

const AVCodec *findEncoder(const std::string &codec, const std::string &accelerator)
{
    return findCodec(codec, accelerator, encoderCodecName, avcodec_find_encoder_by_name,
                     avcodec_find_encoder);
}

std::string decoderDeviceName(const std::string &accelerator)
{
    if (accelerator == HardwareNameAMF) {
        return HardwareNameDXVA2;
    }
    return accelerator;
}

// Adds an entry for HEVC on QSV and leaves the dictionary alone in other cases. av_dict_set()
// creates the dictionary if the pointer is null, so the caller has to free it afterwards, whether
// or not it began empty.
ErrorCode applyHardwareOptions(AVDictionary **dictionary, const VideoDecoderOptions &options)
{
    if (options.hardwareDeviceName == HardwareNameQSV && options.codecName == CodecNameHEVC) {
        const int ret = av_dict_set(dictionary, "load_plugin", "hevc_hw", 0);
        if (ret < 0) {
            return errorCodeFromFFmpeg(ret);
        }
    }
    return ErrorCode::success();
}

} // namespace video
} // namespace koav
