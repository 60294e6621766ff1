/*
 * Pins the numbers and names that VELKLinkDataStruct exposes through Qt's meta-object system. The
 * first test walks a hand-written table in step with the meta-object and compares position by
 * position, so order matters as much as content. The others take the routes by which callers reach
 * the same data: QMetaEnum lookups, a struct carried in a QVariant, and keys read from a QML
 * document. They share no mutable state of their own, but the QML type registration lasts for the
 * whole process.
 */
#include "VELKLinkDataStruct.h"

#include "qt_printers.h"

#include <QMetaEnum>
#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// What one enumeration is expected to look like. Rows are matched by index, not looked up by name,
// so adding, removing or moving an enumeration in the class calls for the same change at the same
// place in the table.
struct EnumTable
{
    // Points at a string literal, so nothing is owned or freed. It is compared as text, letter by
    // letter, so the spelling has to be that of the declaration.
    const char *name;
    // Keys in declaration order. The values are int because that is what QMetaEnum::value()
    // returns.
    std::vector<std::pair<const char *, int>> keys;
};

// Every enumeration in meta-object order, every key with its wire value.
const EnumTable enumTables[] = {
    {"VELKLinkEnumLoginResult",
     {{"LoginResultFailed", 1},
      {"LoginResultLoginFailedTimesTooMuch", 2},
      {"LoginResultRegisterError", 3},
      {"LoginResultPhoneRegisterFailed", 4},
      {"LoginResultEmailRegisterFailed", 5},
      {"LoginResultRegisterVerificationCodeError", 6},
      {"LoginResultModifyPasswordVerificationCodeError", 7},
      {"LoginResultFindBackPasswordVerificationCodeError", 8},
      {"LoginResultReloginFailed", 9},
      {"LoginResultAutoLoginFailed", 10},
      {"LoginResultLoginSuccess", 129},
      {"LoginResultRegisterLoginSuccess", 130},
      {"LoginResultFindbackPasswordLoginSuccess", 131},
      {"LoginResultReloginSuccess", 132}}},
    {"VELKLinkEnumLoginType",
     {{"LoginTypeError", 0},
      {"LoginTypeNormal", 1},
      {"LoginTypeRegister", 2},
      {"LoginTypeResetPassword", 3}}},
    {"VELKLinkEnumUserBindingType",
     {{"UserBindingTypeError", 0}, {"UserBindingTypePhoneNumber", 1}, {"UserBindingTypeEmailAddress", 2}}},
    {"VELKLinkEnumLoginExtensionType",
     {{"LoginExtensionTypePlatform", 1},
      {"LoginExtensionTypeBrand", 2},
      {"LoginExtensionTypeType", 4},
      {"LoginExtensionTypeLoginType", 5},
      {"LoginExtensionTypeCaptcha", 6},
      {"LoginExtensionTypeUserAgent", 7}}},
    {"VELKLinkEnumGeneralResponseResult",
     {{"GeneralResponseResultError", 0},
      {"GeneralResponseResultFail", 1},
      {"GeneralResponseResultUnsupport", 2},
      {"GeneralResponseResultException", 3},
      {"GeneralResponseResultBusy", 4},
      {"GeneralResponseResultNoPermission", 5},
      {"GeneralResponseResultAck", 129}}},
    {"VELKLinkEnumCaptchaType",
     {{"CaptchaTypeError", 0},
      {"CaptchaTypePhoneNumberRegister", 1},
      {"CaptchaTypePhoneNumberBind", 2},
      {"CaptchaTypePhoneNumberUnbind", 3},
      {"CaptchaTypePhoneNumberChangePassword", 4},
      {"CaptchaTypeEmailAddressRegister", 129},
      {"CaptchaTypeEmailAddressBind", 130},
      {"CaptchaTypeEmailAddressUnbind", 131},
      {"CaptchaTypeEmailAddressChangePassword", 132}}},
    {"VELKLinkEnumCaptchaApplicationResult",
     {{"CaptchaApplicationResultError", 0},
      {"CaptchaApplicationResultFailSend", 1},
      {"CaptchaApplicationResultPhoneNumberAlreadyRegistered", 2},
      {"CaptchaApplicationResultEmailAddressAlreadyRegistered", 3},
      {"CaptchaApplicationResultPhoneNumberNotRegistered", 4},
      {"CaptchaApplicationResultEmailAddressNotRegistered", 5},
      {"CaptchaApplicationResultLimitControl", 6},
      {"CaptchaApplicationResultUnsupportedUnbind", 7},
      {"CaptchaApplicationResultSuccessSendToPhoneNumber", 129},
      {"CaptchaApplicationResultSuccessSendToEmailAddress", 130}}},
    {"VELKLinkEnumDeviceInfoOptionType",
     {{"DeviceInfoOptionTypeBrand", 2},
      {"DeviceInfoOptionTypeType", 3},
      {"DeviceInfoOptionTypeRemark", 4},
      {"DeviceInfoOptionTypeOnlineState", 5}}},
    {"VELKLinkEnumBindDeviceResult",
     {{"BindDeviceResultFailed", 1},
      {"BindDeviceResultOffline", 2},
      {"BindDeviceResultTooMuch", 3},
      {"BindDeviceResultNoPermission", 4},
      {"BindDeviceResultNotExist", 5},
      {"BindDeviceResultWAS", 6},
      {"BindDeviceResultSuccess", 129}}},
    {"VELKLinkEnumTrmlBindingType",
     {{"TrmlBindingTypeError", 0}, {"TrmlBindingTypeUser", 1}, {"TrmlBindingTypeTeam", 2}}},
    {"VELKLinkEnumBindingType", {{"BindingTypeError", 0}, {"BindingTypeUser", 1}, {"BindingTypeTeam", 2}}},
    {"VELKLinkEnumDisbindDeviceResult",
     {{"DisbindDeviceResultError", 0},
      {"DisbindDeviceResultFailed", 1},
      {"DisbindDeviceResultNoPermission", 2},
      {"DisbindDeviceResultSuccess", 129}}},
    {"VELKLinkEnumMessageQueryCompare",
     {{"MessageQueryCompareError", 0}, {"MessageQueryCompareGT", 1}, {"MessageQueryCompareLT", 2}}},
    {"VELKLinkEnumVideoQuality",
     {{"VideoQualityError", 0},
      {"VideoQualityNone", 1},
      {"VideoQualityAuto", 129},
      {"VideoQualityLD", 130},
      {"VideoQualitySD", 131},
      {"VideoQualityHD", 132},
      {"VideoQualityFHD", 133}}},
    {"VELKLinkEnumRecordingCondition",
     {{"RecordingConditionError", 0}, {"RecordingConditionStartUp", 1}, {"RecordingConditionTakeOff", 2}}},
    {"VELKLinkEnumChangeVideoQualityReault",
     {{"ChangeVideoQualityReaultFailed", 1},
      {"ChangeVideoQualityReaultFailedWithoutVideo", 2},
      {"ChangeVideoQualityReaultSuccess", 129}}},
    {"VELKLinkEnumVideoQualitySetResult",
     {{"VideoQualitySetResultError", 0},
      {"VideoQualitySetResultFailedButTransmitting", 1},
      {"VideoQualitySetResultFailed", 2},
      {"VideoQualitySetResultNotExist", 3},
      {"VideoQualitySetResultNotConnected", 4},
      {"VideoQualitySetResultNoPermission", 5},
      {"VideoQualitySetResultSuccess", 129}}},
    {"VELKLinkEnumRecordingChangeReason",
     {{"RecordingChangeReasonError", 0},
      {"RecordingChangeReasonPerson", 1},
      {"RecordingChangeReasonNotEnoughStorage", 2}}},
    {"VELKLinkEnumVideoResolution",
     {{"VideoResolution320p", 1},
      {"VideoResolution480p", 2},
      {"VideoResolution720p", 3},
      {"VideoResolution1080p", 4}}},
    {"LinkEnumConsoleInfoType",
     {{"ConsoleInfoTypeBrand", 2},
      {"ConsoleInfoTypeType", 3},
      {"ConsoleInfoTypeRemark", 4},
      {"ConsoleInfoTypeStatus", 5}}},
    {"LinkEnumUserInfoExtensionsType",
     {{"UserInfoExtensionsTypeNickname", 1},
      {"UserInfoExtensionsTypePhoneNumber", 2},
      {"UserInfoExtensionsTypeEmailAddress", 3}}},
    {"LinkEnumKeyExchangedExtension",
     {{"KeyExchangedExtensionSupportedGround", 10},
      {"KeyExchangedExtensionKeyShare", 51},
      {"KeyExchangedExtensionExToken", 1025},
      {"KeyExchangedExtensionDeviceID", 1026},
      {"KeyExchangedExtensionStartFlag", 1027}}},
    {"LinkEnumKeyExchangedSupportedGroups", {{"KeyExchangedSupportedGroupsECDHE_SECP256R1", 23}}},
    {"LinkEnumMessageType",
     {{"MessageTypeError", 0},
      {"MessageTypeNotcieTeamInvitation", 257},
      {"MessageTypeNoticeTeamInvitationReplied", 258},
      {"MessageTypeNoticeTeamMemberLeft", 259},
      {"MessageTypeNoticeTeamMemberRemoved", 260},
      {"MessageTypeNoticeTeamAccessTrmlModified", 261},
      {"MessageTypeNoticeTeamDisbanded", 262},
      {"MessageTypeNoticeTeamNameModified", 263},
      {"MessageTypeBindingTrmlToTeam", 264},
      {"MessageTypeDisbindingTrmlFromTeam", 265},
      {"MessageTypeNoticeTrmlRemarkModified", 266},
      {"MessageTypeNoticeMemberJoined", 267}}},
    {"LinkEnumMessagePriority",
     {{"MessagePriorityError", 1},
      {"MessagePriorityLow", 2},
      {"MessagePriorityOrdinary", 3},
      {"MessagePriorityMedium", 4},
      {"MessagePriorityHight", 129}}},
    {"LinkEnumMessageGetResult",
     {{"MessageGetError", 0}, {"MessageNotExits", 1}, {"MessageGetSuccess", 130}}},
    {"LinkEnumTeamCreateResult",
     {{"TeamCreateResultError", 0},
      {"TeamCreateResultNameExist", 1},
      {"TeamCreateResultLimit", 2},
      {"TeamCreateResultSuccess", 129}}},
    {"LinkEnumTeamInvitationReplyOperation",
     {{"TeamInvitationReplyOperationError", 0},
      {"TeamInvitationReplyOperationRejection", 1},
      {"TeamInvitationReplyOperationAgress", 129}}},
    {"LinkEnumTeamTrmlAccessRole",
     {{"TeamTrmlAccessRoleError", 0},
      {"TeamTrmlAccessRoleObserver", 1},
      {"TeamTrmlAccessRolePilot", 2},
      {"TeamTrmlAccessRoleManager", 3},
      {"TeamTrmlAccessRoleOwner", 4}}},
    {"LinkEnumRecordingFormat", {{"RecordingFormatError", 0}, {"RecordingFormatHevc", 1}}},
    {"LinkEnumBytesRange",
     {{"AppDeviceBrandMinLen", 0},
      {"AppDeviceBrandMaxLen", 24},
      {"AppDeviceTypeMinLen", 0},
      {"AppDeviceTypeMaxLen", 24},
      {"AreaNumberMinValue", 1},
      {"AreaNumberMaxValue", 1999},
      {"PhoneNumberMinLen", 6},
      {"PhoneNumberMaxLnn", 11},
      {"EmailAddressMinLen", 6},
      {"EmailAddressMaxLen", 48},
      {"PasswordMinLen", 8},
      {"PasswordMaxLen", 16},
      {"NicknameMinLen", 1},
      {"NicknameMaxLen", 24},
      {"VerificationCodeMinValue", 100000},
      {"VerificationCodeMaxValue", 999999},
      {"ConsoleRemarkMinLen", 1},
      {"ConsoleRemarkMaxLen", 24},
      {"ConsoleQuantityMinValue", 0},
      {"ConsoleQuantityMaxValue", 230},
      {"DatabaseQueryOffsetMinValue", 0},
      {"DatabaseQueryOffsetMaxValue", 230},
      {"ConsoleBrandNameMinLen", 0},
      {"ConsoleBrandNameMaxLen", 24},
      {"ConsoleTypeNameMinLen", 0},
      {"ConsoleTypeNameMaxLen", 24},
      {"UserFeedbackConnectionWayMinLen", 0},
      {"UserFeedbackConnectionWayMaxLen", 64},
      {"UserFeedbackTitleMinLen", 0},
      {"UserFeedbackTitleMaxLen", 64},
      {"UserFeekbackContentMinLen", 10},
      {"UserFeekbackContentMaxLen", 720},
      {"VersionNameMinLen", 0},
      {"VersionNameMaxLen", 32},
      {"ConsoleUpdateContentMinLen", 0},
      {"ConsoleUpdateContentMaxLen", 1024},
      {"ConsoleFeedbackTipsInfoMinLen", 0},
      {"ConsoleFeedbackTipsInfoMaxLen", 255},
      {"MAVLinkDataMinLen", 8},
      {"MAVLinkDataMaxLen", 280},
      {"VideoDataMinLen", 0},
      {"VideoDataMaxLen", 1400},
      {"UserAgentMinLen", 0},
      {"UserAgentMaxLen", 255},
      {"TeamNameMinLen", 2},
      {"TeamNameMaxLen", 24}}},
};

// Works from the outside in: the number of enumerations, then each name and kind, then the number
// of keys, then each key with its value. The counts are checked first because the loops index by
// them.
TEST(VELKLinkDataStruct, EveryEnumerationKeyAndValueIsRegistered)
{
    const QMetaObject &meta = VELKLinkDataStruct::staticMetaObject;
    // enumeratorCount() includes inherited enumerations and enumeratorOffset() is how many of
    // those come first, so the difference is what the class declares itself. A mismatch ends the
    // test here, since the rows would no longer line up and each later one would report a
    // misleading failure.
    ASSERT_EQ(meta.enumeratorCount() - meta.enumeratorOffset(), int(std::size(enumTables)));
    for (int i = 0; i < int(std::size(enumTables)); ++i) {
        const EnumTable &table = enumTables[i];
        // enumerator() takes an index that counts inherited entries too, so row 0 corresponds to
        // the offset and not to 0.
        const QMetaEnum e = meta.enumerator(meta.enumeratorOffset() + i);
        EXPECT_STREQ(e.name(), table.name);
        // Registered as a plain enumeration and not as flags: the values are alternatives, not
        // bits to be combined. 129 as flags would read as 128 and 1 together.
        EXPECT_FALSE(e.isFlag()) << table.name;
        // Unscoped keys are members of the class itself, which lets code write
        // VELKLinkDataStruct::MessagePriorityHight without the enumeration's name and convert it
        // to int implicitly.
        EXPECT_FALSE(e.isScoped()) << table.name;
        // Must stop the test and not merely record a failure: the loop below runs to the
        // meta-object's count and indexes the vector unchecked, so one surplus key would read past
        // its end.
        ASSERT_EQ(e.keyCount(), int(table.keys.size())) << table.name;
        for (int k = 0; k < e.keyCount(); ++k) {
            // Compared by position, so two swapped keys fail even if both keep their values.
            EXPECT_STREQ(e.key(k), table.keys[k].first) << table.name;
            EXPECT_EQ(e.value(k), table.keys[k].second) << table.name << "::" << table.keys[k].first;
        }
    }
}

TEST(VELKLinkDataStruct, LookupsThroughTheMetaObject)
{
    const QMetaEnum priority = QMetaEnum::fromType<VELKLinkDataStruct::LinkEnumMessagePriority>();
    // valueToKey() gives null for a number without a key. The keys of this enumeration start at 1,
    // with MessagePriorityError, so a priority left at 0 has no name.
    EXPECT_EQ(priority.valueToKey(0), nullptr);
    EXPECT_STREQ(priority.valueToKey(129), "MessagePriorityHight");

    const QMetaEnum range = QMetaEnum::fromType<VELKLinkDataStruct::LinkEnumBytesRange>();
    // Counts keys, not distinct values: several limits share a number, such as 24, and each still
    // counts.
    EXPECT_EQ(range.keyCount(), 46);
    bool ok = false;
    // Looked up by name because the shared numbers make the reverse lookup ambiguous. A key that
    // is not found yields -1, and ok tells that apart from a real value.
    EXPECT_EQ(range.keyToValue("VerificationCodeMaxValue", &ok), 999999);
    EXPECT_TRUE(ok);

    const QMetaEnum result = QMetaEnum::fromType<VELKLinkDataStruct::VELKLinkEnumLoginResult>();
    EXPECT_EQ(result.valueToKey(0), nullptr);
    // The keys run from 1 to 10 and then from 129 to 132. 0 lies below the first group and 128
    // just below the second, so both edges are shown to be without a key.
    EXPECT_EQ(result.valueToKey(128), nullptr);
}

TEST(VELKLinkDataStruct, MessageBaseTravelsAsVariant)
{
    VELKLinkDataStruct::MessageBase base;
    // Larger than 32 bits can hold, so a narrowed field would show up in the comparison below.
    base.timestamp = 1700000000123ULL;
    // Eight different bytes, so a lost or swapped one changes the number.
    base.messageID = 0x0102030405060708ULL;
    base.messageType = VELKLinkDataStruct::MessageTypeNoticeMemberJoined;
    base.messagePriority = VELKLinkDataStruct::MessagePriorityHight;
    base.read = true;
    const QVariant variant = QVariant::fromValue(base);
    // value() returns a default-constructed object when the variant holds some other type, so the
    // copy proves nothing until its fields are compared.
    const auto copy = variant.value<VELKLinkDataStruct::MessageBase>();
    EXPECT_EQ(copy.timestamp, base.timestamp);
    EXPECT_EQ(copy.messageID, base.messageID);
    // 0x010B is 1 * 256 + 11 = 267. A field only one byte wide would come back as 11.
    EXPECT_EQ(copy.messageType, 0x010B);
    EXPECT_EQ(copy.messagePriority, 129);
    EXPECT_TRUE(copy.read);
}

// QML sees the keys as members of the type; the type cannot be created.
TEST(VELKLinkDataStruct, QmlReadsKeysAndCannotCreate)
{
    // Has to run before a document that imports the module is loaded, or the import fails. Both
    // components below depend on it, and the message is what QML reports when a document tries to
    // create the type.
    qmlRegisterUncreatableType<VELKLinkDataStruct>("VELK.Controls", 1, 0, "VELKLinkDataStruct",
                                                   QStringLiteral("Can not be instanced!"));
    // Declared before the components and the created objects, so it is destroyed after them.
    QQmlEngine engine;

    QQmlComponent reader(&engine);
    // The properties are int, so each key arrives as its number and can be compared without the
    // C++ enumeration.
    reader.setData("import QtQml 2.15\nimport VELK.Controls 1.0\nQtObject {\n"
                   "  property int quality: VELKLinkDataStruct.VideoQualityHD\n"
                   "  property int extension: VELKLinkDataStruct.KeyExchangedExtensionExToken\n"
                   "  property int limit: VELKLinkDataStruct.PhoneNumberMaxLnn\n}",
                   QUrl());
    // create() hands ownership to the caller and returns null when the document has errors.
    std::unique_ptr<QObject> object(reader.create());
    ASSERT_TRUE(object) << reader.errorString().toStdString();
    // A property that does not exist would read as an invalid variant, hence 0, and fail here too.
    EXPECT_EQ(object->property("quality").toInt(), 132);
    EXPECT_EQ(object->property("extension").toInt(), 1025);
    EXPECT_EQ(object->property("limit").toInt(), 11);

    QQmlComponent creator(&engine);
    // Uses the same imports as the document that loaded above, so the difference lies in creating
    // the type.
    creator.setData("import QtQml 2.15\nimport VELK.Controls 1.0\nVELKLinkDataStruct {}", QUrl());
    std::unique_ptr<QObject> created(creator.create());
    EXPECT_FALSE(created);
    // A null object alone could also come from a syntax error or a failed import. The registered
    // message shows that the refusal is the intended one.
    EXPECT_TRUE(creator.errorString().contains(QStringLiteral("Can not be instanced!")))
        << creator.errorString().toStdString();
}

} // namespace
