#pragma once
// The connection interceptor of a video TCP link: where a client's MPEG-TS
// begins. A client that connects in the middle of the stream, or whose
// connection had to drop some of what it was given (it did not read, see
// TCPConn), would otherwise go on from a picture whose references and
// parameter sets it never got, and its decoder reports errors ("PPS id out
// of range", "Could not find ref") until the next key frame. Instead the
// gate holds the client's stream back until a key frame starts, and lets it
// begin there, with the last PAT and PMT in front:
//
//   waiting:  every write dropped, up to a packet that starts a key frame
//             (payload unit start, random access indicator), then
//             PAT | PMT | that packet and the rest of the write
//   passing:  every write unchanged, until the connection drops bytes
//             (its dropped count grows), then waiting again
//
// It reads whole 188-byte TS packets, as both encoders write them. A key
// frame carries its parameter sets (the device sends them with it; the
// MPEG-TS framer puts the encoder's in front of one that lacks them), and
// the muxer writes the tables right before it, so the tables the gate puts
// in front are those of the same moment. Writes that are no whole TS
// packets pass unchanged while passing and are dropped while waiting.
//
// One per client, in its connection's thread, one message at a time.
#include "DataStreamInterceptor.h"

#include <QByteArray>

class MPEGTSJoinGate : public DataStreamInterceptor
{
    Q_OBJECT
public:
    using DataStreamInterceptor::DataStreamInterceptor;

    // Writes only; reads and messages that are no bytes pass unchanged.
    // False when the write was held back whole.
    bool intercept(std::shared_ptr<DataStreamInterceptionMethod> method) override;

    // True until a key frame has started the client's stream, and again
    // after its connection dropped bytes.
    bool waiting() const { return m_waiting; }

    // Whether a 188-byte TS packet starts a key frame: payload unit start
    // and the adaptation field's random access indicator.
    static bool startsKeyFrame(const char *packet);

private:
    // Keeps the tables of the packet, if it is one; answers whether it was.
    bool takeTables(const QByteArray &bytes, int at);

    bool m_waiting = true;
    // The connection's dropped byte count when the gate last looked.
    qint64 m_droppedSeen = 0;
    QByteArray m_pat;
    QByteArray m_pmt;
    int m_pmtPid = -1;
};
