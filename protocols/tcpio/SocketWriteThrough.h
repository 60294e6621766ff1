#pragma once
// A batch of bytes for a connected QTcpSocket, handed to the system in one
// non-blocking send() while the socket has nothing of its own waiting.
//
// QTcpSocket::write() copies every write into a ring buffer allocated for
// it and freed once sent; a server that writes each frame to dozens of
// clients makes the allocator give those pages back and fault them in again
// for every frame and client. Written through, the bytes go from the
// caller's buffer to the system; only what the system does not take at once
// waits in the socket, in order, and so does everything written after it
// until that is out (the socket sends it when the system can take more).
//
//     const qint64 sent = tcpio::writeThrough(socket, batch.constData(), batch.size());
//     // sent bytes are on their way: the socket's bytesWritten() does not count them
#include <QByteArray>
#include <QtGlobal>

class QTcpSocket;

namespace tcpio {

// Writes size bytes to the socket, in order after everything written
// before. Returns the bytes the system took at once (0 when the socket had
// bytes waiting, is not connected, or the system took none); the rest went
// through QTcpSocket::write(). Call it in the socket's thread.
qint64 writeThrough(QTcpSocket *socket, const char *data, qint64 size);

// The same for count pieces written one after the other: the system gets
// them in one call (no copy into one buffer first), the socket what it
// does not take.
qint64 writeThrough(QTcpSocket *socket, const QByteArray *pieces, int count);

} // namespace tcpio
