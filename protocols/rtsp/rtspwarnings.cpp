/*
 * Gives each kind of warning its text, log category and level, and routes a report to its place.
 * The constructor builds the episodes with one shared timing, poll() drives them, and tell() feeds
 * a report to the chosen episode or, without shared warnings, straight to the log.
 */
#include "rtspwarnings.h"

#include <QLoggingCategory>

namespace zdrtsp {

Q_DECLARE_LOGGING_CATEGORY(lcServer)
Q_DECLARE_LOGGING_CATEGORY(lcConnection)

namespace {

// The sink keeps the category function rather than a result of it, so each line asks anew whether
// the category is enabled. noquote() keeps QDebug from wrapping the text in quotes and escaping
// it.
tcpio::WarningEpisode::Sink warning(const QLoggingCategory &(*category)())
{
    return [category](const QString &line) { qCWarning(category).noquote() << line; };
}

tcpio::WarningEpisode::Sink information(const QLoggingCategory &(*category)())
{
    return [category](const QString &line) { qCInfo(category).noquote() << line; };
}

} // namespace

ServerWarnings::ServerWarnings(const tcpio::WarningEpisode::Timing &timing)
    : malformed(QStringLiteral("RTSP connections closed for malformed requests"), warning(&lcConnection),
                timing),
      answersUnread(QStringLiteral("RTSP clients whose answers wait unread, their requests waiting"),
                    warning(&lcConnection), timing),
      closedUnread(QStringLiteral("RTSP connections closed with their answers unread"),
                   warning(&lcConnection), timing),
      rtpDropped(QStringLiteral("RTSP clients that do not read, RTP dropped"), warning(&lcConnection),
                 timing),
      refused(QStringLiteral("RTSP requests refused"), information(&lcConnection), timing),
      madeRoom(QStringLiteral("RTSP connections and sessions closed to make room"), warning(&lcServer),
               timing),
      full(QStringLiteral("RTSP clients turned away by a full server"), warning(&lcServer), timing)
{
}

void ServerWarnings::poll()
{
    // Pointers, because an initializer list of the episodes themselves would hold copies. An
    // episode added to the struct needs an entry here to be polled.
    for (tcpio::WarningEpisode *episode :
         {&malformed, &answersUnread, &closedUnread, &rtpDropped, &refused, &madeRoom, &full}) {
        episode->poll();
    }
}

void tell(const std::shared_ptr<ServerWarnings> &warnings, tcpio::WarningEpisode ServerWarnings::*episode,
          const QString &text)
{
    if (warnings) {
        ((*warnings).*episode).occurred(text);
    } else if (episode == &ServerWarnings::refused) {
        qCInfo(lcConnection).noquote() << text;
    } else {
        qCWarning(lcConnection).noquote() << text;
    }
}

} // namespace zdrtsp
