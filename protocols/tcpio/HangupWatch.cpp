#include "HangupWatch.h"

#include <QSocketNotifier>

#include <sys/epoll.h>
#include <unistd.h>

namespace tcpio {

namespace {

std::shared_ptr<const int> makeSet()
{
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    return std::shared_ptr<const int>(new int(fd), [](const int *set) {
        ::close(*set);
        delete set;
    });
}

} // namespace

void HangupWatch::Entry::release(qintptr descriptor)
{
    if (m_set && descriptor >= 0 && descriptor == m_descriptor) {
        ::epoll_ctl(*m_set, EPOLL_CTL_DEL, int(descriptor), nullptr);
    }
    m_set.reset();
    m_descriptor = -1;
}

HangupWatch::HangupWatch(QObject *parent) : QObject(parent), m_set(makeSet())
{
    if (m_set) {
        m_notifier = new QSocketNotifier(*m_set, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &HangupWatch::onReady);
    }
}

HangupWatch::~HangupWatch() = default;

bool HangupWatch::isValid() const
{
    return m_set != nullptr;
}

HangupWatch::Entry HangupWatch::add(qintptr descriptor, quint64 token, Ends ends)
{
    Entry entry;
    if (!m_set || descriptor < 0) {
        return entry;
    }
    // Hang-up and error are reported whatever the mask asks for, the end of
    // the peer's sending when asked, reading and writing not at all; once,
    // so that a socket left hung up until its owner comes to it does not
    // wake this thread again and again.
    epoll_event event{};
    event.events = EPOLLHUP | EPOLLERR | EPOLLONESHOT | (ends == HangUpOrEndOfSending ? EPOLLRDHUP : 0u);
    event.data.u64 = token;
    if (::epoll_ctl(*m_set, EPOLL_CTL_ADD, int(descriptor), &event) == 0) {
        entry.m_set = m_set;
        entry.m_descriptor = descriptor;
    }
    return entry;
}

void HangupWatch::check()
{
    if (m_set) {
        onReady();
    }
}

void HangupWatch::onReady()
{
    epoll_event events[64];
    int n;
    do {
        n = ::epoll_wait(*m_set, events, int(std::size(events)), 0);
        for (int i = 0; i < n; ++i) {
            emit hungUp(events[i].data.u64);
        }
    } while (n == int(std::size(events)));
}

} // namespace tcpio
