#pragma once
// The descriptors this process holds, its soft open-file limit lowered for a
// test, and clients that make a server in this process run out of them.
#include <QDir>
#include <QString>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

inline int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size();
}

// The soft open-file limit of this process lowered for a test, and put back.
class OpenFileLimit
{
public:
    explicit OpenFileLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min(soft, m_saved.rlim_max);
        m_ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    OpenFileLimit(const OpenFileLimit &) = delete;
    OpenFileLimit &operator=(const OpenFileLimit &) = delete;
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

// The soft open-file limit raised to `needed` when it is lower, for a test
// of many clients in this process (put back as the result goes): an empty
// pointer when it was high enough already, nullopt when it cannot be
// raised so far.
inline std::optional<std::unique_ptr<OpenFileLimit>> openFilesAtLeast(rlim_t needed)
{
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    if (now.rlim_cur >= needed) {
        return std::unique_ptr<OpenFileLimit>();
    }
    auto raised = std::make_unique<OpenFileLimit>(needed);
    ::getrlimit(RLIMIT_NOFILE, &now);
    if (!raised->ok() || now.rlim_cur < needed) {
        return std::nullopt;
    }
    return raised;
}

// Why a run of the process out of descriptors cannot be tested in this
// build, or null. Under the sanitizers, UndefinedBehaviorSanitizer checks a
// member call's object through a pipe of its own: with no descriptor left it
// cannot, and reports sound objects as broken.
inline const char *descriptorShortageUntestable()
{
#if defined(__SANITIZE_ADDRESS__)
    return "the sanitizers' own checks need free descriptors";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return "the sanitizers' own checks need free descriptors";
#endif
#endif
    return nullptr;
}

// Clients that connect to 127.0.0.1:port once the process has only `spare`
// descriptors left, so that a server in it runs out while it takes them
// (their sockets are made before the limit is lowered). The limit stays
// lowered until restoreLimit(); the clients stay until closeClients() or
// the end.
class DescriptorShortage
{
public:
    DescriptorShortage(quint16 port, int clients, int spare)
    {
        for (int i = 0; i < clients; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0) {
                return;
            }
            m_clients.push_back(fd);
        }
        m_limit.emplace(rlim_t(openDescriptors() + spare));
        if (!m_limit->ok()) {
            return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int fd : m_clients) {
            ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
        }
        m_ok = true;
    }
    ~DescriptorShortage() { closeClients(); }
    DescriptorShortage(const DescriptorShortage &) = delete;
    DescriptorShortage &operator=(const DescriptorShortage &) = delete;

    // False when the sockets could not be made or the limit not lowered.
    bool ok() const { return m_ok; }
    void closeClients()
    {
        for (int fd : m_clients) {
            ::close(fd);
        }
        m_clients.clear();
    }
    void restoreLimit() { m_limit.reset(); }

private:
    std::vector<int> m_clients;
    std::optional<OpenFileLimit> m_limit;
    bool m_ok = false;
};
