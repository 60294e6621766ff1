#pragma once
// A session description in the text format of RFC 4566 ("application/sdp"),
// kept as plain values: origin, connection, timing, media sections with their
// rtpmap entries and attributes, and every line of a letter this model does
// not know as an opaque "other line". No text is decoded: every field is the
// Latin-1 bytes of the wire.
//
// Written by write()/toByteArray() in this order, each line ending "\r\n":
//
//   v=<version>
//   o=<user> <session id> <session version> <net type> <address type> <address>
//   s=<session name>
//   t=<start> <stop>              (see alwaysWriteTiming)
//   c=IN IP4|IP6 <address>        (when the session connection is present)
//   <letter>=<value>              (session other lines, ascending letter)
//   a=<name>[:<value>]            (session attributes, ascending name)
//   m=<type> <port> <protocol> <format>...    for each media section:
//   a=rtpmap:<pt> <encoding>/<clock rate>
//   c=...                         (media connection, when present)
//   a=<direction>
//   a=<name>[:<value>]            (media attributes)
//   <letter>=<value>              (media other lines)
//
// Parsing is in sdpparser.h.
#include <QByteArray>
#include <QList>
#include <QMap>

#include <memory>
#include <vector>

class QIODevice;

class SessionDescription
{
public:
    struct Origin
    {
        QByteArray address;
        QByteArray addressType;    // "IP4", "IP6"
        int reserved = 0;          // carried, never set or read
        QByteArray netType;        // "IN"
        QByteArray sessionId;      // empty: written as the current time in ms since 1970
        QByteArray sessionVersion; // empty: written as the session id of the same line
        QByteArray userName;
    };

    class Connection
    {
    public:
        QByteArray address;
        QByteArray addressTypeText;
        QByteArray netType;
        int addressType = 0; // 4 or 6; 0 until set

        // "IP6" sets addressType 6, "IP4" sets 4; other texts leave it.
        void setAddressType(const QByteArray &text);
        bool isPresent() const { return !address.isEmpty(); }
    };

    struct Timing
    {
        qint64 start = 0;
        qint64 stop = 0;
    };

    struct Rtpmap
    {
        QByteArray payloadType;
        QByteArray encodingName;
        int clockRate = 0; // 0 when the line has none
    };

    struct Attribute
    {
        QByteArray reserved; // left empty by every producer
        QByteArray name;
        QByteArray value; // empty for a flag attribute ("a=recvonly")
    };

    // One "m=" section.
    class Media
    {
    public:
        QByteArray type() const { return m_type; }
        void setType(const QByteArray &type) { m_type = type; }
        QByteArray port() const { return m_port; }
        void setPort(const QByteArray &port) { m_port = port; }
        QByteArray protocol() const { return m_protocol; }
        void setProtocol(const QByteArray &protocol) { m_protocol = protocol; }
        QList<QByteArray> formats() const { return m_formats; }
        // The rest of an "m=" line split at single spaces: two adjacent
        // spaces give an empty format.
        void setFormats(const QByteArray &rest);
        QByteArray direction() const { return m_direction; }
        void setDirection(const QByteArray &direction) { m_direction = direction; }
        QList<Rtpmap> rtpmaps() const { return m_rtpmaps; }
        // Appends the entry and its payload type to the formats.
        void addRtpmap(const Rtpmap &rtpmap);
        // Several entries may share a name; the newest of a name comes first.
        QMultiMap<QByteArray, Attribute> attributes() const { return m_attributes; }
        void addAttribute(const Attribute &attribute);
        Connection connection() const { return m_connection; }
        void setConnection(const Connection &connection) { m_connection = connection; }
        QMap<char, QByteArray> otherLines() const { return m_otherLines; }
        void setOtherLine(char letter, const QByteArray &value) { m_otherLines.insert(letter, value); }

        // The parser's view of an "m=" line without its format list.
        void setTypePortProtocol(const QByteArray &type, const QByteArray &port, const QByteArray &protocol);

    private:
        friend class SessionDescription;
        QByteArray m_type;
        QByteArray m_port;
        QList<QByteArray> m_formats;
        QByteArray m_direction;
        QByteArray m_protocol;
        QList<Rtpmap> m_rtpmaps;
        QMultiMap<QByteArray, Attribute> m_attributes;
        Connection m_connection;
        QMap<char, QByteArray> m_otherLines;
    };

    SessionDescription();
    ~SessionDescription();
    SessionDescription(const SessionDescription &) = delete;
    SessionDescription &operator=(const SessionDescription &) = delete;

    quint64 version() const { return m_version; }
    void setVersion(quint64 version) { m_version = version; }
    Origin origin() const { return m_origin; }
    void setOrigin(const Origin &origin) { m_origin = origin; }
    QByteArray sessionName() const { return m_sessionName; }
    void setSessionName(const QByteArray &name) { m_sessionName = name; }
    Connection connection() const { return m_connection; }
    void setConnection(const Connection &connection) { m_connection = connection; }
    Timing timing() const { return m_timing; }
    void setTiming(const Timing &timing) { m_timing = timing; }

    // The media sections in "m=" order; the description owns them.
    QList<Media *> media() const;
    int mediaCount() const { return int(m_media.size()); }
    void addMedia(std::unique_ptr<Media> media);
    // Appends to the rtpmaps of media `index` (not to its formats); false for
    // an index outside the list.
    bool addRtpmap(int index, const Rtpmap &rtpmap);
    // To the last media section; without one, to the session attributes,
    // where a later attribute replaces one of the same name.
    void addAttribute(const Attribute &attribute);
    QMap<QByteArray, Attribute> attributes() const { return m_attributes; }
    void setOtherLine(char letter, const QByteArray &value) { m_otherLines.insert(letter, value); }
    QMap<char, QByteArray> otherLines() const { return m_otherLines; }

    // The first media section of that type, or null.
    Media *audioMedia() const { return firstMedia("audio"); }
    Media *videoMedia() const { return firstMedia("video"); }
    Media *firstMedia(const QByteArray &type) const;

    static QByteArray contentType() { return QByteArrayLiteral("application/sdp"); }

    // Writes the whole description. Without alwaysWriteTiming the "t=" line
    // is left out when start equals stop (also 0 0). Bytes written, or -1
    // when the device is not writable or a write fails (what was written
    // stays in the device).
    qint64 write(QIODevice *device, bool alwaysWriteTiming) const;
    // The text, or a null array when writing fails.
    QByteArray toByteArray(bool alwaysWriteTiming) const;

private:
    quint64 m_version = 0;
    Origin m_origin;
    QByteArray m_sessionName;
    Connection m_connection;
    Timing m_timing;
    std::vector<std::unique_ptr<Media>> m_media;
    QMap<QByteArray, Attribute> m_attributes;
    QMap<char, QByteArray> m_otherLines;
};
