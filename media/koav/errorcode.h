#pragma once
// Outcome of every operation of the media layer. Nothing here throws: a
// failure travels as a code (1..17) with a text; 0 is success.
#include <cstdint>
#include <string>

namespace koav {

struct ErrorCode
{
    enum Kind : int32_t
    {
        Success = 0,
        InvalidArgument = 1,
        InvalidOptions = 2,
        NotSupported = 3,
        EncoderNotSupported = 4,
        DecoderNotSupported = 5,
        HardwareNotSupported = 6,
        MemoryNotEnough = 7,
        EndOfFile = 8,
        Again = 9,
        Uninitialized = 10,
        AlreadyInitialized = 11,
        Async = 12,
        NotFound = 13,
        AlreadyExists = 14,
        OperationNotPermitted = 15,
        Timeout = 16,
        UnknownError = 17,
    };

    ErrorCode() = default;
    // Message = the standard text of the code.
    explicit ErrorCode(int32_t code);
    ErrorCode(int32_t code, std::string message);

    static ErrorCode success() { return ErrorCode(); }
    bool ok() const { return code == Success; }
    // 0 and 9 both mean "nothing went wrong" inside decode and encode loops.
    bool okOrAgain() const { return code == Success || code == Again; }

    int32_t code = Success;
    std::string message;
};

// Standard text of a code; "" for 0 and for codes outside 1..17.
std::string errorCodeMessage(int32_t code);

// Negative FFmpeg result -> code, with FFmpeg's own text as the message.
ErrorCode errorCodeFromFFmpeg(int ffmpegResult);

// av_strerror text of an FFmpeg result.
std::string ffmpegErrorText(int ffmpegResult);

} // namespace koav
