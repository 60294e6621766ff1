/*
 * Turns numeric results into codes with readable text. A code alone gets its message from a fixed
 * table, while an FFmpeg result is mapped to a code and keeps FFmpeg's own wording, so the detail
 * survives when several results share one code.
 */
#include "errorcode.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace koav {

ErrorCode::ErrorCode(int32_t c) : code(c), message(errorCodeMessage(c)) {}

ErrorCode::ErrorCode(int32_t c, std::string m) : code(c), message(std::move(m)) {}

std::string errorCodeMessage(int32_t code)
{
    // Indexed by ErrorCode::Kind, so the order must match the enum: code 9 picks "Again". A new
    // kind needs its text at the same position.
    static const char *const texts[] = {
        "",
        "Invalid argument",
        "Invalid options",
        "Not supported",
        "Encoder not supported",
        "Decoder not supported",
        "Hardware not supported",
        "Memory not enough",
        "End of file",
        "Again",
        "Uninitialized",
        "Already initialized",
        "Async",
        "Not found",
        "Already exists",
        "Operation not permitted",
        "Timeout",
        "Unknow error",
    };
    // 18 entries make 17 the last valid index; 18 or -1 yields an empty string.
    if (code < 0 || code >= int32_t(sizeof(texts) / sizeof(texts[0]))) {
        return std::string();
    }
    return texts[code];
}

std::string ffmpegErrorText(int ffmpegResult)
{
    char buffer[4096] = {0};
    av_strerror(ffmpegResult, buffer, sizeof(buffer));
    return std::string(buffer);
}

ErrorCode errorCodeFromFFmpeg(int ffmpegResult)
{
    // By FFmpeg's symbolic values: the errno numbers differ between C
    // runtimes (ETIMEDOUT is 110 on Linux, 138 on Windows).
    int32_t code = ErrorCode::UnknownError;
    switch (ffmpegResult) {
    case AVERROR_ENCODER_NOT_FOUND:
        code = ErrorCode::EncoderNotSupported;
        break;
    case AVERROR_DECODER_NOT_FOUND:
        code = ErrorCode::DecoderNotSupported;
        break;
    case AVERROR_INVALIDDATA:
        code = ErrorCode::InvalidArgument;
        break;
    case AVERROR_EOF:
        code = ErrorCode::EndOfFile;
        break;
    case AVERROR(ETIMEDOUT):
        code = ErrorCode::Timeout;
        break;
    case AVERROR(ENOMEM):
        code = ErrorCode::MemoryNotEnough;
        break;
    case AVERROR(EAGAIN):
        code = ErrorCode::Again;
        break;
    case AVERROR(EPERM):
        code = ErrorCode::OperationNotPermitted;
        break;
    // Everything not listed, 0 included, stays UnknownError (17), so call this only after a
    // failure.
    default:
        break;
    }
    return ErrorCode(code, ffmpegErrorText(ffmpegResult));
}

} // namespace koav
