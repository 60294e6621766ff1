#include "AppSettings.h"

#include "IniFileWriter.h"
#include "IniScreen.h"
#include "UnreadableCopies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QLoggingCategory>
#include <QSettings>
#include <QStringList>

#include <sys/stat.h>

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

// The file's text as the program last saw it: read through open(), or
// written. A damaged text was kept aside when open() first read it, and a
// text the program wrote from what it could read is its own: neither is
// kept aside again.
struct Seen
{
    QString path;
    QByteArray text;
    bool valid = false;
};

Seen &lastSeen()
{
    static Seen seen;
    return seen;
}

// Values of the setters this run whose write the file did not take: the
// user's choice stands for the run (the window said that it is not kept).
QHash<QString, QVariant> &notKept()
{
    static QHash<QString, QVariant> values;
    return values;
}

// Why the settings file at path cannot be written, as far as can be told.
QString whyNotWritten(const QString &path)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.path());
    if (file.isDir()) {
        return QStringLiteral("a folder stands in its place");
    }
    if (!folder.exists()) {
        return QStringLiteral("its folder %1 could not be made").arg(folder.filePath());
    }
    if (!folder.isWritable()) {
        return QStringLiteral("its folder %1 is read-only").arg(folder.filePath());
    }
    if (file.exists() && !file.isWritable()) {
        return QStringLiteral("the file is read-only");
    }
    return QStringLiteral("the file system refused the write");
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
    // Made owner-only if an access makes them (the writer makes the folder
    // as it writes).
    const QStringList missing = missingFolders();
    // QSettings reads the file whole now (every section), or a copy without
    // what it must never parse (inifile/IniScreen.h).
    IniScreen::Reading reading = IniScreen::read(settingsFilePath());
    std::unique_ptr<QSettings> settings = std::move(reading.settings);
    // What the file holds when the access ends is what the program has
    // seen of it.
    QObject::connect(settings.get(), &QObject::destroyed, [missing] {
        ownerOnly(missing);
        noteSeen();
    });
    if (!reading.read) {
        return settings;
    }
    const QByteArray &text = reading.text;
    const Seen &seen = lastSeen();
    if (seen.valid && seen.path == settingsFilePath() && seen.text == text) {
        return settings;
    }
    // Among it a sign-in token cut short inside its "@ByteArray(", which Qt
    // reads as the text it is.
    QStringList why = IniFileWriter::notReadWhole(reading.screened, *settings);
    // The token is written only while automatic sign-in is on, after its
    // switch: a token without it is a file cut between the two lines (they
    // stand next to each other), or a switch whose line was damaged. Read
    // as off, it would have the token removed at the next start.
    if (settings->contains(QLatin1String(AuTokenKey)) && !settings->contains(QLatin1String(AutoLoginKey))) {
        why << QStringLiteral("a sign-in token without its %1 line").arg(QLatin1String(AutoLoginKey));
    }
    if (!why.isEmpty()) {
        keepUnreadableFile(settingsFilePath(), text, why.join(QStringLiteral("; ")));
    }
    return settings;
}

bool AppSettings::writeWhole(const std::function<void(QSettings &)> &make,
                             std::function<QFileDevice::Permissions(bool exists)> mode, QString *error)
{
    makeFolder();
    const QString path = settingsFilePath();
    // A file that cannot be read whole is kept aside once, with the reason,
    // before the change rewrites it from what could be read (the writer
    // finds that copy, and makes no second one).
    open().reset();
    const QFileDevice::Permissions permissions = mode(QFileInfo(path).isFile());
    IniFileWriter writer(path, UnreadableCopies::Naming::Numbered);
    make(*writer.settings());
    const bool written = writer.commit(permissions);
    noteSeen();
    if (!written && error) {
        *error = writer.errorString();
    }
    return written;
}

bool AppSettings::change(const QString &what, const std::function<void(QSettings &)> &make)
{
    const QString path = settingsFilePath();
    // The file keeps the mode it has; one made now is its owner's only (it
    // may come to hold the sign-in token).
    QString error;
    const bool written = writeWhole(
        make,
        [&path](bool exists) {
            return exists ? QFile::permissions(path) : QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        },
        &error);
    if (!written) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral("The settings file %1 could not be written (%2; %3): %4 is not kept")
                   .arg(path, whyNotWritten(path), error, what);
    }
    return written;
}

bool AppSettings::write(const char *key, const QVariant &value)
{
    const QString name = QLatin1String(key);
    const bool written = change(name, [&](QSettings &settings) { settings.setValue(name, value); });
    if (written) {
        notKept().remove(name);
    } else {
        notKept().insert(name, value);
    }
    return written;
}

QVariant AppSettings::read(const char *key, const QVariant &defaultValue)
{
    const QString name = QLatin1String(key);
    const auto unwritten = notKept().constFind(name);
    return unwritten != notKept().cend() ? unwritten.value() : open()->value(name, defaultValue);
}

bool AppSettings::exitToTray()
{
    return read(ExitToTrayKey).toBool();
}

bool AppSettings::setExitToTray(bool exitToTray)
{
    return write(ExitToTrayKey, exitToTray);
}

bool AppSettings::isFirstExit()
{
    return read(ExitToTrayKey).toString().isEmpty();
}

bool AppSettings::autoLogin()
{
    return read(AutoLoginKey, false).toBool();
}

bool AppSettings::setAutoLogin(bool autoLogin)
{
    return write(AutoLoginKey, autoLogin);
}

QString AppSettings::account()
{
    return read(AccountKey, QString()).toString();
}

bool AppSettings::setAccount(const QString &account)
{
    return write(AccountKey, account);
}

QString AppSettings::language()
{
    return read(LanguageKey, QLocale::languageToString(QLocale::system().language())).toString();
}

bool AppSettings::setLanguage(const QString &language)
{
    return write(LanguageKey, language);
}

QString AppSettings::ignoreVersion()
{
    return read(IgnoreVersionKey).toString();
}

bool AppSettings::setIgnoreVersion(const QString &version)
{
    return write(IgnoreVersionKey, version);
}

QString AppSettings::updateUrl()
{
    const QString url = read(UpdateUrlKey).toString();
    return url.isEmpty() ? QString::fromLatin1(DefaultUpdateUrl) : url;
}

bool AppSettings::setUpdateUrl(const QString &url)
{
    return write(UpdateUrlKey, url);
}

int AppSettings::windowsCount()
{
    return read(WindowsCountKey).toInt();
}

bool AppSettings::setWindowsCount(int count)
{
    return write(WindowsCountKey, count);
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
    // Put in the file's place for its owner only (it holds the token): a
    // file open to others is closed to them, its owner's bits stay (a
    // read-only file stays read-only, for root who writes it); a new one is
    // 0600. Whatever stood there (a folder, a file that cannot be written)
    // keeps its mode, and a failure leaves the file as it was. A QByteArray
    // value is written as @ByteArray(...) with escapes: every byte comes
    // back as it went in.
    const QString path = settingsFilePath();
    return writeWhole(
        [&token](QSettings &settings) { settings.setValue(QLatin1String(AuTokenKey), token); },
        [&path](bool exists) {
            constexpr QFileDevice::Permissions owner =
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
            return exists ? QFile::permissions(path) & owner : QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        },
        error);
}

bool AppSettings::removeToken(QString *error)
{
    if (!hasToken()) {
        return true;
    }
    const QString path = settingsFilePath();
    // The file keeps the mode it has.
    return writeWhole([](QSettings &settings) { settings.remove(QLatin1String(AuTokenKey)); },
                      [&path](bool) { return QFile::permissions(path); }, error);
}

QStringList AppSettings::missingFolders()
{
    QStringList missing;
    for (QString at = dataDirectoryPath(); !at.isEmpty() && !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        at = parent == at ? QString() : parent;
    }
    return missing;
}

void AppSettings::ownerOnly(const QStringList &made)
{
    // The folders the program made are its own: nobody else lists what
    // they keep. One that was there is the user's to set.
    for (const QString &folder : made) {
        if (QFileInfo(folder).isDir()) {
            QFile::setPermissions(folder,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }
}

void AppSettings::makeFolder()
{
    const QStringList missing = missingFolders();
    if (!missing.isEmpty() && QDir().mkpath(dataDirectoryPath())) {
        ownerOnly(missing);
    }
}

void AppSettings::noteSeen()
{
    Seen &seen = lastSeen();
    seen.path = settingsFilePath();
    QFile file(seen.path);
    seen.valid = file.open(QIODevice::ReadOnly);
    seen.text = seen.valid ? file.readAll() : QByteArray();
}
