#pragma once

#include "VELKLinkMessageBase.h"

#include <QByteArray>
#include <QString>

// Reads the fields of a body in wire order (big-endian) with a sticky error:
// the first check or read that fails marks the outcome invalid, with its text
// when it has one; every later check and read does nothing and yields 0 or
// empty. A reply parser thus reads as the list of its fields, each check
// standing where the layout puts it, and the fields read before a failure
// keep their values.
//
// Size texts (expectSize, expectAtLeast, need) may hold %1 and %2, which
// receive the actual and the expected byte count (decimal) when the check
// fails; the text is built only then. Other texts are taken as they are.
//
// Internal to the library: every message family of the link layer uses it.
class VELKLinkReader
{
public:
    static constexpr int CidSize = 20;

    // The two length texts that replies of several families share.
    static QString mismatchText()
    {
        return QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为%2字节");
    }
    static QString notEqualText()
    {
        return QStringLiteral(
            "The actual length(%1 bytes) of message body does not equal the expected length(%2 bytes)");
    }

    // Reads a reply's body. Failures set the reply's `valid` and `errorText`;
    // a reply whose frame was already refused starts failed and keeps the
    // frame's text.
    explicit VELKLinkReader(VELKLinkMessageBase &reply)
        : data(reply.body), valid(&reply.valid), error(&reply.errorText), stopped(!reply.valid)
    {
    }

    // Reads a part of a reply's body (a list the reply cut out), reporting to
    // the reply as above.
    VELKLinkReader(VELKLinkMessageBase &reply, const QByteArray &part)
        : data(part), valid(&reply.valid), error(&reply.errorText), stopped(!reply.valid)
    {
    }

    // Reads other bytes (a field of a body): *ok (when given) turns true now
    // and false at the first failure, whose text goes to `error`.
    VELKLinkReader(const QByteArray &bytes, QString &error, bool *ok) : data(bytes), valid(ok), error(&error)
    {
        if (ok) {
            *ok = true;
        }
    }

    VELKLinkReader(const VELKLinkReader &) = delete;
    VELKLinkReader &operator=(const VELKLinkReader &) = delete;

    bool ok() const { return !stopped; }
    bool failed() const { return stopped; }
    // True while bytes remain and nothing failed: the condition of item loops.
    bool more() const { return !stopped && pos < data.size(); }
    int size() const { return data.size(); }
    int position() const { return pos; }
    int remaining() const { return data.size() - pos; }

    // ---- checks: false (and the outcome failed) when they do not hold ----

    // The whole input is exactly n bytes.
    bool expectSize(int n, const QString &text = mismatchText())
    {
        return sized(size() == n, size(), n, text);
    }
    // The whole input is at least n bytes.
    bool expectAtLeast(int n, const QString &text = mismatchText())
    {
        return sized(size() >= n, size(), n, text);
    }
    // At least n bytes remain after the position (%1 receives the bytes left).
    bool need(int n, const QString &text) { return sized(remaining() >= n, remaining(), n, text); }
    // Exactly n bytes remain after the position (%1 receives the bytes left).
    bool expectRemaining(int n, const QString &text) { return sized(remaining() == n, remaining(), n, text); }
    // Any other condition of the layout.
    bool check(bool condition, const QString &text)
    {
        if (!stopped && !condition) {
            stop(&text);
        }
        return !stopped;
    }
    // Fails with `text` (taken as it is).
    void fail(const QString &text) { check(false, text); }
    // Fails and leaves the text as it stands.
    void fail()
    {
        if (!stopped) {
            stop(nullptr);
        }
    }

    // ---- reads: past the end they fail (text unchanged) and yield 0 ----

    quint8 u8() { return take(1) ? at(pos - 1) : 0; }
    quint16 u16() { return take(2) ? VELKLinkBytes::readU16(data, pos - 2) : 0; }
    quint32 u32() { return take(4) ? VELKLinkBytes::readU32(data, pos - 4) : 0; }
    quint64 u64() { return take(8) ? VELKLinkBytes::readU64(data, pos - 8) : 0; }
    QByteArray bytes(int n) { return take(n) ? data.mid(pos - n, n) : QByteArray(); }
    QByteArray cid() { return bytes(CidSize); }
    // Texts of n bytes, up to the first zero byte among them (as Qt converts
    // a QByteArray).
    QString utf8(int n) { return take(n) ? QString::fromUtf8(last(n), zeroEnded(n)) : QString(); }
    QString latin1(int n) { return take(n) ? QString::fromLatin1(last(n), zeroEnded(n)) : QString(); }
    // Everything after the position.
    QByteArray rest() { return bytes(remaining()); }
    void skip(int n) { take(n); }

    // Reads at an absolute offset without moving: a length word that the
    // layout checks before the fields in front of it.
    quint8 u8At(int offset) { return holds(offset, 1) ? at(offset) : 0; }
    quint16 u16At(int offset) { return holds(offset, 2) ? VELKLinkBytes::readU16(data, offset) : 0; }

private:
    quint8 at(int offset) const { return quint8(data.at(offset)); }
    // The n bytes just taken.
    const char *last(int n) const { return data.constData() + pos - n; }
    int zeroEnded(int n) const { return int(qstrnlen(last(n), uint(n))); }

    bool take(int n)
    {
        if (!holds(pos, n)) {
            return false;
        }
        pos += n;
        return true;
    }

    // n bytes at offset lie inside the input; a read outside fails.
    bool holds(int offset, int n)
    {
        if (stopped) {
            return false;
        }
        if (offset < 0 || n < 0 || n > size() - offset) {
            stop(nullptr);
            return false;
        }
        return true;
    }

    bool sized(bool condition, int actual, int expected, const QString &text)
    {
        if (!stopped && !condition) {
            QString filled = text;
            filled.replace(QLatin1String("%1"), QString::number(actual));
            filled.replace(QLatin1String("%2"), QString::number(expected));
            stop(&filled);
        }
        return !stopped;
    }

    void stop(const QString *text)
    {
        stopped = true;
        if (valid) {
            *valid = false;
        }
        if (text) {
            *error = *text;
        }
    }

    const QByteArray &data;
    bool *valid;
    QString *error;
    int pos = 0;
    bool stopped = false;
};
