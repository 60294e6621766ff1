#pragma once
// One RTP stream told apart by its SSRC, for a test that reads a program's
// RTP on a UDP port it bound: the program (ffmpeg, gst-launch) is told the
// SSRC to send with, and what else reaches the port (another run's stream
// to a port this test holds now) is counted and set aside. A program run
// to its end is gone before its datagrams are read, so neither its port
// nor its process can tell its datagrams; the SSRC it was given can. A
// fresh SSRC per stream keeps another run of the same test apart too.
#include <QRandomGenerator>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrow_test {

class RtpStreamFilter
{
public:
    // A positive 31-bit value: ffmpeg's option takes a signed int.
    quint32 ssrc() const { return m_ssrc; }
    QString ssrcText() const { return QString::number(m_ssrc); }

    // Whether a datagram is RTP (version 2) of this stream; counts the rest.
    bool keep(const void *data, size_t size)
    {
        const auto *p = static_cast<const unsigned char *>(data);
        const bool ours =
            size >= 12 && (p[0] >> 6) == 2 &&
            ((quint32(p[8]) << 24) | (quint32(p[9]) << 16) | (quint32(p[10]) << 8) | p[11]) == m_ssrc;
        m_strays += ours ? 0 : 1;
        return ours;
    }
    int strays() const { return m_strays; }
    // For a failure message: " (N datagrams from elsewhere)".
    std::string note() const { return " (" + std::to_string(m_strays) + " datagrams from elsewhere)"; }

private:
    quint32 m_ssrc = 1 + QRandomGenerator::global()->bounded(0x7FFFFFFEu);
    int m_strays = 0;
};

} // namespace kestrow_test
