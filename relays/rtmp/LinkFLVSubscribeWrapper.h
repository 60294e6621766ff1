#pragma once
// Between the H.264 framer and an RTMP client: the framer's transcoded
// packets go into an FLV container stream, whose bytes leave as messages of
// the subscriber that the relay writes into the link.
//
//   "avstream" message, topicStream,        the stream description; the first
//   topicEncoderStreamChanged               one starts the FLV stream, a later
//                                           different one asks the link to
//                                           reconnect (a new stream for it)
//   "video_trancoder_packet" message        into the FLV stream (dropped while
//                                           there is none; a new stream starts
//                                           at a key frame; after a picture
//                                           lost to a full link queue or
//                                           refused by the muxer, the stream
//                                           goes on at the next key frame)
//   any other message                       passed on unchanged
//   link transmission true / false          a new FLV stream (its header first)
//                                           / the FLV stream ends
//
// So every RTMP connection the client opens gets an FLV stream of its own,
// header first, with the description that holds now.
//
// A child of its subscriber, in the subscriber's thread (the link's).
#include "broker.h"
#include "formatstream.h"

#include <QPointer>

#include <memory>

class DeviceVideoTranscodedFramer;
class RTMPClient;

class LinkFLVSubscribeWrapper : public koq::broker::SubscribeWrapper
{
    Q_OBJECT
public:
    LinkFLVSubscribeWrapper(koq::broker::Subscriber *subscriber, RTMPClient *link,
                            DeviceVideoTranscodedFramer *framer);
    ~LinkFLVSubscribeWrapper() override;

    bool hasFormatStream() const { return m_formatStream != nullptr; }
    koav::AVStream currentStream() const { return m_stream; }

signals:
    // Asks the link to close and reopen its connection.
    void requestReconnect();

public slots:
    void handleMessage(const koq::broker::Message &msg) override;
    void onTopicStreamChanged(koq::broker::Topic topic, koav::AVStream stream);
    void onLinkTranmissionChanged(bool transmitting);

private:
    void updateStream(const koav::AVStream &stream);
    // Into the FLV stream, when the server has every picture it refers to.
    void writePicture(const koav::AVPacket::Ptr &packet);
    // Whether a packet may go to the link: not while its queue is full, and
    // after that not before the next key frame.
    bool passesQueue(bool keyFrame);
    void createFormatStream(const koav::AVStream &stream);
    static bool sameStream(const koav::AVStream &a, const koav::AVStream &b);

    const koq::broker::Topic m_topic;
    koq::broker::Subscriber *m_subscriber;
    QPointer<RTMPClient> m_link;
    DeviceVideoTranscodedFramer *m_framer;
    std::unique_ptr<koav::AVFormatStream> m_formatStream;
    koav::AVStream m_stream;
    // Packets dropped since the link's queue was last found full; the
    // stream resumes at a key frame, which needs no picture that was lost.
    int m_dropped = 0;
    bool m_dropping = false;
    // The FLV stream takes nothing but a key frame next: it is new, or a
    // picture was lost since its last key frame (any other picture would
    // refer to one the server never got, and break a viewer's picture up
    // to the next key frame).
    bool m_needsKeyFrame = true;
};
