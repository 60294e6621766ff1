// The MAVLink core and unpacker against node-mavlink (tools/mavlink-peer):
// frames of every message of the table written by node-mavlink come out of
// the unpacker whatever the chunking, and pack back byte for byte; frames the
// program changes are accepted by node-mavlink. Also checks that the
// checked-in message table is what tools/mavlink-table generates.
#include "MavlinkTCPStreamUnpacker.h"
#include "npm_peer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using Method = DataStreamInterceptionMethod;
using MethodPtr = std::shared_ptr<Method>;

// Empty when node is not on the PATH. Both tests call it only after prepareNodeTool has returned
// no reason to skip.
QString node()
{
    return QStandardPaths::findExecutable(QStringLiteral("node"));
}

// Installs a tool of tools/ into work; why the peer cannot run, or empty.
QString prepareNodeTool(const QTemporaryDir &work, const char *tool, const QStringList &files)
{
    QString why;
    kestrow_test::installNpmPeer(QStringLiteral(KESTROW_SOURCE_DIR "/tools/") + QLatin1String(tool), files,
                                 work, &why);
    return why;
}

// A file that cannot be opened reads as empty, like one with no bytes. For expect.json that gives
// an empty array, which the count assertion in the round trip then refuses.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A short write counts as failure. The QFile closes as the function returns, which flushes its
// buffer, so a node process started afterwards finds the bytes on disk.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray tableJson()
{
    QJsonArray rows;
    for (const mavlink_msg_entry_t &e : mavlink_msg_table) {
        // The cast selects one QJsonValue constructor: an unsigned 32-bit id would be ambiguous
        // between int, qint64 and double.
        rows.append(QJsonObject{{QStringLiteral("id"), qint64(e.msgid)},
                                {QStringLiteral("crc"), e.crc_extra},
                                {QStringLiteral("max"), e.max_len}});
    }
    return QJsonDocument(rows).toJson(QJsonDocument::Compact);
}

QByteArray payloadOf(const mavlink_message_t &m)
{
    return QByteArray(reinterpret_cast<const char *>(m.payload), m.len);
}

// Runs the stream through an unpacker in chunks of 1 to 97 bytes.
std::vector<mavlink_message_t> unpack(const QByteArray &stream)
{
    // One unpacker takes the whole stream, because a chunk can end inside a frame and the next
    // chunk must continue it.
    MavlinkTCPStreamUnpacker unpacker;
    std::vector<mavlink_message_t> messages;
    // A fixed seed cuts the stream the same way on every run, so a failure can be repeated. The
    // first step gives 3554416254; shifted right by 16 that is 54236, and 54236 % 97 + 1 makes a
    // first chunk of 14 bytes.
    uint32_t seed = 12345;
    for (int at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        // The size is at least 1, so the loop always advances, and the last chunk is capped at
        // what is left.
        const int size = qMin(int(1 + (seed >> 16) % 97), stream.size() - at);
        // The callback appends to the local vector by reference, so it must not run after this
        // function returns. The order of appending matters: the test pairs messages with expected
        // rows by index.
        auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
            nullptr, stream.mid(at, size), Method::Read,
            [&messages](const MethodPtr &m) { messages.push_back(m->message().value<mavlink_message_t>()); });
        unpacker.intercept(method);
        at += size;
    }
    return messages;
}

TEST(MavlinkPeer, EveryMessageOfTheTableRoundTripsWithNodeMavlink)
{
    QTemporaryDir work;
    const QString notReady =
        prepareNodeTool(work, "mavlink-peer",
                        {QStringLiteral("package.json"), QStringLiteral("package-lock.json"),
                         QStringLiteral("roundtrip.js")});
    if (!notReady.isEmpty()) {
        GTEST_SKIP() << notReady.toStdString();
    }
    const QString table = work.filePath(QStringLiteral("table.json"));
    ASSERT_TRUE(writeFile(table, tableJson()));

    // node-mavlink writes, the unpacker reads.
    QProcess writer;
    writer.start(node(),
                 {work.filePath(QStringLiteral("roundtrip.js")), QStringLiteral("emit"), table,
                  work.filePath(QStringLiteral("frames.bin")), work.filePath(QStringLiteral("expect.json"))});
    ASSERT_TRUE(kestrow_test::waitForFinished(writer, 60000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().constData();
    const QJsonArray expected =
        QJsonDocument::fromJson(readFile(work.filePath(QStringLiteral("expect.json")))).array();
    // MAVLink 1 has one byte for the message id, so ids from 256 up have no v1 frame. A table of
    // 200 rows with 150 ids below 256 would give 2 * 200 + 150 = 550 frames.
    const auto v1Ids = std::count_if(std::begin(mavlink_msg_table), std::end(mavlink_msg_table),
                                     [](const mavlink_msg_entry_t &e) { return e.msgid < 256; });
    ASSERT_EQ(expected.size(), 2 * MAVLINK_MSG_TABLE_SIZE + v1Ids); // v2 and signed v2 for all, v1 below 256
    const std::vector<mavlink_message_t> messages =
        unpack(readFile(work.filePath(QStringLiteral("frames.bin"))));
    // Must hold before the loops below, which index messages by the position in expected.
    ASSERT_EQ(messages.size(), size_t(expected.size()));

    QByteArray changed;
    for (int i = 0; i < expected.size(); ++i) {
        const QJsonObject e = expected.at(i).toObject();
        const mavlink_message_t &m = messages[size_t(i)];
        SCOPED_TRACE(QJsonDocument(e).toJson(QJsonDocument::Compact).left(200).toStdString());
        ASSERT_EQ(m.msgid, uint32_t(e.value(QStringLiteral("msgid")).toInt()));
        ASSERT_EQ(m.magic, e.value(QStringLiteral("version")).toInt() == 1 ? MAVLINK_STX_V1 : MAVLINK_STX_V2);
        ASSERT_EQ(m.seq, e.value(QStringLiteral("seq")).toInt());
        ASSERT_EQ(m.sysid, e.value(QStringLiteral("sysid")).toInt());
        ASSERT_EQ(m.compid, e.value(QStringLiteral("compid")).toInt());
        ASSERT_EQ((m.incompat_flags & MAVLINK_IFLAG_SIGNED) != 0, e.value(QStringLiteral("signed")).toBool());
        ASSERT_EQ(payloadOf(m).toHex(), e.value(QStringLiteral("payload")).toString().toLatin1());
        // An unchanged message must pack to the very frame node-mavlink wrote, signed frames
        // included.
        ASSERT_EQ(MavlinkTCPStreamUnpacker::pack(m).toHex(),
                  e.value(QStringLiteral("frame")).toString().toLatin1());

        // The same message changed by the program: a new checksum, no signature.
        mavlink_message_t c = m;
        // XOR with a nonzero constant changes every possible id, for example 1 to 84, and lets the
        // judge's answer be checked against the untouched original in messages.
        c.sysid = uint8_t(m.sysid ^ 0x55);
        // An empty payload has no first byte in the frame to change; for such a message only sysid
        // differs. The check of the judge's output has the same guard.
        if (c.len > 0) {
            c.payload[0] ^= 0xFF;
        }
        // Appended in the order of messages, so the judge's line i belongs to messages[i].
        changed += MavlinkTCPStreamUnpacker::pack(c);
    }

    // The program writes, node-mavlink judges.
    const QString changedFile = work.filePath(QStringLiteral("changed.bin"));
    ASSERT_TRUE(writeFile(changedFile, changed));
    QProcess judge;
    judge.start(node(),
                {work.filePath(QStringLiteral("roundtrip.js")), QStringLiteral("judge"), table, changedFile});
    ASSERT_TRUE(kestrow_test::waitForFinished(judge, 60000));
    // Not an ASSERT, so the checks below still run and show which frame differs.
    EXPECT_EQ(judge.exitCode(), 0) << "frames refused by node-mavlink: " << judge.exitCode();
    // Without trimmed() the final newline would add an empty element, and both the count and
    // lines.last() would be off. One line per frame is expected, then a summary.
    const QList<QByteArray> lines = judge.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), expected.size() + 1);
    for (int i = 0; i < expected.size(); ++i) {
        const QJsonObject j = QJsonDocument::fromJson(lines.at(i)).object();
        const mavlink_message_t &m = messages[size_t(i)];
        EXPECT_EQ(j.value(QStringLiteral("msgid")).toInt(), int(m.msgid));
        EXPECT_EQ(j.value(QStringLiteral("sysid")).toInt(), m.sysid ^ 0x55);
        // The changed copy keeps the incompat_flags of its original, so for a message that came
        // signed it is pack that has to leave the signature out.
        EXPECT_FALSE(j.value(QStringLiteral("signed")).toBool());
        QByteArray payload = payloadOf(m);
        if (!payload.isEmpty()) {
            // The cast keeps the low eight bits, whatever the sign of char: 0x80 becomes 0x7F.
            payload[0] = char(payload[0] ^ 0xFF);
        }
        EXPECT_EQ(j.value(QStringLiteral("payload")).toString().toLatin1(), payload.toHex()) << "frame " << i;
    }
    // node-mavlink's own definitions are a later generation of the dialect:
    // CRC_EXTRA agrees for every id it knows but three Open Drone ID messages
    // whose fields changed since.
    const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object();
    // Keeps the next check meaningful: a short list of disagreements says little if few ids were
    // compared.
    EXPECT_GT(summary.value(QStringLiteral("known")).toInt(), 260);
    // Array equality includes the order, so the script must report these ids ascending. The extra
    // parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(summary.value(QStringLiteral("disagree")).toArray(), (QJsonArray{12902, 12904, 12915}));
}

TEST(MavlinkPeer, CheckedInTableIsWhatTheGeneratorWrites)
{
    QTemporaryDir work;
    const QString notReady = prepareNodeTool(
        work, "mavlink-table",
        {QStringLiteral("package.json"), QStringLiteral("package-lock.json"), QStringLiteral("generate.js")});
    if (!notReady.isEmpty()) {
        GTEST_SKIP() << notReady.toStdString();
    }
    // The generator writes into the temporary directory, so the checked-in files are only read.
    const QString out = work.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    QProcess generate;
    generate.start(node(), {work.filePath(QStringLiteral("generate.js")), out});
    ASSERT_TRUE(kestrow_test::waitForFinished(generate, 60000));
    ASSERT_EQ(generate.exitCode(), 0) << generate.readAllStandardError().constData();
    for (const char *name : {"mavlink_msg_table.c", "mavlink_msg_ids.h"}) {
        // Compares raw bytes, so even a different line ending fails. EXPECT lets both files be
        // reported in one run.
        EXPECT_EQ(readFile(out + QLatin1Char('/') + QLatin1String(name)),
                  readFile(QStringLiteral(KESTROW_SOURCE_DIR "/protocols/mavlink/") + QLatin1String(name)))
            << name << " differs from the generator's output";
    }
}

} // namespace
