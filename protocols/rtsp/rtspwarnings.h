#pragma once
// The warnings that the clients of one RTSP server can make it give at
// will (a crowd of connections with malformed requests, answers left
// unread, a full server), each summarised per episode over all the
// server's connections: the first logged with its client, the rest counted
// (see tcpio::WarningEpisode). The server and its connections share them;
// the server's alive check polls them.
#include "WarningEpisode.h"

#include <memory>

namespace zdrtsp {

struct ServerWarnings
{
    explicit ServerWarnings(const tcpio::WarningEpisode::Timing &timing);

    // Connections closed for bytes that are no request.
    tcpio::WarningEpisode malformed;
    // Clients whose answers wait unread: their requests wait too.
    tcpio::WarningEpisode answersUnread;
    // Connections closed because their answers stayed unread.
    tcpio::WarningEpisode closedUnread;
    // Clients that do not read what they play: RTP dropped.
    tcpio::WarningEpisode rtpDropped;
    // Requests answered with a refusal (information).
    tcpio::WarningEpisode refused;
    // Connections and sessions closed to make room for a newcomer.
    tcpio::WarningEpisode madeRoom;
    // Newcomers to a full server told 503, or closed unanswered.
    tcpio::WarningEpisode full;

    void poll();
};

// Tells `text` through the server's episode; a connection without a server
// logs it as it is.
void tell(const std::shared_ptr<ServerWarnings> &warnings, tcpio::WarningEpisode ServerWarnings::*episode,
          const QString &text);

} // namespace zdrtsp
