// tshark as an independent judge of the goodbye an RTP session sends: the
// compound RTCP packet of a session that accounted an H.265 packer's output
// goes into a capture as one UDP datagram (text2pcap), and tshark's RTCP
// dissector must read a sender report, the CNAME and a BYE for the
// session's SSRC, with the counts, the texts and every length as built, and
// find nothing wrong in it.
#include "rtp-payload.h"
#include "rtpsess.h"
#include "stretched_wait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

struct Goodbye
{
    std::vector<uint8_t> bytes;
    uint32_t packets = 0;
    uint64_t octets = 0;
};

// The goodbye of a session that sent one H.265 key frame through the packer.
Goodbye goodbyeAfterAKeyFrame(uint32_t ssrc, const char *cname, const char *reason)
{
    Goodbye g;
    static const rtpsess_handler handler = {[](void *param, int, const void *data, int bytes) {
        const auto *p = static_cast<const uint8_t *>(data);
        static_cast<Goodbye *>(param)->bytes.assign(p, p + bytes);
    }};
    rtpsess *session = rtpsess_create(&handler, &g, ssrc, 0, 90000, 0, 1);
    EXPECT_NE(session, nullptr);
    rtppay_handler h{};
    h.alloc = [](void *, int bytes) -> void * { return new uint8_t[size_t(bytes)]; };
    h.free = [](void *, void *buffer) { delete[] static_cast<uint8_t *>(buffer); };
    h.packet = [](void *param, const void *data, int bytes, uint32_t, int) {
        return rtpsess_on_send(static_cast<rtpsess *>(param), data, bytes);
    };
    rtppay_packer *packer = rtppay_packer_create(98, "H265", 0, ssrc, &h, session);
    EXPECT_NE(packer, nullptr);
    // VPS, SPS, PPS and an IDR slice of 5000 bytes, 4-byte start codes.
    std::vector<uint8_t> au;
    const std::pair<uint8_t, size_t> units[] = {{32, 24}, {33, 40}, {34, 8}, {19, 5000}};
    for (const auto &u : units) {
        au.insert(au.end(), {0, 0, 0, 1, uint8_t(u.first << 1), 1});
        au.insert(au.end(), u.second - 2, 0x5a);
    }
    EXPECT_EQ(rtppay_packer_input(packer, au.data(), int(au.size()), 3000), 0);
    rtppay_packer_destroy(packer);
    rtpsess_info info{};
    rtpsess_get_info(session, &info);
    g.packets = info.packets;
    g.octets = info.octets;
    EXPECT_GT(rtpsess_bye(session, cname, reason), 0);
    rtpsess_destroy(session);
    return g;
}

QStringList tsharkFields(const QString &tshark, const QString &capture, const QStringList &fields,
                         QString *error)
{
    QStringList args = {"-r", capture,        "-d", "udp.port==40001,rtcp", "-T", "fields",
                        "-E", "occurrence=a", "-E", "aggregator=|",         "-E", "separator=\t"};
    for (const QString &f : fields) {
        args << "-e" << f;
    }
    QProcess p;
    p.start(tshark, args);
    if (!kestrow_test::waitForFinished(p, 60000) || p.exitCode() != 0) {
        *error = "tshark could not read the capture: " + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    QString out = QString::fromLatin1(p.readAllStandardOutput());
    out.chop(out.endsWith('\n') ? 1 : 0); // not trimmed: the last fields may be empty
    return out.split('\t');
}

struct Case
{
    const char *name;
    const char *cname;
    const char *reason; // null: none
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class RtcpGoodbyeJudgedByTshark : public testing::TestWithParam<Case>
{
};

TEST_P(RtcpGoodbyeJudgedByTshark, ReadsASenderReportTheCnameAndAByeAsBuilt)
{
    const Case &c = GetParam();
    const QString tshark = QStandardPaths::findExecutable("tshark");
    const QString text2pcap = QStandardPaths::findExecutable("text2pcap");
    if (tshark.isEmpty() || text2pcap.isEmpty()) {
        GTEST_SKIP() << "tshark or text2pcap is not installed (scripts/install-deps installs tshark)";
    }
    const Goodbye g = goodbyeAfterAKeyFrame(0x5EEDF00D, c.cname, c.reason);
    ASSERT_FALSE(g.bytes.empty());

    // The bytes as text2pcap reads them: offset, then hex bytes, a line per 16.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile hex(dir.filePath("bye.txt"));
    ASSERT_TRUE(hex.open(QIODevice::WriteOnly));
    for (size_t i = 0; i < g.bytes.size(); i += 16) {
        QByteArray line = QByteArray::number(qulonglong(i), 16).rightJustified(6, '0');
        for (size_t j = i; j < std::min(i + 16, g.bytes.size()); ++j) {
            line += ' ' + QByteArray::number(g.bytes[j], 16).rightJustified(2, '0');
        }
        hex.write(line + '\n');
    }
    hex.close();
    const QString capture = dir.filePath("bye.pcap");
    QProcess wrap;
    wrap.start(text2pcap, {"-q", "-u", "40000,40001", hex.fileName(), capture});
    ASSERT_TRUE(kestrow_test::waitForFinished(wrap, 60000) && wrap.exitCode() == 0)
        << wrap.readAllStandardError().constData();

    QString error;
    const QStringList f =
        tsharkFields(tshark, capture,
                     {"rtcp.version", "rtcp.padding", "rtcp.pt", "rtcp.senderssrc", "rtcp.ssrc.identifier",
                      "rtcp.sender.packetcount", "rtcp.sender.octetcount", "rtcp.sdes.type", "rtcp.sdes.text",
                      "rtcp.length_check", "_ws.expert", "_ws.malformed"},
                     &error);
    ASSERT_EQ(f.size(), 12) << error.toStdString() << f.join(" / ").toStdString();
    EXPECT_EQ(f[0], "2|2|2");
    EXPECT_EQ(f[1], "0|0|0");
    EXPECT_EQ(f[2], "200|202|203") << "a sender report, the source description, the goodbye last";
    EXPECT_EQ(f[3], "0x5eedf00d");
    EXPECT_EQ(f[4], "0x5eedf00d|0x5eedf00d") << "the SDES chunk's and the BYE's";
    EXPECT_EQ(f[5].toUInt(), g.packets);
    EXPECT_EQ(f[6].toULongLong(), g.octets);
    EXPECT_EQ(f[7], "1|0") << "CNAME, then the end of the item list";
    // The CNAME, then the reason (the BYE's text is read by the same field).
    EXPECT_EQ(f[8], c.reason ? QString("%1|%2").arg(c.cname, c.reason) : QString(c.cname));
    EXPECT_EQ(f[9], "1") << "tshark finds the lengths add up to the datagram";
    EXPECT_EQ(f[10], "") << "tshark's expert finds fault";
    EXPECT_EQ(f[11], "") << "tshark finds the packet malformed";
}

// Texts whose ends fall on each place of a 32-bit word.
const Case kCases[] = {
    {"NoReason", "Zm9vYmFyYmF6cXV4", nullptr},
    {"ReasonToTheBoundary", "Zm9vYmFyYmF6cXV4", "bye"},
    {"ReasonPaddedByThree", "Zm9vYmFyYmF6cXV4", "torn"},
    {"ShortCnameLongReason", "a", "session taken back to make room for another client"},
};

INSTANTIATE_TEST_SUITE_P(Texts, RtcpGoodbyeJudgedByTshark, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
