/*
 * Turns a frame into the requested pixel format in up to two steps: hardware surfaces are copied
 * to memory, then libswscale converts whatever format still differs. A CUDA frame wanted as
 * YUV420P may arrive in memory as NV12 and then be converted, with the intermediate frame freed on
 * the way. Size is unchanged, and a frame already in the target format is passed through.
 */
#include "frameconverter.h"
#include "hardware.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libswscale/swscale.h>
}

namespace koav {
namespace video {

FFMpegFrameConverter::~FFMpegFrameConverter() = default;

ErrorCode FFMpegFrameConverter::convertHardware(::AVFrame *, ::AVFrame **, AVPixelFormat)
{
    return ErrorCode(ErrorCode::HardwareNotSupported);
}

ErrorCode FFMpegFrameConverter::convert(::AVFrame *source, ::AVFrame **dest, AVPixelFormat target)
{
    if (!source) {
        return ErrorCode(ErrorCode::InvalidArgument, "argument [frame] is null");
    }
    if (!dest) {
        return ErrorCode(ErrorCode::InvalidArgument, "argument [dest_frame] is null");
    }
    *dest = nullptr;
    ::AVFrame *working = source;
    ::AVFrame *downloaded = nullptr;

    // Formats missing from the library's table map to -1, below the hardware range, and so are
    // treated as memory frames.
    if (isHardwarePixelFormat(fromAVPixelFormat(source->format)) && target != source->format) {
        downloaded = av_frame_alloc();
        if (!downloaded) {
            return ErrorCode(ErrorCode::MemoryNotEnough, "could not allocate frame");
        }
        // The destination has no format set, so FFmpeg picks one the device can transfer to; the
        // next step handles any difference from the target.
        int ret = av_hwframe_transfer_data(downloaded, source, 0);
        if (ret >= 0) {
            // The transfer moves picture data; time stamps and other properties need this separate
            // copy.
            ret = av_frame_copy_props(downloaded, source);
        }
        if (ret < 0) {
            av_frame_free(&downloaded);
            return errorCodeFromFFmpeg(ret);
        }
        working = downloaded;
    }

    if (target != working->format) {
        SwsContext *sws =
            sws_getContext(working->width, working->height, AVPixelFormat(working->format), working->width,
                           working->height, target, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws) {
            av_frame_free(&downloaded);
            return ErrorCode(ErrorCode::MemoryNotEnough, std::string());
        }
        ::AVFrame *output = av_frame_alloc();
        if (!output) {
            sws_freeContext(sws);
            av_frame_free(&downloaded);
            return ErrorCode(ErrorCode::MemoryNotEnough, "could not allocate frame");
        }
        int ret = av_frame_copy_props(output, working);
        if (ret >= 0) {
            output->width = working->width;
            output->height = working->height;
            output->format = target;
            // Buffer allocation relies on the size and format set just above. An alignment of 1
            // asks for rows without padding.
            ret = av_frame_get_buffer(output, 1);
        }
        if (ret >= 0) {
            ret = sws_scale(sws, working->data, working->linesize, 0, working->height, output->data,
                            output->linesize);
        }
        sws_freeContext(sws);
        // Does nothing when no download took place, as the pointer is then null.
        av_frame_free(&downloaded);
        if (ret < 0) {
            av_frame_free(&output);
            return errorCodeFromFFmpeg(ret);
        }
        working = output;
    }
    *dest = working;
    return ErrorCode::success();
}

} // namespace video
} // namespace koav
