#pragma once
// Codec and accelerator names, the codec lookup with its fall-back to
// software, and the library's own pixel-format numbering.
#include "errorcode.h"

#include <string>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixfmt.h>
struct AVCodec;
struct AVDictionary;
}

namespace koav {

constexpr const char *CodecNameH264 = "h264";
constexpr const char *CodecNameHEVC = "hevc";

// Accelerator names; the empty name is software.
constexpr const char *HardwareNameNone = "";
constexpr const char *HardwareNameQSV = "qsv";
constexpr const char *HardwareNameCUDA = "cuda";
constexpr const char *HardwareNameDXVA2 = "dxva2";
constexpr const char *HardwareNameOpenCL = "opencl";
constexpr const char *HardwareNameAMF = "amf";
constexpr const char *HardwareNameVideoToolbox = "videotoolbox";
constexpr const char *HardwareNameMediaCodec = "mediacodec";

// Stable numbering of our own, independent of FFmpeg's (which renumbers
// between major versions). From 0x40000001 on: hardware surfaces.
enum PixelFormat : int32_t
{
    PixelFormatNone = -1,
    PixelFormatYUV420P = 0,
    PixelFormatYUYV422 = 1,
    PixelFormatYUVJ420P = 2,
    PixelFormatBGR24 = 3,
    PixelFormatReserved4 = 4, // no FFmpeg counterpart
    PixelFormatRGBA = 5,
    PixelFormatARGB = 6,
    PixelFormatABGR = 7,
    PixelFormatNV12 = 8,
    PixelFormatNV21 = 9,
    PixelFormatP016LE = 10,
    PixelFormatP016BE = 11,
    PixelFormatQSV = 0x40000001,
    PixelFormatCUDA = 0x40000002,
    PixelFormatDXVA2 = 0x40000003,
    PixelFormatD3D11 = 0x40000004,
    PixelFormatVAAPI = 0x40000005,
    PixelFormatOpenCL = 0x40000006,
    PixelFormatVideoToolbox = 0x40000007,
    PixelFormatMediaCodec = 0x40000008,
};

constexpr int32_t FirstHardwarePixelFormat = 0x40000001;

AVPixelFormat toAVPixelFormat(int32_t format);
PixelFormat fromAVPixelFormat(int ffmpegFormat);
inline bool isHardwarePixelFormat(int32_t format)
{
    return format >= FirstHardwarePixelFormat;
}

namespace video {

struct VideoDecoderOptions;

// Surface format of a device type; AV_PIX_FMT_NONE for types without one.
AVPixelFormat hardwarePixelFormat(AVHWDeviceType type);
std::string decoderCodecName(const std::string &codec, const std::string &accelerator);
std::string encoderCodecName(const std::string &codec, const std::string &accelerator);
const AVCodec *findDecoder(const std::string &codec, const std::string &accelerator);
const AVCodec *findEncoder(const std::string &codec, const std::string &accelerator);
// AMD adapters decode through DXVA2 and encode through AMF.
std::string decoderDeviceName(const std::string &accelerator);
ErrorCode applyHardwareOptions(AVDictionary **dictionary, const VideoDecoderOptions &options);

} // namespace video
} // namespace koav
