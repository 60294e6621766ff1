/*
 * Holds a session description as raw byte fields and turns it back into SDP text. A caller fills
 * the session fields and adds one Media per section; since addAttribute() goes to the last section
 * added, the order of calls decides where an attribute lands. write() walks the fields in a fixed
 * order through a LineWriter, which remembers the first failed write and drops every line after
 * it. toByteArray() is the same walk into a memory buffer.
 */
#include "sessiondescription.h"

#include <QBuffer>
#include <QDateTime>

void SessionDescription::Connection::setAddressType(const QByteArray &text)
{
    // The text is kept even when it is neither "IP4" nor "IP6". addressType then stays as it was,
    // 0 on a fresh Connection, and the writer puts out "IP4" for every value but 6.
    addressTypeText = text;
    if (text == "IP6") {
        addressType = 6;
    } else if (text == "IP4") {
        addressType = 4;
    }
}

void SessionDescription::Media::setFormats(const QByteArray &rest)
{
    // Replaces the whole list, including payload types that addRtpmap() appended before. "0 8 101"
    // gives three formats; an empty rest gives one empty format, not an empty list.
    m_formats = rest.split(' ');
}

void SessionDescription::Media::addRtpmap(const Rtpmap &rtpmap)
{
    // Meant for building a section piece by piece. Nothing checks for duplicates, so a payload
    // type already passed to setFormats() would stand twice on the "m=" line.
    m_rtpmaps.append(rtpmap);
    m_formats.append(rtpmap.payloadType);
}

void SessionDescription::Media::addAttribute(const Attribute &attribute)
{
    // QMultiMap::insert puts the new value before the older ones of its key.
    m_attributes.insert(attribute.name, attribute);
}

void SessionDescription::Media::setTypePortProtocol(const QByteArray &type, const QByteArray &port,
                                                    const QByteArray &protocol)
{
    m_type = type;
    m_port = port;
    m_protocol = protocol;
}

SessionDescription::SessionDescription() = default;
SessionDescription::~SessionDescription() = default;

QList<SessionDescription::Media *> SessionDescription::media() const
{
    QList<Media *> list;
    list.reserve(int(m_media.size()));
    for (const auto &m : m_media) {
        // The pointers stay valid as long as the description lives: sections are never removed,
        // and a growing vector moves the unique_ptrs, not the Media objects.
        list.append(m.get());
    }
    return list;
}

void SessionDescription::addMedia(std::unique_ptr<Media> media)
{
    // A null section is dropped here because the other methods dereference every entry of m_media
    // without a check.
    if (media) {
        m_media.push_back(std::move(media));
    }
}

bool SessionDescription::addRtpmap(int index, const Rtpmap &rtpmap)
{
    if (index < 0 || index >= mediaCount()) {
        return false;
    }
    // The rtpmap list only: an "a=rtpmap" line does not add to the formats
    // of its "m=" line.
    m_media[size_t(index)]->m_rtpmaps.append(rtpmap);
    return true;
}

void SessionDescription::addAttribute(const Attribute &attribute)
{
    if (!m_media.empty()) {
        m_media.back()->addAttribute(attribute);
    } else {
        m_attributes.insert(attribute.name, attribute);
    }
}

SessionDescription::Media *SessionDescription::firstMedia(const QByteArray &type) const
{
    for (const auto &m : m_media) {
        if (m->type() == type) {
            return m.get();
        }
    }
    return nullptr;
}

namespace {

// Collects the lines of one description and writes them to the device in
// one go per line; the first failed write ends the output.
class LineWriter
{
public:
    explicit LineWriter(QIODevice *device) : m_device(device) {}

    bool failed() const { return m_failed; }
    qint64 written() const { return m_written; }

    void line(const QByteArray &text)
    {
        // After a failure nothing more is sent, so the device never gets a later line behind a
        // missing one.
        if (m_failed) {
            return;
        }
        const QByteArray bytes = text + "\r\n";
        const qint64 n = m_device->write(bytes);
        // A short write counts as a failure too. The part that did go out is not added to
        // m_written.
        if (n != bytes.size()) {
            m_failed = true;
            return;
        }
        m_written += n;
    }

    void connection(const SessionDescription::Connection &c)
    {
        if (!c.isPresent()) {
            return;
        }
        // The stored net type is not written: "IN" is the only one there is.
        line("c=IN " + QByteArray(c.addressType == 6 ? "IP6" : "IP4") + ' ' + c.address);
    }

    void otherLines(const QMap<char, QByteArray> &lines)
    {
        // QMap iterates in ascending key order, so the output does not depend on the order in
        // which the lines were set.
        for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
            line(QByteArray(1, it.key()) + '=' + it.value());
        }
    }

    template<typename Map> void attributes(const Map &attributes)
    {
        // A template so that it takes both the session's QMap and a section's QMultiMap. An empty
        // value leaves out the colon: "a=recvonly", but "a=ptime:20".
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
            const SessionDescription::Attribute &a = it.value();
            line("a=" + a.name + (a.value.isEmpty() ? QByteArray() : ':' + a.value));
        }
    }

private:
    QIODevice *m_device;
    qint64 m_written = 0;
    bool m_failed = false;
};

} // namespace

qint64 SessionDescription::write(QIODevice *device, bool alwaysWriteTiming) const
{
    if (!device || !device->isWritable()) {
        return -1;
    }
    LineWriter out(device);
    out.line("v=" + QByteArray::number(m_version));

    QByteArray sessionId = m_origin.sessionId;
    if (sessionId.isEmpty()) {
        // The clock is read once into a local, so the session version below can repeat the same
        // number. The description itself is not changed, and a later write gives another id.
        sessionId = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    }
    const QByteArray sessionVersion = m_origin.sessionVersion.isEmpty() ? sessionId : m_origin.sessionVersion;
    out.line("o=" + m_origin.userName + ' ' + sessionId + ' ' + sessionVersion + ' ' + m_origin.netType +
             ' ' + m_origin.addressType + ' ' + m_origin.address);
    out.line("s=" + m_sessionName);
    if (alwaysWriteTiming || m_timing.start != m_timing.stop) {
        out.line("t=" + QByteArray::number(m_timing.start) + ' ' + QByteArray::number(m_timing.stop));
    }
    out.connection(m_connection);
    out.otherLines(m_otherLines);
    out.attributes(m_attributes);

    for (const auto &media : m_media) {
        QByteArray m = "m=" + media->m_type + ' ' + media->m_port + ' ' + media->m_protocol;
        for (const QByteArray &format : media->m_formats) {
            m += ' ' + format;
        }
        out.line(m);
        // Payload type "8", name "PCMA" and rate 8000 give "a=rtpmap:8 PCMA/8000". These lines
        // come from the rtpmap list, not from the section's attributes.
        for (const Rtpmap &r : media->m_rtpmaps) {
            out.line("a=rtpmap:" + r.payloadType + ' ' + r.encodingName + '/' +
                     QByteArray::number(r.clockRate));
        }
        out.connection(media->m_connection);
        if (!media->m_direction.isEmpty()) {
            out.line("a=" + media->m_direction);
        }
        out.attributes(media->m_attributes);
        out.otherLines(media->m_otherLines);
    }
    return out.failed() ? -1 : out.written();
}

QByteArray SessionDescription::toByteArray(bool alwaysWriteTiming) const
{
    QByteArray text;
    QBuffer buffer(&text);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return QByteArray();
    }
    // A failed write may have left some lines in text; they are dropped so that the caller gets
    // the whole description or nothing.
    if (write(&buffer, alwaysWriteTiming) < 0) {
        return QByteArray();
    }
    return text;
}
