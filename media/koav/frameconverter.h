#pragma once
// Brings a decoded frame into the pixel format an encoder expects:
// downloads hardware surfaces the encoder cannot take and converts memory
// frames with libswscale.
#include "errorcode.h"

extern "C" {
#include <libavutil/pixfmt.h>
struct AVFrame;
}

namespace koav {
namespace video {

class FFMpegFrameConverter
{
public:
    virtual ~FFMpegFrameConverter();
    // *dest receives either source itself (nothing to do) or a new frame
    // that the caller frees.
    virtual ErrorCode convert(::AVFrame *source, ::AVFrame **dest, AVPixelFormat target);
    // Hardware-to-hardware mapping: not available (code 6).
    virtual ErrorCode convertHardware(::AVFrame *source, ::AVFrame **dest, AVPixelFormat target);
};

} // namespace video
} // namespace koav
