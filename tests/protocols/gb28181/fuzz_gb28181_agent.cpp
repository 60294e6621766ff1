// Fuzz target of the GB28181 device agent's handling of what a platform
// sends: a run of datagrams handed to a registered agent's SIP context, as
// if they came from the platform (or a stranger). The agent parses MANSCDP
// bodies with the GB28181 link's parser tree and answers catalogue queries,
// parses SDP offers, has media senders match them and answer, starts them
// on ACK and drops them on BYE, CANCEL and release. (The SIP layer's own
// parsing and transactions have their own target, fuzz_siplayer.)
//
// Input: records of
//   +-------+------------------+-----------+
//   | flags | length (2 bytes, | datagram  |
//   |       |  big-endian)     |           |
//   +-------+------------------+-----------+
//   flags bit 0: from a stranger (else from the platform)
//         bit 1: give every started sender a frame after the datagram
// In a datagram, "@TT@" stands for the To tag of the last answer the agent
// sent, so that ACK, BYE and CANCEL reach the call they belong to.
#include "SipLayer.h"
#include "gb28181.h"
#include "manscdpcommands.h"
#include "manscdpparser.h"
#include "mediasender.h"

#include <QCoreApplication>

#include <osipparser2/osip_parser.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// The platform's address: the discard port on loopback, so that what the
// agent sends goes nowhere.
constexpr int kPlatformPort = 9;
constexpr int kStrangerPort = 7;

class FuzzAgent : public GB28181
{
public:
    using GB28181::context;
};

class SenderFactory : public sip::media::MediaSenderFactory
{
public:
    sip::media::MediaSender *create(const MediaSenderType &type, const QByteArray &,
                                    SessionDescription *remote, sip::media::RTPEncoderFactory *encoderFactory,
                                    QObject *parent) override
    {
        return createStandard(type, remote, encoderFactory, parent);
    }
};

struct ToTag
{
    std::mutex mutex;
    std::string tag;

    void observe(const std::string &datagram)
    {
        siplayer::MessagePtr m = siplayer::parseMessage(datagram.data(), datagram.size());
        if (!m || !MSG_IS_RESPONSE(m.get()))
            return;
        osip_generic_param_t *tag = nullptr;
        if (m->to && osip_to_get_tag(m->to, &tag) == 0 && tag && tag->gvalue) {
            std::lock_guard<std::mutex> g(mutex);
            this->tag = tag->gvalue;
        }
    }
    std::string substitute(std::string s)
    {
        std::lock_guard<std::mutex> g(mutex);
        for (size_t at = s.find("@TT@"); at != std::string::npos; at = s.find("@TT@", at))
            s.replace(at, 4, tag);
        return s;
    }
};

// A frame for started senders: an access unit delimiter and a tiny slice.
const QByteArray kFrame = QByteArray::fromHex("0000000146010000000126010af0");

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_gb28181_agent";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // KESTROW_FUZZ_VERBOSE=1 shows what the agent logs (to check the seeds).
    if (qEnvironmentVariableIsEmpty("KESTROW_FUZZ_VERBOSE"))
        qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    XMLGB28181CommandParser parser;
    auto *query = new XMLGB28181TypedCommandParser;
    query->registerParser(QStringLiteral("Catalog"), new CatalogQuery);
    parser.registerParser(QStringLiteral("Query"), query);
    sip::media::RTPEncoderFactory encoders;
    encoders.registerEncoder(sip::media::MediaSender::MEDIA_VIDEO, "PS",
                             [] { return new sip::media::H265PSEncoder; });
    SenderFactory senders;
    ToTag toTag;
    {
        FuzzAgent agent;
        agent.setCommandParser(&parser);
        agent.setEncoderFactory(&encoders);
        agent.setMediaSenderFactory(&senders);
        agent.addCommandHandler({QStringLiteral("Query"), QStringLiteral("Catalog")},
                                [](GB28181 *a, siplayer::Event *event, Command *command) {
                                    SIPMessageAnswer ok;
                                    ok.setTransaction(event->tid);
                                    ok.statusCode = 200;
                                    a->answerMessage(ok);
                                    CatalogResponse response(command->sn(), command->deviceID(),
                                                             {CatalogItem()}, 2);
                                    SIPMessageRequest request{"MESSAGE", {}, {}};
                                    writeCommandToRequest(request, &response);
                                    a->sendRequest(request);
                                });
        SIPConnection::Options options;
        options.setAddressFamily(2);
        options.setLocalAddress("127.0.0.1");
        options.setUsername("34020000001320000001");
        options.setPassword("12345678");
        options.setServerId("34020000002000000001");
        options.setServer("127.0.0.1", kPlatformPort);
        options.setTransportProtocol(17);
        options.setKeepaliveLossLimit(0);
        agent.connectToServer(options);
        siplayer::Context *context = agent.context();
        auto *events = agent.findChild<SIPConnectionContext *>();
        if (!context || !events)
            return 0;
        context->setSendObserver([&toTag](const std::string &datagram) { toTag.observe(datagram); });
        // Taken as registered: the platform's answers are not what is fuzzed here.
        agent.setConnectionState(SIPConnection::RegisteredState);

        size_t at = 0;
        while (at + 3 <= size) {
            const uint8_t flags = data[at];
            const size_t length = std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
            const std::string datagram =
                toTag.substitute(std::string(reinterpret_cast<const char *>(data + at + 3), length));
            at += 3 + length;
            context->handleDatagram(datagram.data(), datagram.size(), "127.0.0.1",
                                    (flags & 1) ? kStrangerPort : kPlatformPort);
            events->onDataInbound();
            if (flags & 2) {
                sip::media::Encoder::EncodeOptions opts;
                opts.keyFrame = true;
                for (sip::media::MediaSender *sender : agent.mediaSenders())
                    sender->send(sip::media::MediaSender::MEDIA_VIDEO, kFrame, opts);
            }
        }
    }
    // Senders and routes go later; let them go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
