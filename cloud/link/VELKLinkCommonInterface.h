#pragma once

#include "VELKLinkDataStruct.h"
#include "velkcloud_export.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// Small functions that the protocol messages, the link clients and the
// managers share: the texts shown to the user for the one-byte result (state,
// quality) codes of replies, the checks of account names and passwords, and
// the fixed values that request bodies carry.
//
// Description texts are translated in this class's context at the moment of
// the call, so a language switch shows on the next call. A code without a row
// of its own gets the function's fallback text.
class VELKCLOUD_EXPORT VELKLinkCommonInterface : public QObject
{
    Q_OBJECT
public:
    explicit VELKLinkCommonInterface(QObject *parent = nullptr);
    ~VELKLinkCommonInterface() override;

    static QString accessTrmlRoleGetResultDescription(uchar code);
    static QString applyCaptchaDescription(uchar code);
    static QString autoRecordingSetResultDescription(uchar code);
    static QString bindingDeviceResultDescription(uchar code);
    static QString cameraQualityDescription(uchar code);
    static QString cameraStateDescription(uchar code);
    static QString createTeamResultDescription(uchar code);
    static QString disbindingDeviceResultDescription(uchar code);
    static QString dissolveTeamResultDescription(uchar code);
    static QString invitationResultDescription(uchar code);
    static QString leaveTeamResultDescriptioon(uchar code);
    static QString loginResultDescription(uchar code);
    static QString modifyTeamNameResultDescription(uchar code);
    static QString modifyTrmlRoleResultDescription(uchar code);
    static QString recordingSetResultDescrption(uchar code);
    static QString replyTeamInvitationsResultDescription(uchar code);
    static QString universalResponseDescription(uchar code);
    static QString videoQualitySetResultDescription(uchar code);
    static QString watchTrmlDataResultDescription(uchar code);

    // Each answers true when the text is acceptable; otherwise false with a
    // user text in errString. Lengths count UTF-16 code units.
    // An account containing "@" is checked as an e-mail address, any other as
    // a phone number.
    static bool checkAccount(QString &account, QString &errString);
    // 8 to 16 characters; the characters themselves are not examined. Sets
    // errString to "Unknow error" first, which a passing password leaves.
    static bool checkPassword(QString &password, QString &errString);
    // 6 to 48 characters, local part of letters, digits, "_-+.", one "@", a
    // domain label, "." and a top-level part of at least two ASCII letters.
    static bool isEmailAddress(QString &email, QString &errString);
    // 11 digits: 1, then one of 3 4 5 7 8, then nine digits.
    static bool isPhoneNumber(QString &phone, QString &errString);

    // Telephone area number sent with phone numbers: 86.
    ushort defaultAreaNumber();
    // Client protocol version, the 5 ASCII bytes "2.2.0" (no terminator).
    QByteArray versionNumber();
    // The offered cipher suites: TLS 1.3 suite 0x1301 (AES-128-GCM, SHA-256).
    QByteArray encryptionAlgorithmList();
    // A whole key-exchange extension: type 0x000A, length 2, group 0x0017 (P-256).
    QByteArray keyExchangeAlgorithmGroup();
    // The key exchange's random field: low 32 bits of the current time in ms.
    uint randomNumber();

    // The installation's device identifier (sent big-endian in sign-in
    // requests). Any thread may call it.
    quint64 deviceID();

    // Parsers of inbox message contents (one per content type 0x0101..0x010B).
    // A content is a run of fields without a header: CIDs of 20 bytes, texts
    // as a length byte and that many UTF-8 bytes, single bytes; every content
    // begins with team CID and team name, bytes after the last field are
    // ignored. On a short content *ok turns false, error names the first
    // missing field and the record holds what was read before it; on success
    // *ok is true and error is left alone. ok may be null.
    VELKLinkDataStruct::MessageContent0x0101 extractMessageContent0x0101(QByteArray content, QString &error, bool *ok);
    VELKLinkDataStruct::MessageContent0x0102 extractMessageContent0x0102(QByteArray content, QString &error, bool *ok);
    VELKLinkDataStruct::MessageContent0x0103 extractMessageContent0x0103(QByteArray content, QString &error, bool *ok);
    VELKLinkDataStruct::MessageContent0x0104 extractMessageContent0x0104(QByteArray content, QString &error, bool *ok);
    VELKLinkDataStruct::MessageContent0x0105 extractMessageContent0x0105(QByteArray content, QString &error, bool *ok);
    VELKLinkDataStruct::MessageContent0x0106 extractMessageContent0x0106(QByteArray content, QString &error, bool *ok);
    VELKLinkDataStruct::MessageContent0x0107 extractMessageContent0x0107(QByteArray content, QString &error, bool *ok);
    VELKLinkDataStruct::MessageContent0x0108 extractMessageContent0x0108(QByteArray content, QString &error, bool *ok);
    VELKLinkDataStruct::MessageContent0x0109 extractMessageContent0x0109(QByteArray content, QString &error, bool *ok);
    VELKLinkDataStruct::MessageContent0x010a extractMessageContent0x010a(QByteArray content, QString &error, bool *ok);
    VELKLinkDataStruct::MessageContent0x010b extractMessageContent0x010b(QByteArray content, QString &error, bool *ok);
};
