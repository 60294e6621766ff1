// Fuzz target of the SIP connection's state machine: a connection that
// registers with digest authentication at a platform on loopback, then gets
// a run of answers and requests from the platform (or from a stranger),
// while it sends requests through routes, closes, times out and connects
// again, as its user and its timers make it.
//
// Input: records of
//   +----+------------------+-----------+
//   | op | length (2 bytes, | datagram  |
//   |    |  big-endian)     |           |
//   +----+------------------+-----------+
//   op % 8: 0 the datagram comes from the platform
//           1 the datagram comes from a stranger
//           2 close()
//           3 time passes: the pending timers (reconnect, shutdown) fire
//           4 a MESSAGE through a route (request)
//           5 a MESSAGE sent at once (sendRequest)
//           6 connectToServer again
//           7 the datagram comes from the platform, then the events are
//             handled only after the next record
//   op bit 3: new calls are answered 486 (else 200), bit 4: messages 404
//   (else 200), bit 5: answers go through routes (else at once)
// In a datagram, "@RB@" and "@RC@" stand for the branch and Call-ID of the
// connection's last REGISTER, "@MB@" and "@MC@" for those of its last
// MESSAGE, "@CS@" for the CSeq number of its last REGISTER, and "@TT@" for
// the To tag of the last answer it sent, so that answers and requests of a
// dialog can reach the state they belong to.
//
// Checked: the state is always one of the machine's; a route hears at most
// one final message; a connection that says it is disconnected or
// unconnected has let its context go.
#include "SipLayer.h"
#include "sipconnection.h"

#include <QCoreApplication>
#include <QHash>

#include <osipparser2/osip_parser.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Seen
{
    std::string registerBranch, registerCallId, registerCSeq, messageBranch, messageCallId, toTag;

    void observe(const std::string &datagram)
    {
        siplayer::MessagePtr m = siplayer::parseMessage(datagram.data(), datagram.size());
        if (!m) {
            return;
        }
        if (MSG_IS_RESPONSE(m.get())) {
            osip_generic_param_t *tag = nullptr;
            if (m->to &&
                osip_generic_param_get_byname(&m->to->gen_params, const_cast<char *>("tag"), &tag) == 0 &&
                tag && tag->gvalue) {
                toTag = tag->gvalue;
            }
            return;
        }
        auto *via = static_cast<osip_via_t *>(osip_list_get(&m->vias, 0));
        osip_generic_param_t *branch = nullptr;
        if (!via || osip_via_param_get_byname(via, const_cast<char *>("branch"), &branch) != 0 || !branch ||
            !branch->gvalue) {
            return;
        }
        if (MSG_IS_REGISTER(m.get())) {
            registerBranch = branch->gvalue;
            registerCallId = siplayer::callIdOf(m.get());
            registerCSeq = m->cseq && m->cseq->number ? m->cseq->number : "";
        } else if (MSG_IS_MESSAGE(m.get())) {
            messageBranch = branch->gvalue;
            messageCallId = siplayer::callIdOf(m.get());
        }
    }

    std::string substitute(std::string s) const
    {
        const std::pair<const char *, const std::string *> marks[] = {
            {"@RB@", &registerBranch}, {"@RC@", &registerCallId}, {"@CS@", &registerCSeq},
            {"@MB@", &messageBranch},  {"@MC@", &messageCallId},  {"@TT@", &toTag},
        };
        for (const auto &mark : marks) {
            for (size_t at = s.find(mark.first); at != std::string::npos; at = s.find(mark.first, at)) {
                s.replace(at, 4, *mark.second);
                at += mark.second->size();
            }
        }
        return s;
    }
};

// The platform's socket: what the connection sends arrives here.
class Platform
{
public:
    Platform()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            std::abort();
        }
        m_port = ntohs(a.sin_port);
    }
    ~Platform() { ::close(m_fd); }

    int port() const { return m_port; }
    void drain(Seen &seen)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0) {
                return;
            }
            seen.observe(std::string(buffer, size_t(n)));
        }
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

class FuzzConnection : public SIPConnection
{
public:
    using SIPConnection::context;
    using SIPConnection::SIPConnection;

    uint8_t flags = 0;
    // Outlive the connection: its router keeps them until it goes.
    std::vector<std::unique_ptr<SIPRoute>> *routes = nullptr;

    SIPRoute *newRoute()
    {
        auto finals = std::make_shared<int>(0);
        routes->emplace_back(new SIPRouteFunc([finals](SIPRoute *, const SIPMessage &message) {
            if ((message.flags & SIPMessage::Final) && ++*finals > 1) {
                std::abort(); // a route settled twice
            }
        }));
        return routes->back().get();
    }

protected:
    void onMessage(Event *event) override
    {
        SIPMessageAnswer answer;
        answer.setTransaction(event->tid);
        answer.statusCode = (flags & 0x10) ? 404 : 200;
        if (flags & 0x20) {
            answerMessage(answer, newRoute());
        } else {
            answerMessage(answer);
        }
    }
    void onCallEvent(Event *event, const CallEventType &type) override
    {
        if (type != CallInviteType) {
            return;
        }
        SIPCallAnswer answer;
        answer.setTransaction(event->tid);
        answer.statusCode = (flags & 0x08) ? 486 : 200;
        if (answer.statusCode == 200) {
            answer.body = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
            answer.contentType = QStringLiteral("application/sdp");
        }
        if (flags & 0x20) {
            answerCall(answer, newRoute());
        } else {
            answerCall(answer);
        }
    }
};

void handleEvents(FuzzConnection &connection)
{
    for (SIPConnectionContext *context : connection.findChildren<SIPConnectionContext *>()) {
        context->onDataInbound();
    }
}

void check(FuzzConnection &connection)
{
    const int state = connection.connectionState();
    if (state < SIPConnection::UnconnectedState || state > SIPConnection::DisconnectedState) {
        std::abort();
    }
    if ((state == SIPConnection::UnconnectedState || state == SIPConnection::DisconnectedState) &&
        connection.context()) {
        std::abort(); // the context (its thread and socket) stays behind
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int strangerPort = 7;
    Platform platform;
    Seen seen;
    std::vector<std::unique_ptr<SIPRoute>> routes;
    {
        FuzzConnection connection;
        connection.routes = &routes;
        // No retransmission within a run; the connection's own timers fire
        // when the input lets time pass.
        siplayer::Timings timings;
        timings.t1 = std::chrono::milliseconds(60000);
        timings.t2 = std::chrono::milliseconds(60000);
        timings.t4 = std::chrono::milliseconds(60000);
        connection.setSipTimings(timings);
        connection.setShutdownTimeout(0);

        SIPConnection::Options options;
        options.setAddressFamily(2);
        options.setLocalAddress("127.0.0.1");
        options.setUsername("34020000001320000001");
        options.setPassword("12345678");
        options.setServerId("34020000002000000001");
        options.setServer("127.0.0.1", platform.port());
        options.setTransportProtocol(17);
        options.setReconnectInterval(0);
        connection.connectToServer(options);
        platform.drain(seen);
        check(connection);

        bool deferEvents = false;
        size_t at = 0;
        while (at + 3 <= size) {
            const uint8_t op = data[at];
            const size_t length = std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
            const std::string datagram =
                seen.substitute(std::string(reinterpret_cast<const char *>(data + at + 3), length));
            at += 3 + length;
            connection.flags = op;
            switch (op % 8) {
            case 0:
            case 1:
            case 7:
                if (siplayer::Context *context = connection.context()) {
                    context->handleDatagram(datagram.data(), datagram.size(), "127.0.0.1",
                                            op % 8 == 1 ? strangerPort : platform.port());
                }
                break;
            case 2:
                connection.close();
                break;
            case 3:
                QCoreApplication::processEvents();
                break;
            case 4: {
                SIPMessageRequest request;
                request.method = "MESSAGE";
                request.body = QByteArray::fromStdString(datagram);
                request.contentType = QStringLiteral("Application/MANSCDP+xml");
                connection.request(request, connection.newRoute());
                break;
            }
            case 5: {
                SIPMessageRequest request;
                request.method = "MESSAGE";
                request.body = QByteArray::fromStdString(datagram);
                request.contentType = QStringLiteral("Application/MANSCDP+xml");
                connection.sendRequest(request);
                break;
            }
            case 6:
                connection.connectToServer(options);
                break;
            }
            if (!deferEvents) {
                handleEvents(connection);
            }
            deferEvents = op % 8 == 7;
            platform.drain(seen);
            check(connection);
        }
        handleEvents(connection);
        connection.close();
        handleEvents(connection);
        check(connection);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
