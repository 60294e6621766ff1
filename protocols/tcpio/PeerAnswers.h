#pragma once
// What a connected peer's system answers to what it is written: whether it
// still held the connection after a given moment.
//
// A peer's system may end a connection without this system taking in the
// end: a reset it refuses (one whose sequence number lies past the window
// it offered last, as after it dropped what the peer sent for want of
// memory and offered none) or one that is lost. Nothing local tells such a
// connection from a live one (it is established, its queues are as they
// were, a read finds nothing amiss) until this side sends the peer
// something: the peer's system, which no longer knows the connection,
// answers with a reset that this system takes (a hang-up, see
// HangupWatch), where a live peer's system acknowledges what it got. So
// what is written anyway (a stream) tells the two apart once the peer has
// answered it.
//
//   if (tcpio::msSinceSent(fd) < 500) {                       // a stream goes to it
//       const tcpio::WrittenMark mark = tcpio::markWritten(fd); // now
//       ... the stream goes on ...
//       tcpio::acknowledgedPast(fd, mark);                     // its system held it after the mark
//   }
#include <QtGlobal>

namespace tcpio {

// Where what had been written to the socket by the moment it was taken
// ends, in the peer's count of acknowledged bytes.
struct WrittenMark
{
    quint64 end = 0;
    bool valid = false; // false when the system did not say (not a TCP socket, or closed)
};

WrittenMark markWritten(qintptr descriptor);

// Whether the peer has acknowledged a byte written after the mark. False
// for an invalid mark, or when the system does not say.
bool acknowledgedPast(qintptr descriptor, const WrittenMark &mark);

// Milliseconds since the system last sent the peer data (at the system's
// clock tick, a few ms at most); -1 when it does not say.
qint64 msSinceSent(qintptr descriptor);

} // namespace tcpio
