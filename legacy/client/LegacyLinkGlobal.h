#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace legacy {

// The enumerations of the first-generation link, for the meta-object
// system only (no instances).
class VELKLinkGlobal
{
    Q_GADGET
public:
    enum LinkEnumVerificationCodeType
    {
        VerificationCodeTypeRegister,
        VerificationCodeTypeChangePassword
    };
    Q_ENUM(LinkEnumVerificationCodeType)
    enum LinkEnumApplyVerificationCodeResult
    {
        ApplyVerificationCodeSucceed,
        ApplyVerificationCodeFailed
    };
    Q_ENUM(LinkEnumApplyVerificationCodeResult)
    enum LinkEnumLoginExtensionType
    {
        LoginExtensionTypeDeviceId
    };
    Q_ENUM(LinkEnumLoginExtensionType)
    enum LinkEnumLoginType
    {
        LoginTypeNormal,
        LoginTypeRegister,
        LoginTypeChangedPassword
    };
    Q_ENUM(LinkEnumLoginType)
    enum LinkEnumBindConsoleResult
    {
        BindConsoleSucceed,
        BindConsoleFailed
    };
    Q_ENUM(LinkEnumBindConsoleResult)
    enum LinkEnumDisbindConsoleResult
    {
        DisbindConsoleSucceed,
        DisbindConsoleFailed
    };
    Q_ENUM(LinkEnumDisbindConsoleResult)
    enum LinkEnumUserInfoExtensions
    {
        UserInfoExtensionNickname,
        UserInfoExtensionPhoneNumber,
        UserInfoExtensionEmailAddress
    };
    Q_ENUM(LinkEnumUserInfoExtensions)
    enum LinkEnumUniversalResponseResult
    {
        UniversalResponseSucceed,
        UniversalResponseFailed
    };
    Q_ENUM(LinkEnumUniversalResponseResult)
    enum LinkEnumBytesRange
    {
        MavlinkBytesMinimum = 8,
        MavlinkBytesMaximum = 280,
        VideoBytesMaximum = 1400
    };
    Q_ENUM(LinkEnumBytesRange)
    enum LinkEnumChangedVideoQualityResult
    {
        ChangedVideoQualitySucceed,
        ChangedVideoQualityFailed
    };
    Q_ENUM(LinkEnumChangedVideoQualityResult)
    enum LinkEnumVideoQuality
    {
        VideoQualityClose = 0,
        VideoQualityError = 1,
        VideoQualityAuto = 129,
        VideoQualityFluent = 130,
        VideoQualitySD = 131,
        VideoQualityHD = 132,
        VideoQualityFHD = 133
    };
    Q_ENUM(LinkEnumVideoQuality)
    enum LinkEnumUserBindingType
    {
        UserBindingTypeUser,
        UserBindingTypeTeam
    };
    Q_ENUM(LinkEnumUserBindingType)
    enum LinkEnumConsoleInfoList
    {
        ConsoleInfoCid,
        ConsoleInfoRemark,
        ConsoleInfoStatus
    };
    Q_ENUM(LinkEnumConsoleInfoList)
    enum LinkEnumKeyExchangedExtension
    {
        KeyExchangedExtensionKeyShare = 0x0033
    };
    Q_ENUM(LinkEnumKeyExchangedExtension)
    enum LinkEnumKeyExchangedSupportedGroups
    {
        KeyExchangedSupportedGroupsECDHE_SECP256R1 = 0x0017
    };
    Q_ENUM(LinkEnumKeyExchangedSupportedGroups)
    enum LinkEnumKeyExFailedDescription
    {
        KeyExFailedDescriptionHandshakeFailure = 40,
        KeyExFailedDescriptionBadCerificate = 42,
        KeyExFailedDescriptionNsufficientSecurity = 71,
        KeyExFailedDescriptionInappropriateFallback = 86,
        KeyExFailedDescriptionMissingExtension = 109
    };
    Q_ENUM(LinkEnumKeyExFailedDescription)
    enum LinkEnumLoginResult
    {
        LoginResultSucceed = 0,
        LoginResultWrongAccountOrPassword = 1,
        LoginResultTooManyFailures = 2,
        LoginResultRegisterError = 3,
        LoginResultPhoneRegisterFailed = 4,
        LoginResultEmailRegisterFailed = 5,
        LoginResultRegisterCodeMismatch = 6,
        LoginResultChangePasswordCodeMismatch = 7,
        LoginResultFindBackPasswordFailed = 8,
        LoginResultReconnectFailed = 9,
        LoginResultTokenExpired = 10
    };
    Q_ENUM(LinkEnumLoginResult)

    // What a refused key exchange or a failed sign-in tells the user.
    static QString keyExchangeFailureText(int code);
    static QString loginFailureText(int code);
};

// Where the first-generation client would connect. The program hands it at
// start-up what it hands the cloud library: the application key, the host,
// the TCP port and the server's certificate (from its settings, see
// ProgramOptions.h), so that no second copy of the key is built in here.
class VELKLinkEditionControl : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isReleaseEdition READ isReleaseEdition CONSTANT)
public:
    enum LinkServerType
    {
        ServerTypeTcp,
        ServerTypeUdp
    };
    Q_ENUM(LinkServerType)

    explicit VELKLinkEditionControl(QObject *parent = nullptr) : QObject(parent) {}
    bool isReleaseEdition() const { return true; }

    static constexpr quint16 DefaultServerPort = 4341;

    static void setApplicationKey(const QByteArray &key);
    static QByteArray applicationKey();
    static void setServerHost(const QString &host);
    static QString serverHost();
    static void setServerPort(quint16 port);
    static quint16 serverPort();
    // DER certificate whose public key checks the server's key-exchange
    // answers; empty: the certificate built into the cloud library
    // (":/cer/velk-as-101-server.cer", present where the library is loaded).
    static void setServerCertificate(const QByteArray &der);
    static QByteArray serverCertificate();
    static QByteArray loginTypes();     // 1 to 10
    static QByteArray videoQualities(); // 129 to 132
};

} // namespace legacy
