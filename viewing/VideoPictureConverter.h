#pragma once
// Decoded FFmpeg pictures to ARGB32 images (bytes B, G, R, A; QImage's
// Format_ARGB32 on little-endian machines), written straight into the
// image's buffer.
//
// Planar 4:2:0, 4:2:2 and 4:4:4 and semi-planar NV12 / NV21 with 8-bit
// samples go through libyuv, with the constants of the picture's own range
// (full for the YUVJ formats or a full-range tag, limited otherwise) and
// matrix (BT.709 or BT.2020 when the picture says so, BT.601 otherwise, as
// FFmpeg reads an unspecified matrix). Every other software format goes
// through libswscale, told the same range and matrix. Hardware surfaces are
// not converted.
extern "C" {
struct AVFrame;
struct SwsContext;
}

class VideoPictureConverter
{
public:
    enum Path
    {
        NoPath,      // not convertible
        LibyuvPath,  // 8-bit YUV layouts above
        SwscalePath, // any other software format
    };

    VideoPictureConverter() = default;
    ~VideoPictureConverter();
    VideoPictureConverter(const VideoPictureConverter &) = delete;
    VideoPictureConverter &operator=(const VideoPictureConverter &) = delete;

    static Path pathFor(const AVFrame *frame);

    // frame->width x frame->height pixels into dst (stride bytes per row).
    // False, dst left undefined, when the picture cannot be converted.
    bool convert(const AVFrame *frame, unsigned char *dst, int stride);

private:
    bool convertWithLibyuv(const AVFrame *frame, unsigned char *dst, int stride);
    bool convertWithSwscale(const AVFrame *frame, unsigned char *dst, int stride);

    SwsContext *m_sws = nullptr;
};
