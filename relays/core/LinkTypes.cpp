/*
 * Keeps one process-wide array of factory sets, filled with the UDP entry on first use and
 * extended or overwritten by registerType(). Lookups copy an entry out under the read lock, and
 * createConfigurationFor() calls the copy after that lock is released, so a factory may use the
 * table itself.
 */
#include "LinkTypes.h"

#include "UdpLink.h"
#include "UdpLinkConfiguration.h"

#include <QReadWriteLock>

#include <array>

namespace {

struct Table
{
    QReadWriteLock lock;
    // Indexed by link type; TypeNone and TypeMax stay empty.
    std::array<LinkTypeFactories, LinkConfiguration::TypeMax> entries;

    Table()
    {
        entries[LinkConfiguration::TypeUDP] = {
            [](int) -> LinkConfiguration * { return new UdpLinkConfiguration; },
            [](const LinkConfiguration &other) -> LinkConfiguration * {
                // The cast checks the class: a configuration that is not a UDP one gives null
                // instead of a bad copy.
                auto *udp = qobject_cast<const UdpLinkConfiguration *>(&other);
                return udp ? new UdpLinkConfiguration(*udp) : nullptr;
            },
            [](const SharedLinkConfigurationPointer &c) -> LinkInterface * { return new UdpLink(c); },
        };
    }
};

Table &table()
{
    // Built on the first call, so a registration from another file's static initialiser also finds
    // the table ready.
    static Table t;
    return t;
}

bool inRange(int type)
{
    return type > LinkConfiguration::TypeNone && type < LinkConfiguration::TypeMax;
}

} // namespace

namespace LinkTypes {

void registerType(LinkConfiguration::LinkType type, const LinkTypeFactories &factories)
{
    if (!inRange(type)) {
        return;
    }
    Table &t = table();
    QWriteLocker locker(&t.lock);
    t.entries[size_t(type)] = factories;
}

LinkTypeFactories factories(int type)
{
    if (!inRange(type)) {
        return {};
    }
    Table &t = table();
    QReadLocker locker(&t.lock);
    return t.entries[size_t(type)];
}

bool isRegistered(int type)
{
    // Only createConfiguration is looked at: an entry holding just the other two functions counts
    // as unregistered.
    return bool(factories(type).createConfiguration);
}

LinkConfiguration *createConfigurationFor(int removerType, int linkType)
{
    const LinkTypeFactories f = factories(linkType);
    return f.createConfiguration ? f.createConfiguration(removerType) : nullptr;
}

} // namespace LinkTypes
