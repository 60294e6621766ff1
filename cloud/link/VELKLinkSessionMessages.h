#pragma once
// Session messages: sign-in by password (0x0092) and by token (0x0093, UDP
// 0x0093), sign-out (0x0095), heartbeats (0x0082/0x8082 on both links), the
// general response (0x0081/0x8081), the server's notices (0x8085 terminal
// offline, 0x8086 signed in elsewhere), verification codes (0x0099/0x8099,
// 0x009A/0x809A) and the exToken renewal (0x009B/0x809B). Every one travels
// encrypted (id bit 0x0080).
//
// Request and reply bodies begin with an 8-byte timestamp (ms since
// 1970-01-01 UTC, big-endian) unless stated otherwise; a request's
// `timestamp` field of 0 sends the current time. Bytes that pad a text field
// beyond its text are zero unless the layout says spaces.

#include "VELKLinkMessageBase.h"
#include "velkcloud_export.h"

#include <QByteArray>
#include <QString>

// ---- general response ----------------------------------------------------------

// requestId (2) | result (1) | parameter (2); nothing in the library sends it.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x0081 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x0081(QObject *parent = nullptr);
    quint16 requestId = 0;
    quint8 result = 0;
    quint16 parameter = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Exactly 5 bytes: requestId (2) | result (1) | parameter (2).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x8081 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint16 requestId = 0; // id of the request answered or refused
        quint8 result = 0;     // VELKLinkEnumGeneralResponseResult
        quint16 parameter = 0;
    };
    explicit VELKLinkTcpMessage0x8081(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// ---- heartbeat -------------------------------------------------------------------

class VELKCLOUD_EXPORT VELKLinkTcpMessage0x0082 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x0082(QObject *parent = nullptr);
    quint64 timestamp = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Exactly 8 bytes: timestamp.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x8082 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
    };
    explicit VELKLinkTcpMessage0x8082(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// ---- server notices ----------------------------------------------------------------

// Exactly 30 bytes: timestamp (8) | terminal CID (20) | requestId (2).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x8085 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QString trmlCID; // the 20 CID bytes as Latin-1
        quint16 requestId = 0;
    };
    explicit VELKLinkTcpMessage0x8085(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Exactly 9 bytes: timestamp (8) | status (1). The account signed in elsewhere.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x8086 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint8 status = 0;
    };
    explicit VELKLinkTcpMessage0x8086(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// ---- sign-in ---------------------------------------------------------------------

// Sign-in with account and password:
//
//   timestamp (8) | application key (n) | version length (1) | version |
//   device id (8) | account type (1: 1 phone, 2 e-mail) | area number (2) |
//   phone length (1) | phone (11) | e-mail length (1) | e-mail (48) |
//   password length (1) | password (16) | x (2) | extensions (x)
//
// The account is an e-mail address when it contains "@". The unused account
// field is filled with spaces. Lengths count characters, fields hold Latin-1
// bytes cut or zero-extended to their width; the password is sent as given.
// Registration (2) and password reset (3) carry the extensions
// 06 04 captcha (4) and 05 01 loginType (x = 9); other types none.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x0092 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x0092(QObject *parent = nullptr);
    quint64 timestamp = 0;
    quint8 loginType = 0; // VELKLinkEnumLoginType: 1 normal, 2 register, 3 reset password
    QString account;
    QString password;
    quint32 captcha = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Exactly 69 bytes: timestamp (8) | result (1) | exToken (20) | auToken (20) |
// user CID (20).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x8092 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint8 result = 0; // VELKLinkEnumLoginResult; bit 0x80 set: success
        QByteArray exToken;
        QByteArray auToken;
        QByteArray userCID;
    };
    explicit VELKLinkTcpMessage0x8092(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Sign-in with a token: timestamp (8) | application key | version length (1) |
// version | device id (8) | token (Latin-1, all of it) | 00 03 | 05 01 01.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x0093 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x0093(QObject *parent = nullptr);
    quint64 timestamp = 0;
    QString token;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Timestamp only, and sent under the id 0x0093; nothing sends it and what the
// server would make of it is unknown.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x0094 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x0094(QObject *parent = nullptr);
    quint64 timestamp = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Sign-out: timestamp.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x0095 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x0095(QObject *parent = nullptr);
    quint64 timestamp = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// ---- verification codes -------------------------------------------------------------

// timestamp (8) | captchaType (1) | area number 86 (2) | phone length (1) |
// phone (11) | e-mail length (1) | e-mail (48). A phone number counts and
// carries Latin-1 bytes, an e-mail address (contains "@") UTF-8 bytes.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x0099 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x0099(QObject *parent = nullptr);
    quint64 timestamp = 0;
    quint8 captchaType = 0; // VELKLinkEnumCaptchaType
    QString account;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Exactly 9 bytes: timestamp (8) | result (1).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x8099 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint8 result = 0; // VELKLinkEnumCaptchaApplicationResult
    };
    explicit VELKLinkTcpMessage0x8099(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// As 0x0099 with captcha (4) appended; lengths are Latin-1 byte counts capped
// at the field width. Nothing in the library sends it.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x009A : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x009A(QObject *parent = nullptr);
    quint64 timestamp = 0;
    quint8 captchaType = 0;
    quint32 captcha = 0;
    QString account;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Exactly 9 bytes: timestamp (8) | result (1, non-zero is true).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x809A : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        bool result = false;
    };
    explicit VELKLinkTcpMessage0x809A(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// ---- exToken renewal -----------------------------------------------------------------

// Timestamp; the answer 0x809B brings a new exToken for the UDP link.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x009B : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x009B(QObject *parent = nullptr);
    quint64 timestamp = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Exactly 29 bytes: timestamp (8) | result (1, non-zero is true) | exToken (20).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x809B : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        bool result = false;
        QByteArray exToken;
    };
    explicit VELKLinkTcpMessage0x809B(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// ---- UDP link --------------------------------------------------------------------------

// Heartbeat: the current time.
class VELKCLOUD_EXPORT VELKLinkUdpMessage0x0082 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkUdpMessage0x0082(QObject *parent = nullptr);

private:
    QByteArray bodyToBigEndianArray() override;
};

// Exactly 8 bytes: timestamp; only isValid() is offered.
class VELKCLOUD_EXPORT VELKLinkUdpMessage0x8082 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkUdpMessage0x8082(const QByteArray &frame, QObject *parent = nullptr);

private:
    quint64 timestamp = 0;
};

// Sign-in with the auToken: timestamp (8) | application key | version
// length (1) | version | device id (8) | auToken (20, zero-extended) | 00 00.
class VELKCLOUD_EXPORT VELKLinkUdpMessage0x0093 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkUdpMessage0x0093(QObject *parent = nullptr);
    quint64 timestamp = 0;
    QByteArray auToken;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Exactly 29 bytes: timestamp (8) | result (1) | token (20).
class VELKCLOUD_EXPORT VELKLinkUdpMessage0x8092 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint8 result = 0; // bit 0x80 set: success
        QByteArray token;
    };
    explicit VELKLinkUdpMessage0x8092(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};
