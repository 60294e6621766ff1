/*
 * Defines the base of the depacketising stage along with its error codes and the exception for
 * payloads it cannot handle. Stream faults are reported by the error signal, while the exception
 * is meant for set-up.
 */
#pragma once
// A stage that turns packets of some transport form into elementary-stream
// units, one `decoded` signal per unit.
#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QtGlobal>

#include <exception>
#include <string>
#include <utility>

// Just a scope for the enum: Q_GADGET lets Q_ENUM work without a QObject, and the deleted
// constructor prevents instances.
class CodecError
{
    Q_GADGET
public:
    enum ErrorCode
    {
        ErrorCodePacketLost = 1001000,
        ErrorCodePacketCorrupt = 1001001,
    };
    Q_ENUM(ErrorCode)

    CodecError() = delete;
};

class CodecUnsupportedException : public std::exception
{
public:
    explicit CodecUnsupportedException(std::string message) : m_message(std::move(message)) {}
    const char *what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

class MediaCodecDecoder : public QObject
{
    Q_OBJECT
public:
    struct DecodeParams
    {
        quint32 timestamp = 0; // RTP timestamp of the unit
    };

    explicit MediaCodecDecoder(QObject *parent = nullptr);
    ~MediaCodecDecoder() override;

signals:
    void decoded(QByteArray packet, MediaCodecDecoder::DecodeParams params);
    void error(CodecError::ErrorCode code);

public slots:
    virtual void decode(QByteArray packet) = 0;
    virtual void flush() = 0;
};

// Needed, with the registration in the constructor, to carry the type through queued connections.
Q_DECLARE_METATYPE(MediaCodecDecoder::DecodeParams)
