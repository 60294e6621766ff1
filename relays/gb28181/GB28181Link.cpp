/*
 * Registers a camera channel with a GB28181 platform over SIP and sends it H.265 video. _connect
 * creates the agent, whose state changes and errors become the link's signals; while an agent
 * exists, another _connect does nothing. Video packets enter through _writeBytes, the two RTP
 * receiving chains end in onMediaFrame and onRTPFrame, and all three emit the frame signal. The
 * send factory passes that signal on to the media senders it created, for which a PS encoder is
 * registered. The link is moved to a pool thread, so work from its slots belongs there.
 */
#include "GB28181Link.h"

#include "CloudDeviceVideoH265Framer.h"
#include "EventLoopThreadPool.h"
#include "GB28181LinkConfiguration.h"
#include "MediaRTPH265Framer.h"
#include "RTPCodecDecoder.h"
#include "SipLayer.h"
#include "gb28181.h"
#include "manscdpcommands.h"
#include "manscdpparser.h"
#include "rtpframe.h"
#include "rtpframecontroller.h"
#include "rtppacket.h"
#include "transmissibleavframe.h"

#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkInterface>

Q_LOGGING_CATEGORY(lcGB28181Link, "Relays.GB28181")

namespace {

// The catalogue answer goes out as a MESSAGE, the form GB28181 gives the
// response to a Catalog query (a NOTIFY outside a subscription, without
// Event and Subscription-State, is refused by strict platforms).
constexpr char kCatalogMethod[] = "MESSAGE";

// The first IPv4 address of the interface with that system name; null when
// there is none.
QHostAddress ipv4Of(const QString &interfaceName)
{
    const QNetworkInterface interface = QNetworkInterface::interfaceFromName(interfaceName);
    if (!interface.isValid())
        return {};
    for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
            return entry.ip();
    }
    return {};
}

} // namespace

// ---- hook ----

GB28181ConfigurationHook *GB28181ConfigurationHook::instance()
{
    // Created on first use and never deleted, so pointers to it stay valid until the program ends.
    static auto *hook = new GB28181ConfigurationHook;
    return hook;
}

koq::broker::Subscriber *GB28181ConfigurationHook::subscribe(int, const koq::broker::Topic &topic,
                                                             LinkInterface *,
                                                             koq::broker::Subscriber *subscriber)
{
    // Subscribes through the H.265 framer instead of the device's raw topic; type and link play no
    // part. What is delivered gets written into the link, where _writeBytes expects a
    // TransmissibleAVFrame header.
    return CloudDeviceVideoH265Framer::instance()->subscribe(topic, subscriber);
}

// ---- media send factory ----

sip::media::MediaSender *GB28181LinkMediaSendFactory::create(const MediaSenderType &type, const QByteArray &,
                                                             SessionDescription *remote,
                                                             sip::media::RTPEncoderFactory *encoderFactory,
                                                             QObject *parent)
{
    // Each sender made here listens to the factory's frame signal, so one frame reaches all
    // senders alive at that moment, and a sender that is deleted drops out by itself. The result
    // is null when no sender could be made.
    sip::media::MediaSender *sender = createStandard(type, remote, encoderFactory, parent);
    if (sender)
        connect(this, &GB28181LinkMediaSendFactory::frame, sender, &sip::media::MediaSender::send);
    return sender;
}

void GB28181LinkMediaSendFactory::onFrame(sip::media::MediaSender::Media media, QByteArray frame,
                                          sip::media::Encoder::EncodeOptions opts)
{
    // The parameter hides the signal of the same name, hence this->.
    emit this->frame(media, frame, opts);
}

// ---- link ----

GB28181Link::GB28181Link(SharedLinkConfigurationPointer configuration)
    : LinkInterface(configuration),
      m_configuration(qobject_cast<GB28181LinkConfiguration *>(configuration.data())),
      m_mediaSendFactory(new GB28181LinkMediaSendFactory(this)),
      m_encoderFactory(new sip::media::RTPEncoderFactory(this)),
      m_commandParser(std::make_unique<XMLGB28181CommandParser>())
{
    // Queued connections can carry these types between threads only once they are registered.
    qRegisterMetaType<sip::media::MediaSender::Media>("sip::media::MediaSender::Media");
    qRegisterMetaType<sip::media::Encoder::EncodeOptions>("sip::media::Encoder::EncodeOptions");
    // The receiving chain, made before the link moves to its thread.
    // Payload type 98 is H.265, which the depacketiser always knows.
    registerRTPDecoderMetaTypes();
    m_codecDecoder = new RTPCodecDecoder(98, this);
    m_mediaFramer = new MediaRTPH265Framer(this);
    m_rtpDecoder = new RTPH265Decoder(this);
    m_rtpFrameController = new H265RTPFrameController(this);
    connect(m_codecDecoder, &MediaCodecDecoder::decoded, this, &GB28181Link::onMediaCodecDecode);
    connect(m_codecDecoder, &MediaCodecDecoder::error, this, &GB28181Link::onMediaCodecError);
    connect(m_mediaFramer, &MediaFramer::frame, this, &GB28181Link::onMediaFrame);
    // The frame controller needs only the packet, so the lambda leaves out the metadata.
    connect(m_rtpDecoder, &RTPDecoder::decoded, m_rtpFrameController,
            [controller = m_rtpFrameController](RTPPacket packet, RTPDecoder::Metadata) { controller->input(packet); });
    connect(m_rtpFrameController, &RTPFrameController::frameComplete, this, &GB28181Link::onRTPFrame);
    EventLoopThreadPool::instance()->moveObjectToThread(this);

    // Parsers are nested by command and then by type; the pair Query and Catalog is the same path
    // that _connect registers its handler under.
    auto *query = new XMLGB28181TypedCommandParser;
    query->registerParser(QStringLiteral("Catalog"), new CatalogQuery);
    m_commandParser->registerParser(QStringLiteral("Query"), query);

    // A function rather than an object is registered, so each call gives a new encoder.
    m_encoderFactory->registerEncoder(sip::media::MediaSender::MEDIA_VIDEO, "PS",
                                      [] { return new sip::media::H265PSEncoder; });
    connect(this, &GB28181Link::frame, m_mediaSendFactory, &GB28181LinkMediaSendFactory::onFrame);
}

GB28181Link::~GB28181Link()
{
    // Reset, not handed on: nothing is emitted from a link being destroyed.
    m_mediaFramer->blockSignals(true);
    m_codecDecoder->blockSignals(true);
    m_mediaFramer->flush();
    m_codecDecoder->flush();
    // The agent (a child) goes first: it holds the parser.
    delete m_agent.data();
    // setConnectedFlag returns the previous state, so a link that was already down announces
    // nothing here.
    if (setConnectedFlag(false)) {
        emit isConnectedChanged(false);
        emit transmissionChanged(false);
        emit disconnected();
    }
}

void GB28181Link::setTimings(const Timings &timings)
{
    // Read only when _connect sets up an agent, so a change takes effect with the next connection.
    m_timings = timings;
}

void GB28181Link::reservedHook() {}

void GB28181Link::reconnect() {}

void GB28181Link::_connect()
{
    if (!m_configuration || m_agent)
        return;
    // One snapshot serves the whole setup, so an edit made meanwhile cannot mix old and new
    // settings.
    const GB28181LinkConfiguration::Snapshot settings = m_configuration->snapshot();

    SIPConnection::Options options;
    options.setAddressFamily(2);
    options.setUsername(settings.username);
    options.setPassword(settings.password);
    options.setServerId(settings.serverID);
    options.setServer(settings.remoteHost.toLatin1(), settings.remotePort);
    options.setTransportProtocol(17);
    options.setUserAgent(QStringLiteral("VELK/KestrowTransmission"));
    options.setKeepaliveInterval(int(m_timings.keepaliveInterval.count()));
    options.setReconnectInterval(int(m_timings.reconnectInterval.count()));
    options.setLocalPort(0);
    options.setKeepaliveLossLimit(m_timings.keepaliveLossLimit);
    // No interface, or one without an IPv4 address: the SIP layer picks the
    // address toward the platform.
    const QHostAddress local = ipv4Of(settings.networkInterfaceName);
    if (!local.isNull())
        options.setLocalAddress(local.toString().toLatin1());

    auto *agent = new GB28181(this);
    // Remembered before connecting, as this pointer is what makes a second _connect return early.
    m_agent = agent;
    // Zero keeps the SIP layer's own timings. Otherwise t2 and t4 shrink or grow in proportion to
    // t1 but never fall below it: with a sipT1 of 50, a t2 of 4000 becomes 400, while one of 300
    // would become 30 and is raised to 50.
    if (m_timings.sipT1.count() > 0) {
        siplayer::Timings sip;
        sip.t1 = m_timings.sipT1;
        sip.t2 = std::max(sip.t2 * m_timings.sipT1.count() / 500, sip.t1);
        sip.t4 = std::max(sip.t4 * m_timings.sipT1.count() / 500, sip.t1);
        agent->setSipTimings(sip);
    }
    agent->setShutdownTimeout(int(m_timings.shutdownTimeout.count()));
    // Platforms address a call to the channel (the catalogue entry), other
    // requests to the device.
    agent->setOtherUsers({settings.channelID});
    agent->setMediaSenderFactory(m_mediaSendFactory);
    agent->setEncoderFactory(m_encoderFactory);
    agent->setCommandParser(m_commandParser.get());
    agent->addCommandHandler({QStringLiteral("Query"), QStringLiteral("Catalog")},
                             [this](GB28181 *a, siplayer::Event *event, Command *command) {
                                 // A command of another type casts to null and is not answered
                                 // here.
                                 if (auto *query = dynamic_cast<CatalogQuery *>(command))
                                     answerCatalog(a, event, query);
                             });
    // Connected before connectToServer, so that no early state or error is missed.
    connect(agent, &SIPConnection::connectionStateChanged, this,
            &GB28181Link::onGB28181ConnectionStateChanged);
    connect(agent, &SIPConnection::error, this, &GB28181Link::onGB28181ConnectionError);
    qCInfo(lcGB28181Link).noquote() << QStringLiteral("GB28181: registering %1 with %2:%3")
                                           .arg(QString::fromLatin1(settings.username), settings.remoteHost)
                                           .arg(settings.remotePort);
    agent->connectToServer(options);
}

void GB28181Link::_disconnect()
{
    // Flushed before the agent closes, so that what is still held can go out as frames while the
    // media senders exist.
    m_mediaFramer->flush();
    m_codecDecoder->flush();
    // The agent is only asked to close. It stays in m_agent until it reports DisconnectedState or
    // a fatal error, and until then _connect does nothing.
    if (m_agent)
        m_agent->close();
}

void GB28181Link::onMediaCodecDecode(QByteArray packet, MediaCodecDecoder::DecodeParams params)
{
    MediaFramer::FrameParams frameParams;
    frameParams.timestamp = params.timestamp;
    m_mediaFramer->write(packet, frameParams);
}

void GB28181Link::onMediaFrame(QByteArray data, MediaFramer::FrameParams params)
{
    sip::media::Encoder::EncodeOptions opts;
    opts.keyFrame = params.keyFrame != 0;
    opts.timestamp = params.timestamp;
    // There is one timestamp per frame, so presentation and decoding time are the same.
    opts.pts = opts.dts = params.timestamp;
    emit frame(sip::media::MediaSender::MEDIA_VIDEO, data, opts);
}

void GB28181Link::onMediaCodecError(CodecError::ErrorCode code)
{
    qCWarning(lcGB28181Link).noquote() << "GB28181 Link: media codec decode error, error ="
                                       << QMetaEnum::fromType<CodecError::ErrorCode>().valueToKey(code);
}

void GB28181Link::onRTPFrame(RTPFrame *frame)
{
    if (!frame)
        return;
    const QByteArray data = frame->data();
    // The type of the first NAL unit behind its start code: 19 is a key frame.
    int type = -1;
    // The length is given because the zero bytes would otherwise end the text. A four-byte start
    // code is found too, one byte further on. The type sits in bits 1 to 6 of the next byte: 0x26
    // gives 19, a key frame, and 0x02 gives 1, which is not. Without a start code or a byte behind
    // it the type stays -1.
    const int start = data.indexOf(QByteArray::fromRawData("\x00\x00\x01", 3));
    if (start >= 0 && start + 3 < data.size())
        type = (uchar(data.at(start + 3)) >> 1) & 0x3F;
    sip::media::Encoder::EncodeOptions opts;
    opts.keyFrame = type == 19;
    opts.timestamp = frame->timestamp;
    opts.pts = opts.dts = frame->timestamp;
    emit this->frame(sip::media::MediaSender::MEDIA_VIDEO, data, opts);
}

void GB28181Link::dropAgent(GB28181 *agent)
{
    // Disconnected first, so nothing the agent still emits before its deletion reaches the link.
    disconnect(agent, &SIPConnection::connectionStateChanged, this,
               &GB28181Link::onGB28181ConnectionStateChanged);
    disconnect(agent, &SIPConnection::error, this, &GB28181Link::onGB28181ConnectionError);
    // Deleted later, because this runs inside a slot called by the agent's own signal.
    agent->deleteLater();
    // Clearing the pointer is what allows _connect to create a new agent.
    if (agent == m_agent)
        m_agent = nullptr;
}

void GB28181Link::onGB28181ConnectionStateChanged(int status)
{
    auto *agent = qobject_cast<GB28181 *>(sender());
    if (!agent)
        return;
    switch (status) {
    case SIPConnection::UnregisteredState:
    case SIPConnection::ReconnectingState:
        // Losing the registration only stops transmission; the link still counts as connected
        // while the agent tries again.
        emit transmissionChanged(false);
        break;
    case SIPConnection::RegisteredState:
        // The connected signals go out on the first registration only. After a reconnect the flag
        // is still set, and just the transmission signal follows.
        if (!setConnectedFlag(true)) {
            emit isConnectedChanged(true);
            emit connected();
        }
        emit transmissionChanged(true);
        break;
    case SIPConnection::DisconnectedState: {
        // Dropped before the signals, so a slot that connects again on disconnected() finds no
        // agent in the way.
        dropAgent(agent);
        const bool was = setConnectedFlag(false);
        emit transmissionChanged(false);
        // An agent that never registered gives no isConnectedChanged, but disconnected() is still
        // emitted so that the attempt has an end.
        if (was)
            emit isConnectedChanged(false);
        emit disconnected();
        break;
    }
    default:
        break;
    }
}

void GB28181Link::onGB28181ConnectionError(int error)
{
    auto *agent = qobject_cast<GB28181 *>(sender());
    // Only a failure to reach or to register with the server ends the link here; other errors
    // leave the agent running.
    if (!agent || (error != SIPConnection::ConnectServerFailureError &&
                   error != SIPConnection::RegisterServerFailureError))
        return;
    const bool was = setConnectedFlag(false);
    // Also cuts the state signal, so a later DisconnectedState from this agent cannot announce the
    // end a second time.
    dropAgent(agent);
    if (was)
        emit isConnectedChanged(false);
    emit errorOccurred(QAbstractSocket::SocketTimeoutError,
                       SIPConnection::errorString(SIPConnection::ConnectionError(error)));
    emit disconnected();
}

void GB28181Link::_writeBytes(QByteArray data)
{
    TransmissibleAVFrame header;
    // A packet without a readable frame header is dropped.
    if (!TransmissibleAVFrame::fromPacket(data, &header))
        return;
    // PES timestamps follow the frames: the header's 90 kHz timestamp,
    // carried on past its 32-bit wrap (MPEG's own clock wraps at 2^33).
    const quint32 ts = header.timestamp();
    // Only a step back of more than half the range counts as a wrap. From 4294967000 to 704 the
    // base grows by 4294967296 and pts becomes 4294968000, 1000 further on. From 9000 to 6000 it
    // is just an earlier frame, and the base stays.
    if (m_haveTimestamp && ts < m_lastTimestamp && m_lastTimestamp - ts > 0x80000000u)
        m_timestampBase += qint64(1) << 32;
    m_haveTimestamp = true;
    m_lastTimestamp = ts;
    // After two wraps the base is 2^33, which the mask turns back into 0.
    const qint64 pts = (m_timestampBase + ts) & ((qint64(1) << 33) - 1);

    sip::media::Encoder::EncodeOptions options;
    options.pts = pts;
    options.dts = pts;
    options.timestamp = ts;
    options.keyFrame = header.isKeyFrame();
    options.withAccessUnitDelimiter = false;
    options.setReserved(1);
    // The payload is copied, so the frame does not depend on the packet's buffer in a queued call.
    emit frame(sip::media::MediaSender::MEDIA_VIDEO, QByteArray(header.payload(), header.payloadSize()),
               options);
}

void GB28181Link::answerCatalog(GB28181 *agent, siplayer::Event *event, CatalogQuery *query)
{
    // The query gets two separate messages: first this plain 200, then the catalogue as a request
    // of its own. If the 200 cannot be sent, the catalogue is not sent either.
    SIPMessageAnswer ok;
    ok.setTransaction(event->tid);
    ok.statusCode = 200;
    if (agent->answerMessage(ok) != 0)
        return;

    const GB28181LinkConfiguration::Snapshot settings =
        m_configuration ? m_configuration->snapshot() : GB28181LinkConfiguration::Snapshot();
    CatalogItem item;
    item.setDeviceID(QString::fromLatin1(settings.channelID));
    item.setName(settings.deviceName);
    item.setManufacturer(QStringLiteral("VELK"));
    item.setStatus(settings.online);
    item.setCivilCode(query->deviceID());
    item.setPtzType(2);
    item.setParental(false);
    item.setRegisterWay(true);
    item.setSecrecy(false);
    item.setLongitude(0);
    item.setLatitude(0);
    // Page size 2: the one entry goes in one message.
    CatalogResponse response(query->sn(), query->deviceID(), {item}, 2);

    SIPMessageRequest request{kCatalogMethod, {}, {}};
    // If the response cannot be written into the request, nothing more is sent.
    if (!writeCommandToRequest(request, &response))
        return;
    // Nobody waits for its answer; the route goes once it has one.
    auto *route = SIPRouteFunc::create([](SIPRoute *, const SIPMessage &) {}, this);
    route->setOptions(SIOptionHandleRoute::DeleteAfterFinal);
    agent->request(request, route);
}
