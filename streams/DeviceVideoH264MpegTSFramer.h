#pragma once
// Container output: DeviceVideoFormatFramer is the framer base whose
// per-topic worker writes the packet objects of a transcoded framer into a
// container stream and publishes its bytes. DeviceVideoH264MpegTSFramer is
// the one such framer: the H.264 framer's packets in MPEG-TS, for the TCP
// relays with the "H264-MPEG-TS" encoder, made on first demand.
//
// Messages on (device CID, camera channel), all with timestamp 0 and no
// properties:
//
//   container bytes   whole 188-byte TS packets, at most 32768 bytes per
//                     message; consecutive messages concatenate to the stream
//   container start   the payload is the process-wide marker "update_format"
//                     (koq::broker::updateFormatMarker(), recognised by
//                     identity with isUpdateFormatMarker): a new container
//                     begins with the bytes after it. It is a signal between
//                     objects: a relay never writes it to a client.
//
// A container cannot start before the encoder's stream description is
// known; the worker makes a new one for every description (first encoder,
// new picture size, another accelerator), and a worker that joins a running
// transcoded stream gets the description from the "avstream" message.
#include "DeviceVideoFramer.h"

#include "formatstream.h"

#include <memory>
#include <string>

class DeviceVideoFormatFramer : public DeviceVideoFramer
{
    Q_OBJECT
public:
    explicit DeviceVideoFormatFramer(DeviceVideoProtocol *givenSource = nullptr, QObject *parent = nullptr);

public slots:
    // An encoder announcement of the upstream transcoded framer.
    void onTopicEncoderStreamChanged(koq::broker::Topic topic, const koav::AVStream &stream);
};

class DeviceVideoFormatSubscriber : public DeviceVideoSubscriber
{
    Q_OBJECT
public:
    // creator: makes the containers; empty takes each description's own.
    DeviceVideoFormatSubscriber(const std::string &formatName, koq::broker::Subscriber *upstream,
                                QObject *parent = nullptr,
                                koav::AVFormatStreamCreator creator = koav::AVFormatStreamCreator());
    ~DeviceVideoFormatSubscriber() override;

    // A new container for the stream, announced by "update_format"; on
    // failure the previous one, if any, stays.
    void createFormatStream(const koav::AVStream &stream);
    bool hasFormatStream() const { return m_formatStream != nullptr; }

signals:
    void __encoderStreamChanged(koav::AVStream stream);

public slots:
    void onVideoChannelStateChanged(DeviceVideoProtocol::Channel channel,
                                    DeviceVideoProtocol::ChannelState state) override;
    void onMessage(const koq::broker::Message &message) override;
    void onEncoderStreamChanged(koav::AVStream stream);

private:
    std::unique_ptr<koav::AVFormatStream> m_formatStream;
    const std::string m_formatName;
    const koav::AVFormatStreamCreator m_creator;
};

class DeviceVideoH264MpegTSFramer : public DeviceVideoFormatFramer
{
    Q_OBJECT
public:
    // The process-wide MPEG-TS framer over DeviceVideoH264Framer::instance(),
    // in its thread; made on the first call, never deleted.
    static DeviceVideoH264MpegTSFramer *instance();

    // source: the upstream transcoded framer; null for DeviceVideoH264Framer::instance().
    explicit DeviceVideoH264MpegTSFramer(DeviceVideoProtocol *source = nullptr, QObject *parent = nullptr);

    DeviceVideoProtocol *sourceProtocol() override;
    // Workers mux "mpegts" with the in-house TS muxer.
    DeviceVideoSubscriber *createSubscriber(koq::broker::Subscriber *upstream, QObject *parent) override;
};
