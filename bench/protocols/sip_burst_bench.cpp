// What a burst of requests from the platform's own address costs the
// GB28181 device agent and the platform's next request. The platform is a
// plain UDP socket of this process that speaks SIP as text: it takes the
// agent's registration and keep-alives, then sends 20,000 distinct OPTIONS
// as fast as it can (reading the answers as they come), then a catalogue
// query as a platform sends it: retransmitted at T1 = 500 ms doubling up to
// 4 s, and, when refused with 503, asked again as a new query 1 s later.
//
// Figures:
//   answered_200, answered_503  answers the burst got; the rest the agent's
//                               socket dropped before reading them
//   catalog_ms                  from the first query to its 200 (60,000: none)
//   catalog_503                 queries refused 503 before that
//   rss_growth_mb               resident memory after the burst (and its
//                               answers) less before it
//
// Both runs (before and after a change) do the same work: the same burst,
// the same query, the same agent with the link's catalogue handler reduced
// to its 200.
#include "SipLayer.h"
#include "gb28181.h"
#include "loopback.h"
#include "manscdpcommands.h"
#include "manscdpparser.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBurst = 20000;
constexpr int kGiveUpMs = 60000;
const std::string kDevice = "34020000001320000001";
const std::string kServer = "34020000002000000001";

double residentMb()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    return double(status.readAll().split(' ').value(1).toLongLong()) * double(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

int64_t msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The value of header `name` in a SIP text ("" when absent).
std::string headerLine(const std::string &text, const std::string &name)
{
    const size_t at = text.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return {};
    const size_t end = text.find("\r\n", at + 2);
    return text.substr(at + 2, end - at - 2);
}

// The platform: one UDP socket on loopback.
class Platform
{
public:
    Platform() { m_fd = benchsupport::bindLoopbackUdp(&port); }
    ~Platform()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    void sendTo(const std::string &text, int toPort)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(toPort));
        while (::sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 &&
               (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }

    // One datagram within `ms`, with its source port; false on none. The
    // agent's own requests are answered 200 on the way.
    bool receive(int ms, std::string *text, int *fromPort)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char buf[65536];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n <= 0)
            return false;
        text->assign(buf, size_t(n));
        *fromPort = ntohs(from.sin_port);
        if (text->compare(0, 4, "SIP/") != 0)
            answerAgent(*text, *fromPort);
        return true;
    }

    int port = 0;
    int devicePort = 0;
    std::atomic<bool> registered{false};

private:
    // REGISTER and keep-alives: 200, as a registrar that asks for no credentials.
    void answerAgent(const std::string &request, int fromPort)
    {
        std::string answer = "SIP/2.0 200 OK\r\n";
        for (const char *name : {"Via", "From", "To", "Call-ID", "CSeq"}) {
            std::string line = headerLine(request, name);
            if (std::string(name) == "To")
                line += ";tag=platform";
            answer += line + "\r\n";
        }
        if (request.compare(0, 8, "REGISTER") == 0) {
            answer += headerLine(request, "Contact") + ";expires=3600\r\nExpires: 3600\r\n";
            devicePort = fromPort;
            registered = true;
        }
        sendTo(answer + "Content-Length: 0\r\n\r\n", fromPort);
    }

    int m_fd = -1;
};

std::string request(const char *method, const std::string &branch, const std::string &callId,
                    int platformPort, int devicePort, const std::string &body = {})
{
    std::string t =
        std::string(method) + " sip:" + kDevice + "@127.0.0.1:" + std::to_string(devicePort) + " SIP/2.0\r\n";
    t += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(platformPort) + ";rport;branch=z9hG4bK" + branch +
         "\r\n";
    t += "From: <sip:" + kServer + "@3402000000>;tag=platform\r\n";
    t += "To: <sip:" + kDevice + "@3402000000>\r\n";
    t += "Call-ID: " + callId + "\r\n";
    t += "CSeq: 1 " + std::string(method) + "\r\n";
    t += "Max-Forwards: 70\r\n";
    if (!body.empty())
        t += "Content-Type: Application/MANSCDP+xml\r\n";
    t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return t;
}

struct Figures
{
    std::map<int, int> burst; // status -> answers
    int64_t catalogMs = kGiveUpMs;
    int catalog503 = 0;
    double rssGrowth = 0;
};

int statusOf(const std::string &text)
{
    return text.compare(0, 8, "SIP/2.0 ") == 0 ? std::atoi(text.c_str() + 8) : 0;
}

// The platform's side, in a thread of its own while the agent runs on the
// main thread's event loop.
void runPlatform(Platform &platform, Figures *f)
{
    std::string text;
    int from = 0;
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!platform.registered && Clock::now() < until)
        platform.receive(100, &text, &from);
    if (!platform.registered)
        return;
    const int device = platform.devicePort;
    // The first keep-alive, and whatever follows at once.
    while (platform.receive(300, &text, &from)) {
    }

    const double rss0 = residentMb();
    for (int i = 0; i < kBurst; ++i) {
        platform.sendTo(request("OPTIONS", "burst" + std::to_string(i), "burst-" + std::to_string(i),
                                platform.port, device),
                        device);
        while (platform.receive(0, &text, &from))
            ++f->burst[statusOf(text)];
    }
    while (platform.receive(500, &text, &from))
        ++f->burst[statusOf(text)];
    f->rssGrowth = residentMb() - rss0;

    const std::string body =
        "<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>Catalog</CmdType>\r\n<SN>1</SN>\r\n"
        "<DeviceID>" +
        kDevice + "</DeviceID>\r\n</Query>\r\n";
    const auto start = Clock::now();
    for (int query = 0; msSince(start) < kGiveUpMs; ++query) {
        const std::string q = "catalog-" + std::to_string(query);
        const std::string text0 = request("MESSAGE", q, q, platform.port, device, body);
        int interval = 500;
        auto nextSend = Clock::now();
        int status = 0;
        while (status < 200 && msSince(start) < kGiveUpMs) {
            if (Clock::now() >= nextSend) {
                platform.sendTo(text0, device);
                nextSend = Clock::now() + std::chrono::milliseconds(interval);
                interval = std::min(interval * 2, 4000);
            }
            if (platform.receive(20, &text, &from) && headerLine(text, "Call-ID") == "Call-ID: " + q)
                status = statusOf(text);
        }
        if (status == 200) {
            f->catalogMs = msSince(start);
            return;
        }
        if (status == 503) {
            ++f->catalog503;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
}

void BM_PlatformBurstThenCatalogue(benchmark::State &state)
{
    for (auto _ : state) {
        Platform platform;
        if (!platform.ok()) {
            state.SkipWithError("no UDP socket on loopback");
            return;
        }
        XMLGB28181CommandParser parser;
        auto *query = new XMLGB28181TypedCommandParser;
        query->registerParser(QStringLiteral("Catalog"), new CatalogQuery);
        parser.registerParser(QStringLiteral("Query"), query);
        GB28181 agent;
        agent.setCommandParser(&parser);
        agent.addCommandHandler({QStringLiteral("Query"), QStringLiteral("Catalog")},
                                [](GB28181 *a, siplayer::Event *event, Command *) {
                                    SIPMessageAnswer answer;
                                    answer.setTransaction(event->tid);
                                    answer.statusCode = 200;
                                    a->answerMessage(answer);
                                });
        SIPConnection::Options o;
        o.setAddressFamily(2);
        o.setLocalAddress("127.0.0.1");
        o.setUsername(QByteArray::fromStdString(kDevice));
        o.setServerId(QByteArray::fromStdString(kServer));
        o.setServer("127.0.0.1", platform.port);
        o.setTransportProtocol(17);
        o.setKeepaliveInterval(600000);
        o.setLocalPort(0);
        agent.connectToServer(o);

        Figures f;
        std::atomic<bool> done{false};
        std::thread side([&] {
            runPlatform(platform, &f);
            done = true;
        });
        // The agent's events on this thread's loop until the platform is done.
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (done)
                loop.quit();
        });
        check.start(50);
        loop.exec();
        side.join();
        if (!platform.registered) {
            state.SkipWithError("the agent did not register");
            return;
        }
        state.counters["answered_200"] = f.burst[200];
        state.counters["answered_503"] = f.burst[503];
        state.counters["catalog_ms"] = double(f.catalogMs);
        state.counters["catalog_503"] = f.catalog503;
        state.counters["rss_growth_mb"] = f.rssGrowth;
    }
}
BENCHMARK(BM_PlatformBurstThenCatalogue)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
