#include "AppSettings.h"

#include "IniFileWriter.h"
#include "UnreadableCopies.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QLoggingCategory>
#include <QSettings>
#include <QStringList>

Q_LOGGING_CATEGORY(lcSettings, "App.Settings")

namespace {

// Qt reads what it can of a file it cannot parse and, at the next write,
// rewrites the file from that: whatever it could not read (the sign-in
// token, the remembered accounts) would be gone without a word. The file as
// it was is kept beside it first, once (every access until the next write
// finds the same file), readable by its owner only (it may hold the token).
// why: what could not be read.
void keepUnreadableFile(const QString &path, const QByteArray &content, const QString &why)
{
    const UnreadableCopies::Kept kept =
        UnreadableCopies::keep(path, content, UnreadableCopies::Naming::Numbered);
    if (kept.path.isEmpty()) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral("The settings file %1 cannot be read whole (%2), and a copy could not be kept (%3)")
                   .arg(path, why, kept.error);
        return;
    }
    if (!kept.isNew) {
        return;
    }
    qCWarning(lcSettings).noquote()
        << QStringLiteral(
               "The settings file %1 cannot be read whole (%2): what could be read stays in use, and the "
               "file as it was is kept in %3")
               .arg(path, why, kept.path);
}

} // namespace

QString AppSettings::dataDirectoryPath()
{
    // Under the home folder on every system, like the library's device id: a
    // runtime folder (XDG_RUNTIME_DIR) is emptied at logout.
    return QDir::homePath() + QStringLiteral("/AppData/Local/VELK/KestrowTransmission/Data");
}

QString AppSettings::settingsFilePath()
{
    return dataDirectoryPath() + QStringLiteral("/KestrowTransmission.ini");
}

std::unique_ptr<QSettings> AppSettings::open()
{
    auto settings = std::make_unique<QSettings>(settingsFilePath(), QSettings::IniFormat);
    // Qt parses a group's lines when one of its keys is first read: all of
    // them now, so that the status covers the whole file.
    settings->allKeys();
    QFile file(settings->fileName());
    if (!file.open(QIODevice::ReadOnly)) {
        return settings;
    }
    const QByteArray text = file.readAll();
    // A file cut short inside a value is no format error to Qt: an unclosed
    // "@ByteArray(" (the sign-in token) reads as the text it is.
    QStringList why;
    why << (settings->status() == QSettings::FormatError ? QStringLiteral("lines it cannot parse")
                                                         : IniFileWriter::unreadableValues(text, *settings));
    // The token is written only while automatic sign-in is on, after its
    // switch: a token without it is a file cut between the two lines (they
    // stand next to each other), or a switch whose line was damaged. Read
    // as off, it would have the token removed at the next start.
    if (settings->contains(QLatin1String(AuTokenKey)) && !settings->contains(QLatin1String(AutoLoginKey))) {
        why << QStringLiteral("a sign-in token without its %1 line").arg(QLatin1String(AutoLoginKey));
    }
    why.removeAll(QString());
    if (!why.isEmpty()) {
        keepUnreadableFile(settings->fileName(), text, why.join(QStringLiteral("; ")));
    }
    return settings;
}

bool AppSettings::exitToTray()
{
    return open()->value(QLatin1String(ExitToTrayKey)).toBool();
}

void AppSettings::setExitToTray(bool exitToTray)
{
    open()->setValue(QLatin1String(ExitToTrayKey), exitToTray);
}

bool AppSettings::isFirstExit()
{
    return open()->value(QLatin1String(ExitToTrayKey)).toString().isEmpty();
}

bool AppSettings::autoLogin()
{
    return open()->value(QLatin1String(AutoLoginKey), false).toBool();
}

void AppSettings::setAutoLogin(bool autoLogin)
{
    open()->setValue(QLatin1String(AutoLoginKey), autoLogin);
}

QString AppSettings::account()
{
    return open()->value(QLatin1String(AccountKey), QString()).toString();
}

void AppSettings::setAccount(const QString &account)
{
    open()->setValue(QLatin1String(AccountKey), account);
}

QString AppSettings::language()
{
    return open()
        ->value(QLatin1String(LanguageKey), QLocale::languageToString(QLocale::system().language()))
        .toString();
}

void AppSettings::setLanguage(const QString &language)
{
    open()->setValue(QLatin1String(LanguageKey), language);
}

QString AppSettings::ignoreVersion()
{
    return open()->value(QLatin1String(IgnoreVersionKey)).toString();
}

void AppSettings::setIgnoreVersion(const QString &version)
{
    open()->setValue(QLatin1String(IgnoreVersionKey), version);
}

QString AppSettings::updateUrl()
{
    const QString url = open()->value(QLatin1String(UpdateUrlKey)).toString();
    return url.isEmpty() ? QString::fromLatin1(DefaultUpdateUrl) : url;
}

void AppSettings::setUpdateUrl(const QString &url)
{
    open()->setValue(QLatin1String(UpdateUrlKey), url);
}

int AppSettings::windowsCount()
{
    return open()->value(QLatin1String(WindowsCountKey)).toInt();
}

void AppSettings::setWindowsCount(int count)
{
    open()->setValue(QLatin1String(WindowsCountKey), count);
}

QByteArray AppSettings::token()
{
    return open()->value(QLatin1String(AuTokenKey)).toByteArray();
}

bool AppSettings::hasToken()
{
    return open()->contains(QLatin1String(AuTokenKey));
}

bool AppSettings::setToken(const QByteArray &token, QString *error)
{
    prepareFolder();
    // Written through a scratch copy, checked, and put in the file's place
    // as a new file for its owner only (it holds the token): whatever stood
    // there (a folder, a file that cannot be written) keeps its mode, and a
    // failure leaves the file as it was.
    IniFileWriter writer(settingsFilePath());
    // A QByteArray value is written as @ByteArray(...) with escapes: every
    // byte comes back as it went in.
    writer.settings()->setValue(QLatin1String(AuTokenKey), token);
    if (!writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error) {
            *error = writer.errorString();
        }
        return false;
    }
    return true;
}

bool AppSettings::removeToken(QString *error)
{
    if (!hasToken()) {
        return true;
    }
    IniFileWriter writer(settingsFilePath());
    writer.settings()->remove(QLatin1String(AuTokenKey));
    // The file keeps the mode it has.
    const QFileDevice::Permissions mode = QFile::permissions(settingsFilePath());
    if (!writer.commit(mode)) {
        if (error) {
            *error = writer.errorString();
        }
        return false;
    }
    return true;
}

void AppSettings::prepareFolder()
{
    const QString folder = dataDirectoryPath();
    if (!QDir().exists(folder)) {
        QDir().mkpath(folder);
    }
    // The program's own folder: nobody else lists what it keeps.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
