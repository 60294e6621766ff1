// Fuzz target of the SIP layer's message handling: a run of datagrams from
// the platform or from a stranger, handled by a context that has a
// registration and a MESSAGE of its own in flight and answers what it is
// asked to answer.
//
// Input: records of
//   +-------+------------------+-----------+
//   | flags | length (2 bytes, | datagram  |
//   |       |  big-endian)     |           |
//   +-------+------------------+-----------+
//   flags bit 0: from a stranger (else from the platform)
//         bit 1: answer a new call 200 (else 486)
//         bit 2: end a call once its ACK came
//         bit 3: leave a new call unanswered
// In a datagram, "@RB@" and "@RC@" stand for the branch and Call-ID of the
// context's last REGISTER, "@MB@" and "@MC@" for those of its MESSAGE, and
// "@TT@" for the To tag of the last answer it sent, so that answers and
// requests of a dialog can reach the state they belong to.
#include "SipLayer.h"

#include <osipparser2/osip_parser.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

using namespace siplayer;

namespace {

struct Seen
{
    std::mutex mutex;
    std::string registerBranch, registerCallId, messageBranch, messageCallId, toTag;

    void observe(const std::string &datagram)
    {
        MessagePtr m = parseMessage(datagram.data(), datagram.size());
        if (!m)
            return;
        std::lock_guard<std::mutex> g(mutex);
        if (MSG_IS_RESPONSE(m.get())) {
            osip_generic_param_t *tag = nullptr;
            if (m->to && osip_to_get_tag(m->to, &tag) == 0 && tag && tag->gvalue)
                toTag = tag->gvalue;
            return;
        }
        auto *via = static_cast<osip_via_t *>(osip_list_get(&m->vias, 0));
        osip_generic_param_t *branch = nullptr;
        if (!via || osip_via_param_get_byname(via, const_cast<char *>("branch"), &branch) != 0 || !branch ||
            !branch->gvalue)
            return;
        if (MSG_IS_REGISTER(m.get())) {
            registerBranch = branch->gvalue;
            registerCallId = callIdOf(m.get());
        } else if (MSG_IS_MESSAGE(m.get())) {
            messageBranch = branch->gvalue;
            messageCallId = callIdOf(m.get());
        }
    }

    std::string substitute(std::string s)
    {
        std::lock_guard<std::mutex> g(mutex);
        const std::pair<const char *, const std::string *> marks[] = {
            {"@RB@", &registerBranch}, {"@RC@", &registerCallId}, {"@MB@", &messageBranch},
            {"@MC@", &messageCallId},  {"@TT@", &toTag},
        };
        for (const auto &mark : marks) {
            for (size_t at = s.find(mark.first); at != std::string::npos; at = s.find(mark.first, at))
                s.replace(at, 4, *mark.second);
        }
        return s;
    }
};

int boundUdp(int *port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

void answerEvents(Context &ctx, uint8_t flags)
{
    while (std::unique_ptr<Event> e = ctx.takeEvent()) {
        switch (e->type) {
        case EventType::MessageNew:
        case EventType::CallMessageNew:
            ctx.sendAnswer(e->tid, 200, nullptr);
            break;
        case EventType::CallInvite:
        case EventType::CallReinvite: {
            if (flags & 8)
                break;
            std::lock_guard<Context> g(ctx);
            MessagePtr answer;
            if (ctx.buildCallAnswer(e->tid, (flags & 2) ? 200 : 486, &answer) == 0) {
                osip_message_set_body(answer.get(), "v=0\r\n", 5);
                osip_message_set_content_type(answer.get(), "application/sdp");
                ctx.sendCallAnswer(e->tid, 0, std::move(answer));
            }
            break;
        }
        case EventType::CallAck:
            if (flags & 4)
                ctx.terminateCall(e->cid);
            break;
        default:
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Answers go to the (closed) platform port on loopback, and nowhere else.
    const int platformPort = 9;
    const int strangerPort = 7;
    Seen seen;
    Context ctx;
    int port = 0;
    const int fd = boundUdp(&port);
    if (fd < 0)
        return 0;
    ctx.setLocalAddress("127.0.0.1");
    ctx.setSendObserver([&seen](const std::string &datagram) { seen.observe(datagram); });
    if (ctx.adoptSocket(IPPROTO_UDP, fd, port) != 0) {
        ::close(fd);
        return 0;
    }
    ctx.acceptRequestsOnlyFrom("127.0.0.1", platformPort);
    ctx.addCredentials("34020000001320000001", "", "12345678", "", "");

    const std::string device = "<sip:34020000001320000001@127.0.0.1:" + std::to_string(port) + ">";
    const std::string server = "sip:34020000002000000001@127.0.0.1:" + std::to_string(platformPort);
    MessagePtr m;
    const int rid = ctx.buildInitialRegister(device, server, device, 3600, &m);
    if (rid > 0)
        ctx.sendRegister(rid, std::move(m));
    if (ctx.buildRequest("MESSAGE", "<" + server + ">", device, "", &m) == 0) {
        osip_message_set_body(m.get(), "<Notify/>", 9);
        osip_message_set_content_type(m.get(), "Application/MANSCDP+xml");
        ctx.sendRequest(std::move(m));
    }

    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        const size_t length = std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
        const std::string datagram =
            seen.substitute(std::string(reinterpret_cast<const char *>(data + at + 3), length));
        at += 3 + length;
        ctx.handleDatagram(datagram.data(), datagram.size(), "127.0.0.1",
                           (flags & 1) ? strangerPort : platformPort);
        answerEvents(ctx, flags);
    }
    return 0;
}
