#pragma once
#include "MediaCodecDecoder.h"

#include <memory>

struct rtppay_unpacker;

// Feeds whole RTP packets to the depacketiser chosen by the payload type and
// emits each delivered unit behind a 4-byte start code.
class RTPCodecDecoder : public MediaCodecDecoder
{
    Q_OBJECT
public:
    // Throws CodecUnsupportedException when no depacketiser exists for the type.
    explicit RTPCodecDecoder(int payloadType, QObject *parent = nullptr);
    ~RTPCodecDecoder() override;

    // Encoding name for the system's static and fixed dynamic payload types;
    // empty for any other.
    static const char *encodingName(int payloadType);

public slots:
    void decode(QByteArray packet) override;
    void flush() override;

private:
    friend struct RTPCodecDecoderProbe; // tests drive the unit callback with chosen flags

    static void *allocBlock(void *param, int bytes);
    static void freeBlock(void *param, void *block);
    static int onUnit(void *param, const void *data, int bytes, uint32_t timestamp, int flags);

    struct UnpackerDeleter
    {
        void operator()(rtppay_unpacker *unpacker) const;
    };

    int m_payloadType;
    std::unique_ptr<rtppay_unpacker, UnpackerDeleter> m_unpacker;
};
