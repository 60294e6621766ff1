/*
 * Builds the cloud library's message object for an incoming frame. Two constexpr tables, one for
 * TCP and one for UDP, pair message ids with functions that construct the matching class. Both
 * parsers are thin shells over parseWith(), which reads the id, bisects the table, constructs the
 * message and passes it on only if it reports itself valid. The tables are constant and parse()
 * keeps no state of its own, so the shared instances need no lock here.
 */
#include "ASMessageParser.h"

#include "VELKLinkAccountMessages.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkInboxMessages.h"
#include "VELKLinkKeyExchangeMessages.h"
#include "VELKLinkSessionMessages.h"
#include "VELKLinkTeamMessages.h"

#include <algorithm>
#include <iterator>

namespace {

using Factory = VELKLinkMessageBase *(*)(const QByteArray &frame);

struct Entry
{
    quint16 id;
    Factory make;
};

// Every instantiation has the same signature, so a table can hold constructors of different
// classes as plain function pointers.
template<typename Message> VELKLinkMessageBase *make(const QByteArray &frame)
{
    return new Message(frame, nullptr);
}

// clang-format off
#define TCP(id) Entry{0x##id, &make<VELKLinkTcpMessage0x##id>}
// The id is pasted into both the number and the class name, so a row cannot pair them wrongly:
// UDP(80C0) gives 0x80C0 and VELKLinkUdpMessage0x80C0.
#define UDP(id) Entry{0x##id, &make<VELKLinkUdpMessage0x##id>}
// clang-format on

// Ascending ids (checked below), searched by bisection.
constexpr Entry TcpTable[] = {
    TCP(8010), TCP(8011), TCP(8081), TCP(8082), TCP(8085), TCP(8086), TCP(8092), TCP(8099),
    TCP(809A), TCP(809B), TCP(80A2), TCP(80A4), TCP(80A5), TCP(80B0), TCP(80B1), TCP(80B2),
    TCP(80B3), TCP(80B4), TCP(80B6), TCP(80B7), TCP(80B8), TCP(80B9), TCP(80BB), TCP(80BC),
    TCP(80C1), TCP(80C2), TCP(80C6), TCP(80C7), TCP(80C8), TCP(80C9), TCP(80CA), TCP(80CB),
    TCP(80D0), TCP(80D1), TCP(80D2), TCP(80D3), TCP(80D4), TCP(80D5), TCP(80D6), TCP(80D7),
    TCP(80D8), TCP(80D9), TCP(80DA), TCP(80DC), TCP(80DD), TCP(80DE), TCP(80DF), TCP(80E0),
    TCP(80E1), TCP(80E3), TCP(80E4), TCP(80E5), TCP(80E6), TCP(81D0), TCP(81D1),
};

// Kept apart from the TCP table because ids such as 0x8010 occur in both with different classes.
constexpr Entry UdpTable[] = {
    UDP(8010), UDP(8011), UDP(8082), UDP(8092), UDP(80C0), UDP(80C1), UDP(80C2),
};

#undef TCP
#undef UDP

template<std::size_t N> constexpr bool ascending(const Entry (&table)[N])
{
    for (std::size_t i = 1; i < N; ++i) {
        // Equal neighbours fail too, so a duplicated id stops the build.
        if (table[i - 1].id >= table[i].id) {
            return false;
        }
    }
    return true;
}
static_assert(std::size(TcpTable) == 55 && ascending(TcpTable), "TCP reply table");
static_assert(std::size(UdpTable) == 7 && ascending(UdpTable), "UDP reply table");

// Frame bytes 4 and 5 hold the message id, big-endian.
constexpr int MinimumFrame = 6;

template<std::size_t N> std::unique_ptr<ASMessage> parseWith(const Entry (&table)[N], const QByteArray &frame)
{
    // The id ends at byte 5, so a shorter frame must be refused before it is read.
    if (frame.size() < MinimumFrame) {
        return nullptr;
    }
    const quint16 id = VELKLinkBytes::readU16(frame, 4);
    const Entry *end = table + N;
    const Entry *entry = std::lower_bound(table, end, id, [](const Entry &e, quint16 v) { return e.id < v; });
    // lower_bound() gives the first id not below the wanted one: 0x8083 lands on the TCP row
    // 0x8085 and is refused here. Ids above the last row give end, which must be tested before it
    // is dereferenced.
    if (entry == end || entry->id != id) {
        return nullptr;
    }
    // Owned at once, so that an invalid message is deleted on the early return.
    std::unique_ptr<VELKLinkMessageBase> message(entry->make(frame));
    if (!message->isValid()) {
        return nullptr;
    }
    return std::make_unique<ASMessage>(message.release());
}

template<std::size_t N> QList<quint16> idsOf(const Entry (&table)[N])
{
    QList<quint16> ids;
    for (const Entry &e : table) {
        ids.append(e.id);
    }
    return ids;
}

} // namespace

AS101MessageParser *AS101MessageParser::instance()
{
    static AS101MessageParser *const parser = new AS101MessageParser();
    return parser;
}

std::unique_ptr<ASMessage> AS101MessageParser::parse(const QByteArray &frame) const
{
    return parseWith(TcpTable, frame);
}

QList<quint16> AS101MessageParser::messageIds() const
{
    return idsOf(TcpTable);
}

AS102MessageParser *AS102MessageParser::instance()
{
    static AS102MessageParser *const parser = new AS102MessageParser();
    return parser;
}

std::unique_ptr<ASMessage> AS102MessageParser::parse(const QByteArray &frame) const
{
    return parseWith(UdpTable, frame);
}

QList<quint16> AS102MessageParser::messageIds() const
{
    return idsOf(UdpTable);
}
