#pragma once
// Encoder chains of the GB28181 media senders: a payload encoder (H.265 into
// MPEG-PS) followed by an RTP packetiser, joined by a pipeline that passes
// what one stage emits to the next through Qt signals.
//
//   frame --encode--> H265PSEncoder --packet(PS unit)--> RTPEncoder --packet(RTP)--> user
//
// Every stage is synchronous: a frame given to encode() has left as RTP
// packets (the `packet` signal, emitted once per packet) when encode()
// returns, as long as the stages live in the caller's thread.
//
// Stages describe what they take and give with the numbers of the payload
// type table below; RTP packets are -1.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>

struct psmux_t;
struct rtppay_packer;

namespace sip::media {

class Encoder : public QObject
{
    Q_OBJECT
public:
    // What travels with a frame and with each packet made of it.
    class EncodeOptions
    {
    public:
        qint64 pts = 0;       // 90 kHz ticks, written in the PES header
        qint64 dts = 0;       // 90 kHz ticks
        qint64 timestamp = 0; // its low 32 bits are the RTP timestamp
        bool keyFrame = false;
        bool withAccessUnitDelimiter = false; // the frame already starts with an access unit delimiter
        int reserved = 0;                     // carried through, read by no encoder

        void setReserved(int value) { reserved = value; }
    };

    // The dynamic payload types this side knows, by the encoding name the
    // RTP packetiser uses for them.
    enum PayloadType
    {
        RTPPacketType = -1, // output of an RTP packetiser
        MPEG4GenericType = 96,
        H264Type = 97,
        H265Type = 98,
        MP2PType = 99, // MPEG-2 program stream
        MP4ALATMType = 100,
        OpusType = 101,
        MP4VESType = 102,
        VP8Type = 103,
        VP9Type = 104,
    };

    // "mpeg4-generic", "H264", "H265", "MP2P", "MP4A-LATM", "opus",
    // "MP4V-ES", "VP8", "VP9" for 96 to 104; null for any other value.
    static const char *payloadEncodingName(int payloadType);

    explicit Encoder(QObject *parent = nullptr);

    // Table numbers of what the encoder takes and what it emits.
    virtual int inputType() const = 0;
    virtual int outputType() const = 0;

signals:
    void packet(const QByteArray &packedData, const sip::media::Encoder::EncodeOptions &opts);

public slots:
    virtual void encode(const QByteArray &data, const sip::media::Encoder::EncodeOptions &opts) = 0;
};

// H.265 access units (Annex B) into MPEG-PS units, one unit per frame: pack
// header, every 30th frame the system header and stream map, then the frame
// in PES packets. Each unit is emitted with the options of its frame.
class H265PSEncoder : public Encoder
{
    Q_OBJECT
public:
    // Throws sip::exception::UnsupportedError when the muxer cannot be made.
    explicit H265PSEncoder(QObject *parent = nullptr);
    ~H265PSEncoder() override;

    int inputType() const override { return H265Type; }
    int outputType() const override { return MP2PType; }
    int streamId() const { return m_streamId; }

public slots:
    void encode(const QByteArray &data, const sip::media::Encoder::EncodeOptions &opts) override;

private:
    static void *allocate(void *param, size_t bytes);
    static void release(void *param, void *buffer);
    static int onPacket(void *param, int streamId, const void *data, size_t bytes);

    psmux_t *m_muxer = nullptr;
    int m_streamId = 0;
    QByteArray m_unit; // the unit the muxer is building
    QMap<int, EncodeOptions> m_options; // stream id -> options of its last frame
};

// Payload units into RTP packets of at most 1434 bytes. Every packet of one
// unit carries the unit's RTP timestamp; for a program stream the last
// packet of each unit (a whole frame) has the marker bit set.
class RTPEncoder : public Encoder
{
    Q_OBJECT
public:
    struct Parameters
    {
        int payloadType = 0;        // a number of the table: chooses the packetiser
        quint32 ssrc = 0;
        quint16 sequence = 0;       // of the first packet
        int packetPayloadType = -1; // written in the headers, 0-127; -1: payloadType
    };

    // Throws sip::exception::UnsupportedError for a payload type outside
    // 96-104 or a packet payload type outside 0-127 (other than -1), and
    // when the packetiser cannot be made.
    explicit RTPEncoder(const Parameters &parameters, QObject *parent = nullptr);
    ~RTPEncoder() override;

    int inputType() const override { return m_parameters.payloadType; }
    int outputType() const override { return RTPPacketType; }
    Parameters parameters() const { return m_parameters; }
    // The payload type the packets carry.
    int packetPayloadType() const;
    // Sequence number of the next packet.
    quint16 nextSequence() const;

public slots:
    void encode(const QByteArray &data, const sip::media::Encoder::EncodeOptions &opts) override;

private:
    static void *allocate(void *param, int bytes);
    static void release(void *param, void *buffer);
    static int onPacket(void *param, const void *data, int bytes, uint32_t timestamp, int flags);
    void emitHeld(bool marker);

    Parameters m_parameters;
    rtppay_packer *m_packer = nullptr;
    bool m_markUnitEnd = false; // program streams: the packetiser leaves the marker to us
    QByteArray m_held;          // the newest packet of the unit being cut (program streams)
    EncodeOptions m_heldOptions;
};

// Stages run in the order they were added: the first stage's input is the
// pipeline's input, each stage's packets are the next one's input, and the
// last stage's packets are the pipeline's `packet`. Without stages the
// pipeline hands its input on unchanged.
class MediaPipelineEncoder : public Encoder
{
    Q_OBJECT
public:
    explicit MediaPipelineEncoder(QObject *parent = nullptr);

    // A null encoder is ignored. The pipeline does not take ownership; the
    // stages are normally its children.
    void addEncoder(Encoder *encoder);
    QList<Encoder *> encoders() const { return m_encoders; }
    // Makes the connections between the stages; call once, after the last addEncoder.
    void link();

    int inputType() const override;
    int outputType() const override;

signals:
    void innerPacket(const QByteArray &packedData, const sip::media::Encoder::EncodeOptions &opts);

public slots:
    void onPacket(const QByteArray &packedData, const sip::media::Encoder::EncodeOptions &opts);
    void encode(const QByteArray &data, const sip::media::Encoder::EncodeOptions &opts) override;

private:
    QList<Encoder *> m_encoders;
    int m_defaultInputType = 0;
    int m_defaultOutputType = 0;
};

} // namespace sip::media

Q_DECLARE_METATYPE(sip::media::Encoder::EncodeOptions)
