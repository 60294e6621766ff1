/*
 * Judges input by its form alone, with nothing looked up. The e-mail, phone, password and captcha
 * checks each match a regular expression built on first use and kept; names are measured in UTF-8
 * bytes, a device CID by its size. The patterns carry their own ^ and $, since contains() would
 * otherwise accept a match inside a longer text.
 */
#include "Validator.h"

#include "VELKLinkDataStruct.h"

#include <QRegularExpression>

namespace {

const QRegularExpression &emailPattern()
{
    static const QRegularExpression re(QStringLiteral("^[\\w\\-+.]+@[\\w\\-]+\\.[A-Za-z]{2,}$"));
    return re;
}

const QRegularExpression &phonePattern()
{
    // The alternatives cover the first five digits, the closing \d{6} the other six. [^4\D] is any
    // digit but 4. A number starting 17412 fits 1[0-2]; one starting 17413 fits no branch.
    static const QRegularExpression re(QStringLiteral(
        "^1(?:3\\d{3}|5[^4\\D]\\d{2}|8\\d{3}|7(?:[0-35-9]\\d{2}|4(?:0\\d|1[0-2]|9\\d))|9[0-35-9]\\d{2}"
        "|6[2567]\\d{2}|4[579]\\d{2})\\d{6}$"));
    return re;
}

const QRegularExpression &passwordPattern()
{
    // The four character classes; each alternative asks for three of them.
    const QString digit = QStringLiteral("(?=.*[0-9])");
    const QString lower = QStringLiteral("(?=.*[a-z])");
    const QString upper = QStringLiteral("(?=.*[A-Z])");
    const QString punct = QStringLiteral("(?=.*[`~!@#$%^&*(){}|\\[\\]\\\\:\";'<>?,./ ])");
    // Lookaheads consume nothing, so the classes may occur in any order and .{8,16} still counts
    // from the start: "Abcdef12" passes by %1%2%3, "abcdef12" has two classes and fails.
    static const QRegularExpression re(
        QStringLiteral("^(?:(%1%2%3|%1%2%4|%1%3%4|%2%3%4)).{8,16}$").arg(digit, lower, upper, punct));
    return re;
}

const QRegularExpression &captchaPattern()
{
    static const QRegularExpression re(QStringLiteral("^\\d{6}$"));
    return re;
}

// The cloud counts names in bytes of UTF-8, as the library sends them:
// trimmed.
bool trimmedBytesWithin(const QString &text, int min, int max)
{
    // Eight characters of three bytes each make 24 bytes; blanks alone trim to 0.
    const int bytes = text.trimmed().toUtf8().size();
    return bytes >= min && bytes <= max;
}

} // namespace

Validator::Validator(QObject *parent) : QObject(parent) {}

Validator *Validator::instance()
{
    static Validator *validator = new Validator;
    return validator;
}

bool Validator::isEmail(const QString &value)
{
    return value.contains(emailPattern());
}

bool Validator::isPhoneNumber(const QString &value)
{
    return value.contains(phonePattern());
}

bool Validator::passwordComplexEnough(const QByteArray &password)
{
    return QString::fromUtf8(password).contains(passwordPattern());
}

bool Validator::isCaptcha(const QString &value)
{
    return value.contains(captchaPattern());
}

bool Validator::isDeviceCID(const QByteArray &cid)
{
    return cid.size() == 20;
}

bool Validator::isNickname(const QString &nickname)
{
    return trimmedBytesWithin(nickname, VELKLinkDataStruct::NicknameMinLen,
                              VELKLinkDataStruct::NicknameMaxLen);
}

bool Validator::isTeamName(const QString &name)
{
    return trimmedBytesWithin(name, VELKLinkDataStruct::TeamNameMinLen, VELKLinkDataStruct::TeamNameMaxLen);
}
