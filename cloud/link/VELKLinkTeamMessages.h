#pragma once
// Team messages: create, rename and dissolve teams, invite and remove members,
// answer an invitation, leave a team, read the team list with each team's
// information and members, and read or change the manager and pilot of a
// team terminal. Requests 0x00D0..0x00DD, 0x01D0, 0x01D1; answers carry the
// request id plus 0x8000 and the request's serial.
//
// Every body begins with an 8-byte timestamp (ms since 1970-01-01 UTC,
// big-endian); a request's `timestamp` of 0 sends the current time. CIDs are
// 20 bytes of Latin-1 text. A variable text is length (1) | bytes; team
// names and nicknames are UTF-8, phone numbers and e-mail addresses Latin-1.
// Result bytes of 129 and above mean success, 1..127 failure.

#include "VELKLinkMessageBase.h"
#include "velkcloud_export.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace VELKLinkTeamText {
// The UTF-8 form of `text`, cut to at most `maxBytes` bytes at a character
// boundary: a multi-byte character that does not fit whole is left out.
VELKCLOUD_EXPORT QByteArray utf8Prefix(const QString &text, int maxBytes);
// The bytes a team name is sent as (at most 24, cut as above).
VELKCLOUD_EXPORT QByteArray teamNameBytes(const QString &name);
} // namespace VELKLinkTeamText

// ---- requests -----------------------------------------------------------------------

// Create a team: timestamp (8) | n (1) | name (n). The name is cut to 24 bytes
// at a character boundary; a name under 2 bytes is zero-padded to 2 (the
// teams manager refuses such names before they get here).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00D0 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00D0(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00D0() override;
    quint64 timestamp = 0;
    QString teamName;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Rename a team: timestamp (8) | team CID (20) | n (1) | name (n, at most 24,
// cut at a character boundary).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00D1 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00D1(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00D1() override;
    quint64 timestamp = 0;
    QByteArray teamCID;
    QString teamName;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Invite by phone number or e-mail address (92 bytes):
//
//   0 timestamp (8) | 8 team CID (20) | 28 account type (1: phone, 2: e-mail)
//   | 29 area number 86 (2) | 31 phone length (1) | 32 phone (11)
//   | 43 e-mail length (1) | 44 e-mail (48)
//
// The account is an e-mail address when it contains "@"; the other field is
// zero. The caller checks the account's form first.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00D2 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00D2(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00D2() override;
    quint64 timestamp = 0;
    QByteArray teamCID;
    QString account;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Answer an invitation: timestamp (8) | inbox message id (8) | operation (1:
// reject, 129: agree); 17 bytes.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00D3 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00D3(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00D3() override;
    quint64 timestamp = 0;
    quint64 messageID = 0;
    quint8 operation = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8) | value (8). Nothing in the system sends it.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00D4 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00D4(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00D4() override;
    quint64 timestamp = 0;
    quint64 value = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Remove a member: timestamp (8) | team CID (20) | member CID (20); 48 bytes.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00D5 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00D5(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00D5() override;
    quint64 timestamp = 0;
    QByteArray teamCID;
    QByteArray memberCID;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Leave a team: timestamp (8) | team CID (20).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00D6 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00D6(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00D6() override;
    quint64 timestamp = 0;
    QByteArray teamCID;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Dissolve a team: timestamp (8) | team CID (20).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00D7 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00D7(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00D7() override;
    quint64 timestamp = 0;
    QByteArray teamCID;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Number of the user's teams: timestamp (8).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00D8 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00D8(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00D8() override;
    quint64 timestamp = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// One page (10 teams) of the team list: timestamp (8) | first index (2).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00D9 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00D9(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00D9() override;
    quint64 timestamp = 0;
    quint16 queryOffset = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// One team's information: timestamp (8) | team CID (20).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00DA : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00DA(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00DA() override;
    quint64 timestamp = 0;
    QByteArray teamCID;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8) | CID (20), built with the id 0x00DE in its header. Nothing
// in the system sends it, and which id the service expects is not known.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00DB : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00DB(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00DB() override;
    quint64 timestamp = 0;
    QByteArray cid;

private:
    QByteArray bodyToBigEndianArray() override;
};

// A team's number of members: timestamp (8) | team CID (20).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00DC : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00DC(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00DC() override;
    quint64 timestamp = 0;
    QByteArray teamCID;

private:
    QByteArray bodyToBigEndianArray() override;
};

// One page (10 members) of a team's members: timestamp (8) | team CID (20) |
// first index (2).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00DD : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00DD(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00DD() override;
    quint64 timestamp = 0;
    QByteArray teamCID;
    quint16 queryOffset = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Manager and pilot of a team terminal: timestamp (8) | team CID (20) |
// terminal CID (20); both CIDs as Latin-1, cut or zero-padded to 20.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x01D0 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x01D0(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x01D0() override;
    quint64 timestamp = 0;
    QString teamCID;
    QString trmlCID;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Give a member a role on a team terminal: timestamp (8) | team CID (20) |
// member CID (20) | terminal CID (20) | role (1: observer, 2: pilot,
// 3: manager, 4: owner); 69 bytes.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x01D1 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x01D1(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x01D1() override;
    quint64 timestamp = 0;
    QByteArray teamCID;
    QByteArray memberCID;
    QByteArray trmlCID;
    quint8 role = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// ---- replies ------------------------------------------------------------------------

// Created: timestamp (8) | team CID (20) | n (1) | name (n) | result (1).
// Result: 1 name exists, 2 limit reached, 129 created.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80D0 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray teamCID;
        quint8 teamNameLength = 0;
        QString teamName;
        quint8 result = 0;
    };
    explicit VELKLinkTcpMessage0x80D0(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80D0() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Renamed: the layout of 0x80D0.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80D1 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    using OutputParameters = VELKLinkTcpMessage0x80D0::OutputParameters;
    explicit VELKLinkTcpMessage0x80D1(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80D1() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Invited (n + 94 bytes):
//
//   0 timestamp (8) | 8 team CID (20) | 28 account type (1) | 29 area (2)
//   | 31 p (1) | 32 phone field (11) | 43 e (1) | 44 e-mail field (48)
//   | 92 n (1) | 93 nickname (n) | 93+n result (1)
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80D2 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray teamCID;
        quint8 accountType = 0;
        quint16 areaNumber = 0;
        quint8 phoneNumberLength = 0;
        QByteArray phoneNumber; // the first p bytes of the phone field
        quint8 emailAddressLength = 0;
        QByteArray emailAddress; // the first e bytes of the e-mail field
        quint8 nicknameLength = 0;
        QString nickname;
        quint8 result = 0;
    };
    explicit VELKLinkTcpMessage0x80D2(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80D2() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Invitation answered: timestamp (8) | team CID (20) | n (1) | name (n) |
// result (1) | ignored. Result: 129 joined, 130 rejected, 1..4 failures.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80D3 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray teamCID;
        quint8 teamNameLength = 0;
        QByteArray teamName; // UTF-8, undecoded
        quint8 result = 0;
    };
    explicit VELKLinkTcpMessage0x80D3(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80D3() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// timestamp (8) | CID (20) | value (8) | code (1); 37 bytes. Read by no code
// of the library.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80D4 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray cid;
        quint64 value = 0;
        quint8 code = 0;
    };
    explicit VELKLinkTcpMessage0x80D4(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80D4() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Member removed: timestamp (8) | team CID (20) | member CID (20) | result (1).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80D5 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray teamCID;
        QByteArray memberCID;
        quint8 result = 0;
    };
    explicit VELKLinkTcpMessage0x80D5(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80D5() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Left the team: timestamp (8) | team CID (20) | result (1).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80D6 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray teamCID;
        quint8 result = 0;
    };
    explicit VELKLinkTcpMessage0x80D6(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80D6() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Dissolved: the layout of 0x80D6.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80D7 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    using OutputParameters = VELKLinkTcpMessage0x80D6::OutputParameters;
    explicit VELKLinkTcpMessage0x80D7(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80D7() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Number of the user's teams: timestamp (8) | count (2).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80D8 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint16 numberOfTeam = 0;
    };
    explicit VELKLinkTcpMessage0x80D8(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80D8() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// A page of the team list: timestamp (8) | offset (2) | L (2) | records (L),
// each record team CID (20) | n (1) | name (n).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80D9 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct TeamListOption
    {
        QByteArray teamCID;
        quint8 teamNameLength = 0;
        QString teamName;
    };
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint16 offset = 0;
        quint16 optionLength = 0;
        QByteArray options;
    };
    explicit VELKLinkTcpMessage0x80D9(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80D9() override;
    OutputParameters outputParameters() const { return output; }
    QList<TeamListOption> teamBaseInfoList() const { return teams; }

private:
    void extractTeamListOption(QByteArray data);

    OutputParameters output;
    QList<TeamListOption> teams;
};

// One team's information: timestamp (8) | team CID (20) | flag (1) | L (2) |
// items (L), each type (1) | length (1) | value:
//
//   1 name (UTF-8)  2 owner CID (Latin-1)  3 owner nickname (UTF-8)
//   4 member count  5 terminal count: both read as a 4-byte item 04 xx u16
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80DA : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct TeamInfoOptions
    {
        QString teamName;
        QString ownerCID;
        QString ownerNickname;
        quint16 numberOfMember = 0;
        quint16 numberOfTrml = 0;
    };
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray teamCID;
        quint8 flag = 0;
        quint16 optionLength = 0;
        QByteArray options;
    };
    explicit VELKLinkTcpMessage0x80DA(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80DA() override;
    OutputParameters outputParameters() const { return output; }
    TeamInfoOptions teamInfoOptions() const { return info; }

private:
    void extractTeamInfoOptions(QByteArray data);

    OutputParameters output;
    TeamInfoOptions info;
};

// A team's number of members: timestamp (8) | team CID (20) | count (2).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80DC : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray teamCID;
        quint16 numberOfMember = 0;
    };
    explicit VELKLinkTcpMessage0x80DC(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80DC() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// A page of a team's members: timestamp (8) | team CID (20) | offset (2) |
// L (2) | records (L), each member CID (20) | n (1) | nickname (n).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80DD : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct TeamMemberOption
    {
        QByteArray memberCID;
        QString nickname;
    };
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray teamCID;
        quint16 offset = 0;
        QList<TeamMemberOption> members;
    };
    explicit VELKLinkTcpMessage0x80DD(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80DD() override;
    OutputParameters outputParameters() const { return output; }

private:
    void extractInfoData(QByteArray data);

    OutputParameters output;
};

// timestamp (8) | first CID (20) | kind (1) | second CID (20) | n (1) |
// text (n, UTF-8). Read by no code of the library.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80DE : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray firstCID;
        quint8 kind = 0;
        QByteArray secondCID;
        quint8 textLength = 0;
        QString text;
    };
    explicit VELKLinkTcpMessage0x80DE(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80DE() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// timestamp (8) | CID (20) | value (2). Read by no code of the library.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80DF : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray cid;
        quint16 value = 0;
    };
    explicit VELKLinkTcpMessage0x80DF(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80DF() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Manager and pilot of a team terminal (89 bytes): timestamp (8) | team CID
// (20) | terminal CID (20) | result (1, 129 success) | manager CID (20) |
// pilot CID (20).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x81D0 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray teamCID;
        QByteArray trmlCID;
        quint8 result = 0;
        QByteArray managerCID;
        QByteArray trmlPilotCID;
    };
    explicit VELKLinkTcpMessage0x81D0(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x81D0() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Role given (70 bytes): timestamp (8) | team CID (20) | member CID (20) |
// terminal CID (20) | role asked for (1) | result (1). CIDs as Latin-1 text.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x81D1 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QString teamCID;
        QString memberCID;
        QString trmlCID;
        quint8 role = 0;
        quint8 result = 0;
    };
    explicit VELKLinkTcpMessage0x81D1(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x81D1() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};
