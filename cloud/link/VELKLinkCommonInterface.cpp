/*
 * Turns one-byte reply and state codes into text for the user, checks account and password input,
 * and supplies a few fixed or derived values for the link. Each description method holds its own
 * table and fallback row and hands both to describe, which picks a row and lets rowText translate
 * it or pass it on as written. checkAccount sends its input to the phone or the email check, and
 * both of these compare the whole text with a pattern through matchesWhole. The methods share no
 * changing state, so they can be called in any order.
 */
#include "VELKLinkCommonInterface.h"
#include "VELKLinkDeviceIdentity.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <iterator>

namespace {

// Used only by deviceID, which hands this category on so that messages about finding the
// identifier are logged under this name.
Q_LOGGING_CATEGORY(commonInterfaceLog, "VELKLinkCommonInterface::VELKLinkCommonInterface")

enum Translation
{
    // The text is a key for tr. It needs QT_TR_NOOP in its table so that lupdate collects it;
    // without the mark, tr finds no translation and returns the Chinese source.
    Translated,
    // The text is shown in Chinese whatever language is installed, so its row carries no
    // QT_TR_NOOP.
    AsWritten
};

// One line of a description table. Rows are filled in by position, so the order of the fields must
// stay as the tables write it: code, text, translation.
struct DescriptionRow
{
    // Compared with a uchar, so only values from 0 to 255 can match. In a fallback row it is never
    // read, and the 0 there does not stand for code 0.
    int code;
    const char *text; // UTF-8
    Translation translation;
};

// The translation is looked up on each call, not when the tables are built, so a language
// installed later takes effect at the next call. The context is this class, which is also the one
// lupdate records for marks inside its methods; a table moved out of them would lose its
// translations.
QString rowText(const DescriptionRow &row)
{
    return row.translation == Translated ? VELKLinkCommonInterface::tr(row.text)
                                         : QString::fromUtf8(row.text);
}

// N is taken from the array, so a table can gain rows without a count to keep up to date. The
// first row with the code wins, and a second row with the same code would never be reached.
template<std::size_t N>
QString describe(const DescriptionRow (&rows)[N], const DescriptionRow &fallback, uchar code)
{
    for (const DescriptionRow &row : rows) {
        if (row.code == code) {
            return rowText(row);
        }
    }
    // Reached by codes without a row, so a code that is new to this client still gives a readable
    // text rather than an empty one.
    return rowText(fallback);
}

// The patterns are anchored, and the match must also span the whole text:
// "$" alone would accept a trailing line feed.
bool matchesWhole(const QRegularExpression &pattern, const QString &text)
{
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() && match.capturedStart() == 0 && match.capturedLength() == text.size();
}

} // namespace

VELKLinkCommonInterface::VELKLinkCommonInterface(QObject *parent) : QObject(parent) {}

VELKLinkCommonInterface::~VELKLinkCommonInterface() = default;

// The pattern for the description methods below: low codes mostly name failures, and good outcomes
// start at 129. Here 129 gives the success text, while 3 has no row and gives the fallback.
QString VELKLinkCommonInterface::accessTrmlRoleGetResultDescription(uchar code)
{
    // Built once, on the first call, and holding only pointers to literals. QT_TR_NOOP marks a
    // text for lupdate and leaves it unchanged; the translating happens in rowText.
    static const DescriptionRow rows[] = {
        {0, "消息有误", AsWritten},
        {1, QT_TR_NOOP("团队不存在"), Translated},
        {2, QT_TR_NOOP("终端不存在"), Translated},
        {129, QT_TR_NOOP("获取成功"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知的应答结果"), Translated};
    return describe(rows, fallback, code);
}

// Code 0 has no row here and gives the fallback. The two successes differ in where the code was
// sent: 129 to the phone, 130 to the mailbox.
QString VELKLinkCommonInterface::applyCaptchaDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {1, QT_TR_NOOP("获取验证码失败，请稍后再试"), Translated},
        {2, QT_TR_NOOP("手机号码已被注册"), Translated},
        {3, QT_TR_NOOP("邮箱地址已被注册"), Translated},
        {4, QT_TR_NOOP("手机号码未注册"), Translated},
        {5, QT_TR_NOOP("邮箱地址未注册"), Translated},
        {6, QT_TR_NOOP("操作频繁，请稍后再试"), Translated},
        {129, QT_TR_NOOP("申请验证码成功，验证码已发送至手机"), Translated},
        {130, QT_TR_NOOP("申请验证码成功，验证码已发送至电子邮箱"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知的验证码申请应答结果"), Translated};
    return describe(rows, fallback, code);
}

// Code 0 has a translated text of its own here, unlike the tables that give it an AsWritten one.
QString VELKLinkCommonInterface::autoRecordingSetResultDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, QT_TR_NOOP("错误"), Translated},       {1, QT_TR_NOOP("失败"), Translated},
        {2, QT_TR_NOOP("通道不存在"), Translated}, {3, QT_TR_NOOP("无权限"), Translated},
        {129, QT_TR_NOOP("成功"), Translated},
    };
    // This wording differs by one character from the fallback of other tables. The source text is
    // the translation key, so each wording needs its own entry in the translation files.
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知应答结果"), Translated};
    return describe(rows, fallback, code);
}

QString VELKLinkCommonInterface::bindingDeviceResultDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {1, QT_TR_NOOP("绑定失败"), Translated},
        {2, QT_TR_NOOP("终端不在线"), Translated},
        {3, QT_TR_NOOP("绑定终端数量超过上限"), Translated},
        {4, QT_TR_NOOP("无绑定权限"), Translated},
        {5, QT_TR_NOOP("终端不存在"), Translated},
        {6, QT_TR_NOOP("终端已被绑定"), Translated},
        {129, QT_TR_NOOP("绑定成功"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知的应答结果"), Translated};
    return describe(rows, fallback, code);
}

// Describes a setting rather than the outcome of a request: from 130 to 133 the resolution rises,
// so 132 gives the 720p text, and 129 stands for automatic choice.
QString VELKLinkCommonInterface::cameraQualityDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, QT_TR_NOOP("错误"), Translated},
        {1, QT_TR_NOOP("无质量"), Translated},
        {129, QT_TR_NOOP("自动"), Translated},
        {130, QT_TR_NOOP("流畅（320p）/普清"), Translated},
        {131, QT_TR_NOOP("标清（480p）"), Translated},
        {132, QT_TR_NOOP("高清（720p）"), Translated},
        {133, QT_TR_NOOP("全高清（1080p）"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知视频质量"), Translated};
    return describe(rows, fallback, code);
}

// Describes a state, not a reply. Codes 3 and 4 keep apart a camera that is not connected and one
// that was pulled out.
QString VELKLinkCommonInterface::cameraStateDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, QT_TR_NOOP("错误"), Translated},         {1, QT_TR_NOOP("未知"), Translated},
        {2, QT_TR_NOOP("通道不存在"), Translated},   {3, QT_TR_NOOP("摄像头未连接"), Translated},
        {4, QT_TR_NOOP("摄像头被拔出"), Translated}, {129, QT_TR_NOOP("摄像头已连接"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知应答结果"), Translated};
    return describe(rows, fallback, code);
}

QString VELKLinkCommonInterface::createTeamResultDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, "消息有误", AsWritten},
        {1, QT_TR_NOOP("创建团队失败，团队名称已存在"), Translated},
        {2, QT_TR_NOOP("创建团队失败，团队数量已达上限"), Translated},
        {129, QT_TR_NOOP("创建团队成功"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知的应答结果"), Translated};
    return describe(rows, fallback, code);
}

QString VELKLinkCommonInterface::disbindingDeviceResultDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, "消息有误", AsWritten},
        {1, QT_TR_NOOP("解绑失败,可能该终端不存在"), Translated},
        {2, QT_TR_NOOP("无解绑权限"), Translated},
        {129, QT_TR_NOOP("解绑成功"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知的应答结果"), Translated};
    return describe(rows, fallback, code);
}

QString VELKLinkCommonInterface::dissolveTeamResultDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, "消息有误", AsWritten},
        {1, QT_TR_NOOP("要解散的团队不存在"), Translated},
        {129, QT_TR_NOOP("团队已成功解散"), Translated},
    };
    // The fallback is AsWritten here, so an unlisted code such as 2 gives the Chinese text in
    // every language.
    static const DescriptionRow fallback = {0, "未知的应答结果", AsWritten};
    return describe(rows, fallback, code);
}

// Code 3 means an invitation is already waiting for an answer; it lies below 129 although its text
// reports no error.
QString VELKLinkCommonInterface::invitationResultDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, "消息有误", AsWritten},
        {1, QT_TR_NOOP("用户不存在"), Translated},
        {2, QT_TR_NOOP("用户已加入团队"), Translated},
        {3, QT_TR_NOOP("邀请已发送，等待确认"), Translated},
        {4, QT_TR_NOOP("用户加入团队达到上限"), Translated},
        {129, QT_TR_NOOP("成功发送邀请信息"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知的应答结果"), Translated};
    return describe(rows, fallback, code);
}

QString VELKLinkCommonInterface::leaveTeamResultDescriptioon(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, "消息有误", AsWritten},
        {1, QT_TR_NOOP("未加入该团队"), Translated},
        {2, QT_TR_NOOP("不允许退出团队"), Translated},
        {129, QT_TR_NOOP("退出团队成功"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知的应答结果"), Translated};
    return describe(rows, fallback, code);
}

// One set of codes covers sign-in, registration, password reset and signing in again after a lost
// connection. Success therefore has four codes, 129 to 132, and a test for 129 alone would miss
// the other three.
QString VELKLinkCommonInterface::loginResultDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {1, QT_TR_NOOP("登录失败，账号或密码错误"), Translated},
        {2, QT_TR_NOOP("登录失败次数过多，已被限制登录"), Translated},
        {3, QT_TR_NOOP("注册错误"), Translated},
        {4, QT_TR_NOOP("手机注册失败"), Translated},
        {5, QT_TR_NOOP("邮箱注册失败"), Translated},
        {6, QT_TR_NOOP("注册验证码不匹配"), Translated},
        {7, QT_TR_NOOP("修改密码验证码不匹配"), Translated},
        {8, QT_TR_NOOP("忘记密码修改密码失败"), Translated},
        {9, QT_TR_NOOP("断线重新登录失败"), Translated},
        {10, QT_TR_NOOP("自动登录失败"), Translated},
        {129, QT_TR_NOOP("登录成功"), Translated},
        {130, QT_TR_NOOP("注册登录成功"), Translated},
        {131, QT_TR_NOOP("重置密码登录成功"), Translated},
        {132, QT_TR_NOOP("断线重新登录成功"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知的登录结果"), Translated};
    return describe(rows, fallback, code);
}

QString VELKLinkCommonInterface::modifyTeamNameResultDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, "消息有误", AsWritten},
        {1, QT_TR_NOOP("团队名称已存在"), Translated},
        {2, QT_TR_NOOP("团队不存在"), Translated},
        {129, QT_TR_NOOP("修改团队名字成功"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知的应答结果"), Translated};
    return describe(rows, fallback, code);
}

QString VELKLinkCommonInterface::modifyTrmlRoleResultDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, "消息有误", AsWritten},
        {1, QT_TR_NOOP("团队不存在"), Translated},
        {2, QT_TR_NOOP("终端不存在"), Translated},
        {3, QT_TR_NOOP("权限不足"), Translated},
        {129, QT_TR_NOOP("修改成功"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知的应答结果"), Translated};
    return describe(rows, fallback, code);
}

// Codes 1 and 2 are both failures to apply the setting; they differ in whether a recording is
// running all the same.
QString VELKLinkCommonInterface::recordingSetResultDescrption(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, QT_TR_NOOP("错误"), Translated},
        {1, QT_TR_NOOP("设置失败，但正在录像中"), Translated},
        {2, QT_TR_NOOP("设置失败且没有录像"), Translated},
        {3, QT_TR_NOOP("通道不存在"), Translated},
        {4, QT_TR_NOOP("摄像头未连接"), Translated},
        {5, QT_TR_NOOP("无权限（平台）"), Translated},
        {129, QT_TR_NOOP("成功"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知应答结果"), Translated};
    return describe(rows, fallback, code);
}

// Both 129 and 130 mean the reply was taken: 129 after joining the team, 130 after declining. Code
// 130 must not be read as having joined.
QString VELKLinkCommonInterface::replyTeamInvitationsResultDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, QT_TR_NOOP("错误"), Translated},
        {1, QT_TR_NOOP("加入失败，团队不存在"), Translated},
        {2, QT_TR_NOOP("加入失败，团队已满员"), Translated},
        {3, QT_TR_NOOP("加入失败，加入团队达到上限"), Translated},
        {4, QT_TR_NOOP("加入失败，邀请失效"), Translated},
        {129, QT_TR_NOOP("已加入团队"), Translated},
        {130, QT_TR_NOOP("已拒绝邀请"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知应答结果"), Translated};
    return describe(rows, fallback, code);
}

QString VELKLinkCommonInterface::universalResponseDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, "消息有误", AsWritten},
        {1, QT_TR_NOOP("操作失败"), Translated},
        {2, QT_TR_NOOP("不受支持的操作"), Translated},
        {3, QT_TR_NOOP("服务器异常"), Translated},
        {4, QT_TR_NOOP("服务器繁忙"), Translated},
        {5, QT_TR_NOOP("误操作权限"), Translated},
        {129, QT_TR_NOOP("操作成功"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知的应答结果"), Translated};
    return describe(rows, fallback, code);
}

// As with recording, codes 1 and 2 both report a failed setting and tell apart whether video is
// still being sent.
QString VELKLinkCommonInterface::videoQualitySetResultDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, QT_TR_NOOP("错误"), Translated},
        {1, QT_TR_NOOP("设置失败，但视频传输中"), Translated},
        {2, QT_TR_NOOP("设置失败且无视频传输"), Translated},
        {3, QT_TR_NOOP("通道不存在"), Translated},
        {4, QT_TR_NOOP("摄像头未连接"), Translated},
        {5, QT_TR_NOOP("无权限（平台）"), Translated},
        {129, QT_TR_NOOP("成功"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知应答结果"), Translated};
    return describe(rows, fallback, code);
}

QString VELKLinkCommonInterface::watchTrmlDataResultDescription(uchar code)
{
    static const DescriptionRow rows[] = {
        {0, QT_TR_NOOP("错误"), Translated},       {1, QT_TR_NOOP("失败"), Translated},
        {2, QT_TR_NOOP("终端不在线"), Translated}, {3, QT_TR_NOOP("无权限"), Translated},
        {129, QT_TR_NOOP("成功"), Translated},
    };
    static const DescriptionRow fallback = {0, QT_TR_NOOP("未知应答结果"), Translated};
    return describe(rows, fallback, code);
}
// An "@" anywhere makes the text an email address; anything else, the empty text included, is
// judged as a phone number and gets that check's messages. The account is not changed, and
// errString is written only on failure.
bool VELKLinkCommonInterface::checkAccount(QString &account, QString &errString)
{
    if (account.contains(QLatin1Char('@'))) {
        return isEmailAddress(account, errString);
    }
    return isPhoneNumber(account, errString);
}

bool VELKLinkCommonInterface::isPhoneNumber(QString &phone, QString &errString)
{
    // Checked before the pattern so that a wrong length gets its own message. An empty text ends
    // here too.
    if (phone.size() != 11) {
        errString = tr("账号长度有误");
        return false;
    }
    // A 1, then one of 3, 4, 5, 7 or 8, then nine digits: "12345678901" has the right length but
    // fails on its second digit and gives the format message.
    static const QRegularExpression pattern(QStringLiteral("^1[34578]\\d{9}$"));
    if (!matchesWhole(pattern, phone)) {
        errString = tr("账号格式错误");
        return false;
    }
    return true;
}

bool VELKLinkCommonInterface::isEmailAddress(QString &email, QString &errString)
{
    if (email.size() < 6) {
        errString = tr("邮箱长度未达到最小要求");
        return false;
    }
    if (email.size() > 48) {
        errString = tr("邮箱长度超过限制");
        return false;
    }
    // The part before the "@" may hold dots, plus signs and hyphens. After it comes one name
    // without dots, one dot and an ending of at least two letters, so a second dot after the "@"
    // gives the format message.
    static const QRegularExpression pattern(QStringLiteral("^[\\w\\-+.]+@[\\w\\-]+\\.[A-Za-z]{2,}$"));
    if (!matchesWhole(pattern, email)) {
        errString = tr("邮箱地址格式错误");
        return false;
    }
    return true;
}

// Looks at length alone: 8 to 16 characters pass, both ends included, whatever they are.
bool VELKLinkCommonInterface::checkPassword(QString &password, QString &errString)
{
    // Set before the checks, so errString holds this text even when the result is true. Callers
    // must go by the return value, not by whether errString is empty.
    errString = QStringLiteral("Unknow error");
    if (password.size() < 8) {
        errString = tr("密码未达到最小长度");
        return false;
    }
    if (password.size() > 16) {
        errString = tr("密码超过长度限制");
        return false;
    }
    return true;
}

ushort VELKLinkCommonInterface::defaultAreaNumber()
{
    return 86;
}

QByteArray VELKLinkCommonInterface::versionNumber()
{
    return QByteArrayLiteral("2.2.0");
}

// Two raw bytes, not readable text; the literal's size sets the length.
QByteArray VELKLinkCommonInterface::encryptionAlgorithmList()
{
    return QByteArrayLiteral("\x13\x01");
}

// Six bytes, each field two bytes with the high byte first; the length field counts only the group
// bytes after it and must grow if a group is added. QByteArrayLiteral takes its size from the
// literal, whereas building from a plain char pointer would stop at the leading zero byte and give
// an empty array.
QByteArray VELKLinkCommonInterface::keyExchangeAlgorithmGroup()
{
    //  type 0x000A | length 2 | group 0x0017
    return QByteArrayLiteral("\x00\x0A\x00\x02\x00\x17");
}

// Derived from the wall clock: the low 32 bits of the milliseconds since the epoch. Calls within
// one millisecond return the same value, and the count starts again from 0 every 4294967296 ms,
// about 49.7 days.
uint VELKLinkCommonInterface::randomNumber()
{
    return uint(quint64(QDateTime::currentMSecsSinceEpoch()) & 0xFFFFFFFFu);
}

// Nothing is kept here: each call asks VELKLinkDeviceIdentity again, with all of its fallbacks
// allowed.
quint64 VELKLinkCommonInterface::deviceID()
{
    return VELKLinkDeviceIdentity::deviceId(VELKLinkDeviceIdentity::Fallbacks::All, commonInterfaceLog());
}
