#pragma once

#include "velkcloud_export.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

// The vocabulary of the cloud protocol: every enumeration's values are the
// codes carried on the wire, and the keys are registered with the meta-object
// so that QML and QMetaEnum read them by name (misspelt keys included: QML
// code refers to them as they are).
//
// Result codes follow one convention: 0 is the error code (malformed or
// unset), 1..127 are failure reasons and 129 and above are success variants,
// so receivers test bit 7 of the result byte unless a reply names its own
// success code (LinkEnumMessageGetResult: 130). Result, state and quality codes
// travel as one byte; LinkEnumKeyExchangedExtension,
// LinkEnumKeyExchangedSupportedGroups and LinkEnumMessageType as 16 bits.
class VELKCLOUD_EXPORT VELKLinkDataStruct : public QObject
{
    Q_OBJECT
public:
    explicit VELKLinkDataStruct(QObject *parent = nullptr);
    ~VELKLinkDataStruct() override;

    // Result of a sign-in (plain, registration, password reset, reconnection, automatic).
    enum VELKLinkEnumLoginResult
    {
        LoginResultFailed = 1,
        LoginResultLoginFailedTimesTooMuch = 2,
        LoginResultRegisterError = 3,
        LoginResultPhoneRegisterFailed = 4,
        LoginResultEmailRegisterFailed = 5,
        LoginResultRegisterVerificationCodeError = 6,
        LoginResultModifyPasswordVerificationCodeError = 7,
        LoginResultFindBackPasswordVerificationCodeError = 8,
        LoginResultReloginFailed = 9,
        LoginResultAutoLoginFailed = 10,
        LoginResultLoginSuccess = 129,
        LoginResultRegisterLoginSuccess = 130,
        LoginResultFindbackPasswordLoginSuccess = 131,
        LoginResultReloginSuccess = 132,
    };
    Q_ENUM(VELKLinkEnumLoginResult)

    // Kind of sign-in request.
    enum VELKLinkEnumLoginType
    {
        LoginTypeError = 0,
        LoginTypeNormal = 1,
        LoginTypeRegister = 2,
        LoginTypeResetPassword = 3,
    };
    Q_ENUM(VELKLinkEnumLoginType)

    // Whether an account name is a phone number or an e-mail address.
    enum VELKLinkEnumUserBindingType
    {
        UserBindingTypeError = 0,
        UserBindingTypePhoneNumber = 1,
        UserBindingTypeEmailAddress = 2,
    };
    Q_ENUM(VELKLinkEnumUserBindingType)

    // Type numbers of the optional fields of a sign-in request (3 is unused).
    enum VELKLinkEnumLoginExtensionType
    {
        LoginExtensionTypePlatform = 1,
        LoginExtensionTypeBrand = 2,
        LoginExtensionTypeType = 4,
        LoginExtensionTypeLoginType = 5,
        LoginExtensionTypeCaptcha = 6,
        LoginExtensionTypeUserAgent = 7,
    };
    Q_ENUM(VELKLinkEnumLoginExtensionType)

    // Result of the general response.
    enum VELKLinkEnumGeneralResponseResult
    {
        GeneralResponseResultError = 0,
        GeneralResponseResultFail = 1,
        GeneralResponseResultUnsupport = 2,
        GeneralResponseResultException = 3,
        GeneralResponseResultBusy = 4,
        GeneralResponseResultNoPermission = 5,
        GeneralResponseResultAck = 129,
    };
    Q_ENUM(VELKLinkEnumGeneralResponseResult)

    // Purpose and channel of a requested verification code: bit 7 set for e-mail,
    // clear for a phone number, the low bits name the same four purposes.
    enum VELKLinkEnumCaptchaType
    {
        CaptchaTypeError = 0,
        CaptchaTypePhoneNumberRegister = 1,
        CaptchaTypePhoneNumberBind = 2,
        CaptchaTypePhoneNumberUnbind = 3,
        CaptchaTypePhoneNumberChangePassword = 4,
        CaptchaTypeEmailAddressRegister = 129,
        CaptchaTypeEmailAddressBind = 130,
        CaptchaTypeEmailAddressUnbind = 131,
        CaptchaTypeEmailAddressChangePassword = 132,
    };
    Q_ENUM(VELKLinkEnumCaptchaType)

    // Result of a verification-code request.
    enum VELKLinkEnumCaptchaApplicationResult
    {
        CaptchaApplicationResultError = 0,
        CaptchaApplicationResultFailSend = 1,
        CaptchaApplicationResultPhoneNumberAlreadyRegistered = 2,
        CaptchaApplicationResultEmailAddressAlreadyRegistered = 3,
        CaptchaApplicationResultPhoneNumberNotRegistered = 4,
        CaptchaApplicationResultEmailAddressNotRegistered = 5,
        CaptchaApplicationResultLimitControl = 6,
        CaptchaApplicationResultUnsupportedUnbind = 7,
        CaptchaApplicationResultSuccessSendToPhoneNumber = 129,
        CaptchaApplicationResultSuccessSendToEmailAddress = 130,
    };
    Q_ENUM(VELKLinkEnumCaptchaApplicationResult)

    // Type numbers of the optional fields of a terminal's information.
    enum VELKLinkEnumDeviceInfoOptionType
    {
        DeviceInfoOptionTypeBrand = 2,
        DeviceInfoOptionTypeType = 3,
        DeviceInfoOptionTypeRemark = 4,
        DeviceInfoOptionTypeOnlineState = 5,
    };
    Q_ENUM(VELKLinkEnumDeviceInfoOptionType)

    // Result of binding a terminal (WAS: the terminal was already bound).
    enum VELKLinkEnumBindDeviceResult
    {
        BindDeviceResultFailed = 1,
        BindDeviceResultOffline = 2,
        BindDeviceResultTooMuch = 3,
        BindDeviceResultNoPermission = 4,
        BindDeviceResultNotExist = 5,
        BindDeviceResultWAS = 6,
        BindDeviceResultSuccess = 129,
    };
    Q_ENUM(VELKLinkEnumBindDeviceResult)

    // Whether a terminal is bound to a user or to a team.
    enum VELKLinkEnumTrmlBindingType
    {
        TrmlBindingTypeError = 0,
        TrmlBindingTypeUser = 1,
        TrmlBindingTypeTeam = 2,
    };
    Q_ENUM(VELKLinkEnumTrmlBindingType)

    // The same distinction for binding requests.
    enum VELKLinkEnumBindingType
    {
        BindingTypeError = 0,
        BindingTypeUser = 1,
        BindingTypeTeam = 2,
    };
    Q_ENUM(VELKLinkEnumBindingType)

    // Result of unbinding a terminal.
    enum VELKLinkEnumDisbindDeviceResult
    {
        DisbindDeviceResultError = 0,
        DisbindDeviceResultFailed = 1,
        DisbindDeviceResultNoPermission = 2,
        DisbindDeviceResultSuccess = 129,
    };
    Q_ENUM(VELKLinkEnumDisbindDeviceResult)

    // Direction of an inbox query from its time stamp: later than (GT), earlier than (LT).
    enum VELKLinkEnumMessageQueryCompare
    {
        MessageQueryCompareError = 0,
        MessageQueryCompareGT = 1,
        MessageQueryCompareLT = 2,
    };
    Q_ENUM(VELKLinkEnumMessageQueryCompare)

    // Video quality of a camera channel: 1 video off, 129 automatic, then
    // LD 320p, SD 480p, HD 720p, FHD 1080p.
    enum VELKLinkEnumVideoQuality
    {
        VideoQualityError = 0,
        VideoQualityNone = 1,
        VideoQualityAuto = 129,
        VideoQualityLD = 130,
        VideoQualitySD = 131,
        VideoQualityHD = 132,
        VideoQualityFHD = 133,
    };
    Q_ENUM(VELKLinkEnumVideoQuality)

    // When automatic recording starts: at power-up or at take-off.
    enum VELKLinkEnumRecordingCondition
    {
        RecordingConditionError = 0,
        RecordingConditionStartUp = 1,
        RecordingConditionTakeOff = 2,
    };
    Q_ENUM(VELKLinkEnumRecordingCondition)

    // Result of a video-quality change.
    enum VELKLinkEnumChangeVideoQualityReault
    {
        ChangeVideoQualityReaultFailed = 1,
        ChangeVideoQualityReaultFailedWithoutVideo = 2,
        ChangeVideoQualityReaultSuccess = 129,
    };
    Q_ENUM(VELKLinkEnumChangeVideoQualityReault)

    // Result of setting a channel's video transmission (NotExist: no such channel,
    // NotConnected: camera not connected).
    enum VELKLinkEnumVideoQualitySetResult
    {
        VideoQualitySetResultError = 0,
        VideoQualitySetResultFailedButTransmitting = 1,
        VideoQualitySetResultFailed = 2,
        VideoQualitySetResultNotExist = 3,
        VideoQualitySetResultNotConnected = 4,
        VideoQualitySetResultNoPermission = 5,
        VideoQualitySetResultSuccess = 129,
    };
    Q_ENUM(VELKLinkEnumVideoQualitySetResult)

    // Why a camera's recording state changed.
    enum VELKLinkEnumRecordingChangeReason
    {
        RecordingChangeReasonError = 0,
        RecordingChangeReasonPerson = 1,
        RecordingChangeReasonNotEnoughStorage = 2,
    };
    Q_ENUM(VELKLinkEnumRecordingChangeReason)

    enum VELKLinkEnumVideoResolution
    {
        VideoResolution320p = 1,
        VideoResolution480p = 2,
        VideoResolution720p = 3,
        VideoResolution1080p = 4,
    };
    Q_ENUM(VELKLinkEnumVideoResolution)

    // The numbers of VELKLinkEnumDeviceInfoOptionType under the word console.
    enum LinkEnumConsoleInfoType
    {
        ConsoleInfoTypeBrand = 2,
        ConsoleInfoTypeType = 3,
        ConsoleInfoTypeRemark = 4,
        ConsoleInfoTypeStatus = 5,
    };
    Q_ENUM(LinkEnumConsoleInfoType)

    // Type numbers of the optional fields of a user's information.
    enum LinkEnumUserInfoExtensionsType
    {
        UserInfoExtensionsTypeNickname = 1,
        UserInfoExtensionsTypePhoneNumber = 2,
        UserInfoExtensionsTypeEmailAddress = 3,
    };
    Q_ENUM(LinkEnumUserInfoExtensionsType)

    // 16-bit extension types of the key exchange: 0x000A, 0x0033, 0x0401, 0x0402, 0x0403.
    enum LinkEnumKeyExchangedExtension
    {
        KeyExchangedExtensionSupportedGround = 10,
        KeyExchangedExtensionKeyShare = 51,
        KeyExchangedExtensionExToken = 1025,
        KeyExchangedExtensionDeviceID = 1026,
        KeyExchangedExtensionStartFlag = 1027,
    };
    Q_ENUM(LinkEnumKeyExchangedExtension)

    // 16-bit key-exchange group 0x0017: ECDH on P-256.
    enum LinkEnumKeyExchangedSupportedGroups
    {
        KeyExchangedSupportedGroupsECDHE_SECP256R1 = 23,
    };
    Q_ENUM(LinkEnumKeyExchangedSupportedGroups)

    // 16-bit content type of an inbox message, 0x0101 to 0x010B.
    enum LinkEnumMessageType
    {
        MessageTypeError = 0,
        MessageTypeNotcieTeamInvitation = 257,
        MessageTypeNoticeTeamInvitationReplied = 258,
        MessageTypeNoticeTeamMemberLeft = 259,
        MessageTypeNoticeTeamMemberRemoved = 260,
        MessageTypeNoticeTeamAccessTrmlModified = 261,
        MessageTypeNoticeTeamDisbanded = 262,
        MessageTypeNoticeTeamNameModified = 263,
        MessageTypeBindingTrmlToTeam = 264,
        MessageTypeDisbindingTrmlFromTeam = 265,
        MessageTypeNoticeTrmlRemarkModified = 266,
        MessageTypeNoticeMemberJoined = 267,
    };
    Q_ENUM(LinkEnumMessageType)

    // Priority of an inbox message; it has no 0 member, its error value is 1.
    enum LinkEnumMessagePriority
    {
        MessagePriorityError = 1,
        MessagePriorityLow = 2,
        MessagePriorityOrdinary = 3,
        MessagePriorityMedium = 4,
        MessagePriorityHight = 129,
    };
    Q_ENUM(LinkEnumMessagePriority)

    // Result of fetching an inbox message; success is 130.
    enum LinkEnumMessageGetResult
    {
        MessageGetError = 0,
        MessageNotExits = 1,
        MessageGetSuccess = 130,
    };
    Q_ENUM(LinkEnumMessageGetResult)

    // Result of creating a team.
    enum LinkEnumTeamCreateResult
    {
        TeamCreateResultError = 0,
        TeamCreateResultNameExist = 1,
        TeamCreateResultLimit = 2,
        TeamCreateResultSuccess = 129,
    };
    Q_ENUM(LinkEnumTeamCreateResult)

    // A user's answer to a team invitation.
    enum LinkEnumTeamInvitationReplyOperation
    {
        TeamInvitationReplyOperationError = 0,
        TeamInvitationReplyOperationRejection = 1,
        TeamInvitationReplyOperationAgress = 129,
    };
    Q_ENUM(LinkEnumTeamInvitationReplyOperation)

    // Role of a team member on a team's terminal.
    enum LinkEnumTeamTrmlAccessRole
    {
        TeamTrmlAccessRoleError = 0,
        TeamTrmlAccessRoleObserver = 1,
        TeamTrmlAccessRolePilot = 2,
        TeamTrmlAccessRoleManager = 3,
        TeamTrmlAccessRoleOwner = 4,
    };
    Q_ENUM(LinkEnumTeamTrmlAccessRole)

    // Recording format (Hevc: H.265).
    enum LinkEnumRecordingFormat
    {
        RecordingFormatError = 0,
        RecordingFormatHevc = 1,
    };
    Q_ENUM(LinkEnumRecordingFormat)

    // Limits of protocol fields: a Len key counts bytes, a Value key is an inclusive
    // numeric bound.
    enum LinkEnumBytesRange
    {
        AppDeviceBrandMinLen = 0,
        AppDeviceBrandMaxLen = 24,
        AppDeviceTypeMinLen = 0,
        AppDeviceTypeMaxLen = 24,
        AreaNumberMinValue = 1,
        AreaNumberMaxValue = 1999,
        PhoneNumberMinLen = 6,
        PhoneNumberMaxLnn = 11,
        EmailAddressMinLen = 6,
        EmailAddressMaxLen = 48,
        PasswordMinLen = 8,
        PasswordMaxLen = 16,
        NicknameMinLen = 1,
        NicknameMaxLen = 24,
        VerificationCodeMinValue = 100000,
        VerificationCodeMaxValue = 999999,
        ConsoleRemarkMinLen = 1,
        ConsoleRemarkMaxLen = 24,
        ConsoleQuantityMinValue = 0,
        ConsoleQuantityMaxValue = 230,
        DatabaseQueryOffsetMinValue = 0,
        DatabaseQueryOffsetMaxValue = 230,
        ConsoleBrandNameMinLen = 0,
        ConsoleBrandNameMaxLen = 24,
        ConsoleTypeNameMinLen = 0,
        ConsoleTypeNameMaxLen = 24,
        UserFeedbackConnectionWayMinLen = 0,
        UserFeedbackConnectionWayMaxLen = 64,
        UserFeedbackTitleMinLen = 0,
        UserFeedbackTitleMaxLen = 64,
        UserFeekbackContentMinLen = 10,
        UserFeekbackContentMaxLen = 720,
        VersionNameMinLen = 0,
        VersionNameMaxLen = 32,
        ConsoleUpdateContentMinLen = 0,
        ConsoleUpdateContentMaxLen = 1024,
        ConsoleFeedbackTipsInfoMinLen = 0,
        ConsoleFeedbackTipsInfoMaxLen = 255,
        MAVLinkDataMinLen = 8,
        MAVLinkDataMaxLen = 280,
        VideoDataMinLen = 0,
        VideoDataMaxLen = 1400,
        UserAgentMinLen = 0,
        UserAgentMaxLen = 255,
        TeamNameMinLen = 2,
        TeamNameMaxLen = 24,
    };
    Q_ENUM(LinkEnumBytesRange)

    // The identifying head of one inbox message. Two records with the same
    // messageID are the same message; inbox lists are ordered by timestamp.
    struct MessageBase
    {
        quint64 timestamp = 0;      // as carried by the server
        quint64 messageID = 0;      // the server's identifier of the message
        quint16 messageType = 0;    // a LinkEnumMessageType value, 0x0101..0x010B
        quint8 messagePriority = 0; // a LinkEnumMessagePriority value
        bool read = false;
    };

    // Contents of inbox messages, one record per content type (the number is
    // the type). CIDs are the 20 wire bytes; texts are decoded from UTF-8. A
    // field that a parse did not reach stays empty.
    struct MessageContent0x0101 // invited into a team
    {
        QByteArray teamCID;
        QString teamName;
        QByteArray operatorCID; // the inviter
        QString operatorNickname;
        QString inviteeInfo;
        quint8 result = 0; // 0 not answered, 1 joined, 2 refused, 3 withdrawn
    };
    struct MessageContent0x0102 // an invitation into the user's team answered
    {
        QByteArray teamCID;
        QString teamName;
        QString inviteeNickname;
        quint8 result = 0;
        QString inviteeInfo;
        QByteArray inviteeCID; // only with result 129 (accepted)
    };
    struct MessageContent0x0103 // a member left
    {
        QByteArray teamCID;
        QString teamName;
        QByteArray memberCID;
        QString memberNickname;
    };
    struct MessageContent0x0104 // a member removed by another user
    {
        QByteArray teamCID;
        QString teamName;
        QByteArray operatorCID;
        QString operatorNickname;
        QByteArray memberCID;
        QString memberNickname;
    };
    struct MessageContent0x0105 // a role on a team terminal passed to another member
    {
        QByteArray teamCID;
        QString teamName;
        QByteArray operatorCID;
        QString operatorNickname;
        QByteArray terminalCID;
        QString terminalRemark;
        quint8 role = 0; // LinkEnumTeamTrmlAccessRole
        QByteArray oldMemberCID;
        QString oldMemberNickname;
        QByteArray newMemberCID;
        QString newMemberNickname;
    };
    struct MessageContent0x0106 // team disbanded
    {
        QByteArray teamCID;
        QString teamName;
        QByteArray operatorCID;
        QString operatorNickname;
    };
    struct MessageContent0x0107 // team renamed; teamName is the former name
    {
        QByteArray teamCID;
        QString teamName;
        QString newTeamName;
        QByteArray operatorCID;
        QString operatorNickname;
    };
    struct MessageContent0x0108 // terminal bound to a team
    {
        QByteArray teamCID;
        QString teamName;
        QByteArray operatorCID;
        QString operatorNickname;
        QByteArray terminalCID;
        QString terminalRemark;
    };
    struct MessageContent0x0109 // terminal unbound from a team
    {
        QByteArray teamCID;
        QString teamName;
        QByteArray operatorCID;
        QString operatorNickname;
        QByteArray terminalCID;
        QString terminalRemark;
    };
    struct MessageContent0x010a // a team terminal's remark changed
    {
        QByteArray teamCID;
        QString teamName;
        QByteArray operatorCID;
        QString operatorNickname;
        QByteArray terminalCID;
        QString newTerminalRemark;
        QString oldTerminalRemark;
    };
    struct MessageContent0x010b // a member joined
    {
        QByteArray teamCID;
        QString teamName;
        QByteArray operatorCID;
        QString operatorNickname;
        QByteArray memberCID;
        QString memberNickname;
    };
};

Q_DECLARE_METATYPE(VELKLinkDataStruct::MessageBase)
