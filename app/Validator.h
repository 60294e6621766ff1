#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Input checks shared by the sign-in, registration and personal-centre code
// and by QML (singleton "Validator" of "VELK.Utils"). Stateless; any thread.
class Validator : public QObject
{
    Q_OBJECT
public:
    static Validator *instance();

    // ^[\w\-+.]+@[\w\-]+\.[A-Za-z]{2,}$ (ASCII word characters).
    Q_INVOKABLE static bool isEmail(const QString &value);
    // Eleven digits: 1, then a mainland operator's second and third digits.
    Q_INVOKABLE static bool isPhoneNumber(const QString &value);
    // 8 to 16 characters of which at least three of the four classes occur:
    // digit, lower-case letter, upper-case letter, punctuation
    // `~!@#$%^&*(){}|[]\:";'<>?,./ and blank. The bytes are read as UTF-8.
    Q_INVOKABLE static bool passwordComplexEnough(const QByteArray &password);
    // Six decimal digits.
    Q_INVOKABLE static bool isCaptcha(const QString &value);
    // A device CID is 20 bytes; its content plays no part.
    Q_INVOKABLE static bool isDeviceCID(const QByteArray &cid);
    // A nickname the cloud accepts: after trimming (the library sends it
    // trimmed), 1 to 24 bytes of UTF-8 (the wire's limits).
    Q_INVOKABLE static bool isNickname(const QString &nickname);
    // A team name the cloud accepts: after trimming, 2 to 24 bytes of UTF-8.
    Q_INVOKABLE static bool isTeamName(const QString &name);

private:
    explicit Validator(QObject *parent = nullptr);
};
