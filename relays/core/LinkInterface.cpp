/*
 * Turns requests to a link into signals that its own slots handle in the link's thread. The
 * constructor makes these connections, so requestConnect(), requestDisconnect() and the write
 * functions only emit and can return before the work is done. createConnectedLink() finds the link
 * class through the type table and gives null when the type has none.
 */
#include "LinkInterface.h"

#include "LinkTypes.h"
#include "RelaysLogging.h"

namespace {

// fetch_add returns the value before the increment, so the first link gets 1 and the next 2, even
// when links are made in several threads at once.
std::atomic<quint64> nextSerial{1};

} // namespace

LinkInterface::LinkInterface(SharedLinkConfigurationPointer configuration)
    : m_configuration(std::move(configuration)), m_serial(nextSerial.fetch_add(1))
{
    qRegisterMetaType<QAbstractSocket::SocketError>();
    qRegisterMetaType<LinkInterface *>();
    // Receiver and sender are the link itself: these run in the link's
    // thread, directly when emitted there and queued from other threads, in
    // the order emitted.
    connect(this, &LinkInterface::_invokeWriteBytes, this, &LinkInterface::_writeBytes);
    connect(this, &LinkInterface::__connect, this, &LinkInterface::_connect);
    connect(this, &LinkInterface::__disconnect, this, &LinkInterface::_disconnect);
}

LinkInterface::~LinkInterface() = default;

LinkInterface *LinkInterface::createConnectedLink(SharedLinkConfigurationPointer configuration)
{
    if (!configuration) {
        qCWarning(lcRelaysLink) << "LinkInterface: createConnectedLink called with nullptr config";
        return nullptr;
    }
    const LinkTypeFactories f = LinkTypes::factories(configuration->type());
    if (!f.createLink) {
        qCWarning(lcRelaysLink) << "No link class for link type" << configuration->type();
        return nullptr;
    }
    return f.createLink(configuration);
}

bool LinkInterface::requestConnect()
{
    if (!m_configuration) {
        return false;
    }
    // The true returned after this says that the request was emitted, not that the link is
    // connected.
    emit __connect();
    return true;
}

bool LinkInterface::requestDisconnect()
{
    if (!m_configuration) {
        return false;
    }
    emit __disconnect();
    return true;
}

bool LinkInterface::setDirectReceiver(DirectReceiver, ReceiverGone)
{
    return false;
}

void LinkInterface::reservedHook() {}

void LinkInterface::reconnect() {}

bool LinkInterface::isConnected() const
{
    return m_connected.load();
}

void LinkInterface::writeByteArray(QByteArray bytesArray)
{
    emit _invokeWriteBytes(bytesArray);
}

void LinkInterface::writeBytes(const char *bytes, int length)
{
    // QByteArray(bytes, -1) would read up to a NUL byte.
    if (!bytes || length < 0) {
        return;
    }
    // This constructor copies the bytes, so the caller may reuse its buffer at once even if the
    // slot runs later. A length of 0 is passed on as an empty array.
    emit _invokeWriteBytes(QByteArray(bytes, length));
}
