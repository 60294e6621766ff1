/*
 * Keeps the encoder choice of a video TCP link as an index, with the encoder name and the server
 * interceptor factory in step with it. Construction, copying and loading all go through
 * setCurrentEncoderIndex(), which looks up supportedEncoderList() and factories() with the same
 * number, so both lists need the same order and length. hook() then finds the relay's subscription
 * by the name.
 */
#include "VideoTcpLinkConfiguration.h"

#include "ChainDataStreamInterceptor.h"
#include "MPEGTSConverter.h"
#include "MPEGTSJoinGate.h"
#include "TCPServer.h"
#include "VideoConfigurationHook.h"

#include <QSettings>

#include <utility>
#include <vector>

namespace {

const QString EncoderKey = QStringLiteral("encoder");
const QString H265Encoder = QStringLiteral("H265-MPEG-TS");
const QString H264Encoder = QStringLiteral("H264-MPEG-TS");

using Factory = TCPServerConfiguration::ServerInterceptorFactory;

// Each server start gets a fresh muxer: continuity counters and tables
// start anew with the server.
DataStreamInterceptor *h265Chain(TCPServer *server)
{
    // The order in the chain matters: the muxer accepts only a TransmissibleAVFrame, so raw bytes
    // reaching it first would pass through unmuxed with a warning. The server is the parent of all
    // three objects.
    auto *converter = new TransmissibleFrameConverter(server);
    auto *muxer = new H265MPEGTSConverter(server);
    return new ChainDataStreamInterceptor({converter, muxer}, server);
}

// Made in the server's thread for each client, deleted with the client.
DataStreamInterceptor *joinGate(TCPConn *)
{
    return new MPEGTSJoinGate;
}

// The server interceptor factory of each encoder, in list order.
const std::vector<std::pair<QString, Factory>> &factories()
{
    static const std::vector<std::pair<QString, Factory>> table{
        {H265Encoder, Factory(&h265Chain)},
        {H264Encoder, Factory([](TCPServer *) -> DataStreamInterceptor * { return nullptr; })},
    };
    return table;
}

} // namespace

VideoTcpLinkConfiguration::VideoTcpLinkConfiguration()
{
    setType(TypeTCPVideo);
    setServerInterceptorFactory({});
    setConnectionInterceptorFactory(&joinGate);
    // The index member starts at -1, so 0 counts as a change here and fills in the name and the
    // factory.
    setCurrentEncoderIndex(0);
}

VideoTcpLinkConfiguration::VideoTcpLinkConfiguration(const VideoTcpLinkConfiguration &other)
    : TcpLinkConfiguration(other)
{
    setType(TypeTCPVideo);
    setConnectionInterceptorFactory(&joinGate);
    // The member is not taken over in the initialiser list and is still -1, so the setter does its
    // full work for other's index.
    setCurrentEncoderIndex(other.m_currentEncoderIndex);
}

VideoTcpLinkConfiguration::~VideoTcpLinkConfiguration() = default;

QStringList VideoTcpLinkConfiguration::supportedEncoderList()
{
    static const QStringList list{H265Encoder, H264Encoder};
    return list;
}

void VideoTcpLinkConfiguration::setCurrentEncoderIndex(int currentEncoderIndex)
{
    const QStringList &list = supportedEncoderList();
    if (currentEncoderIndex == m_currentEncoderIndex || currentEncoderIndex < 0 ||
        currentEncoderIndex >= list.size()) {
        return;
    }
    m_currentEncoderIndex = currentEncoderIndex;
    m_encoderName = list.at(currentEncoderIndex);
    setServerInterceptorFactory(factories().at(size_t(currentEncoderIndex)).second);
    // Index, name and factory are all set before the first signal, so a slot that reads the
    // configuration finds them matching.
    emit currentEncoderIndexChanged(m_currentEncoderIndex);
    emit encoderNameChanged(m_encoderName);
}

void VideoTcpLinkConfiguration::copyFrom(LinkConfiguration *other)
{
    TcpLinkConfiguration::copyFrom(other);
    // A configuration of another type fails the cast and leaves the current encoder alone.
    if (auto *video = qobject_cast<VideoTcpLinkConfiguration *>(other)) {
        setCurrentEncoderIndex(video->m_currentEncoderIndex);
    }
}

ConfigurationHook *VideoTcpLinkConfiguration::hook()
{
    return VideoConfigurationHook::instance(m_encoderName);
}

bool VideoTcpLinkConfiguration::loadExtra(QSettings *settings, QString)
{
    // Starting from 0 makes a missing key select the first encoder instead of keeping an earlier
    // choice. For an unknown name indexOf() gives -1, which the setter would ignore, hence the
    // qMax below.
    int index = 0;
    if (settings->contains(EncoderKey)) {
        // Exact names only; anything else is the first encoder.
        index = qMax(0, supportedEncoderList().indexOf(settings->value(EncoderKey).toString()));
    }
    setCurrentEncoderIndex(index);
    return true;
}

bool VideoTcpLinkConfiguration::saveExtra(QSettings *settings, QString)
{
    // The name is stored, not the index, so saved settings do not depend on the order of the list.
    settings->setValue(EncoderKey, m_encoderName);
    return true;
}
