#pragma once

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QVariant>
#include <QVector>

// One H.265 RTP packet taken apart: header fields and the bytes it adds to
// its frame, already in Annex-B form (see RTPH265Decoder::decode).
struct RTPPacket
{
    enum Kind
    {
        FirstFragment = 0,
        MiddleFragment = 1,
        LastFragment = 2,
        WholeUnit = 3
    };

    qint32 kind = WholeUnit;
    quint8 version = 0;
    quint8 padding = 0;
    quint8 extension = 0;
    quint8 csrcCount = 0;
    quint8 marker = 0;
    quint8 payloadType = 0;
    quint16 sequenceNumber = 0;
    quint32 timestamp = 0;
    quint32 ssrc = 0;
    // First byte of the NAL unit header (rebuilt for fragments); bits 1-6 are the type.
    quint8 nalHeader = 0;
    // Position of the unit inside an aggregation packet (0 for every other packet):
    // the units of one aggregation packet share its sequence number.
    quint8 unitIndex = 0;
    quint8 unitCount = 1; // units its packet carried
    QByteArray payload;
    bool keyFlag = false;

    int nalType() const { return (nalHeader >> 1) & 0x3F; }
};

Q_DECLARE_METATYPE(RTPPacket)

// H.265 NAL unit types the receive path cares about.
namespace H265Nal {
constexpr int IrapFirst = 16; // BLA_W_LP
constexpr int IrapLast = 21;  // CRA_NUT
constexpr int Vps = 32;
constexpr int Sps = 33;
constexpr int Pps = 34;
constexpr int Aud = 35;
constexpr int PrefixSei = 39;
constexpr int Aggregation = 48;
constexpr int Fragmentation = 49;

inline bool isVcl(int type)
{
    return type >= 0 && type <= 31;
}
inline bool isIrap(int type)
{
    return type >= IrapFirst && type <= IrapLast;
}
// Units a decoder can start from: a random access picture or the parameter
// sets that come in front of one.
inline bool isKey(int type)
{
    return isIrap(type) || type == Vps || type == Sps || type == Pps;
}
} // namespace H265Nal

class RTPDecoder : public QObject
{
    Q_OBJECT
public:
    // Travels with a packet unchanged, for the caller's own use.
    using Metadata = QHash<qint32, QVariant>;

    explicit RTPDecoder(QObject *parent = nullptr);

signals:
    void decoded(RTPPacket rtpPacket, RTPDecoder::Metadata meta);

public slots:
    virtual void decode(QByteArray rtpPacket, RTPDecoder::Metadata meta) = 0;
};

// RFC 3550 header, RFC 7798 payload. Stateless: each call emits `decoded`
// zero or more times before it returns (once per unit of an aggregation
// packet); malformed packets emit nothing.
class RTPH265Decoder : public RTPDecoder
{
    Q_OBJECT
public:
    explicit RTPH265Decoder(QObject *parent = nullptr);

    // The units one packet yields, in order; false (and nothing) for a packet
    // that is too short for what its header announces or is otherwise malformed.
    static bool parse(const QByteArray &rtpPacket, QVector<RTPPacket> *out);

public slots:
    void decode(QByteArray rtpPacket, RTPDecoder::Metadata meta) override;

private:
    // Room for one packet's units, kept from call to call so that decoding
    // allocates only the units' bytes. Holds nothing between calls.
    QVector<RTPPacket> m_units;
};

// Registers "RTPPacket" and "RTPDecoder::Metadata" once per process.
void registerRTPDecoderMetaTypes();
