#include "AppSettings.h"

#include "IniFileCache.h"
#include "IniFileWriter.h"
#include "IniScreen.h"
#include "ScreenedCopies.h"
#include "StoredFile.h"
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

// Copies of the settings file (the text of the file, with the sign-in token
// where no secret store keeps it) and QSettings' lock files beside them
// that a run which did not end (killed while it read or wrote the file) left
// behind; never those of a program that runs (inifile/ScreenedCopies.h).
void removeAbandonedCopies(const QString &path)
{
    const ScreenedCopies::Removed removed = ScreenedCopies::removeAbandoned(path);
    if (removed.any()) {
        qCInfo(lcSettings).noquote()
            << QStringLiteral("Removed what a run that did not end left of the settings file %1: %2")
                   .arg(path, (removed.copies + removed.lockFiles).join(QStringLiteral(", ")));
    }
}

// The settings file as read last: read and parsed again only when its text
// changed (inifile/IniFileCache.h); the program's own writes go into it.
IniFileCache &settingsFile()
{
    static std::unique_ptr<IniFileCache> file;
    const QString path = AppSettings::settingsFilePath();
    if (!file || file->path() != path) {
        // What a run that did not end left of the file (killed while it
        // read or wrote it) goes before the first reading.
        removeAbandonedCopies(path);
        file = std::make_unique<IniFileCache>(path);
    }
    return *file;
}

// Values of the setters this run whose write the file did not take: the
// user's choice stands for the run (the window said that it is not kept).
QHash<QString, QVariant> &notKept()
{
    static QHash<QString, QVariant> values;
    return values;
}

// The setters' values held for one change (AppSettings::holdWrites()).
struct HeldWrites
{
    bool holding = false;
    QHash<QString, QVariant> values;
};

HeldWrites &heldWrites()
{
    static HeldWrites held;
    return held;
}

// Why the settings file at path cannot be written, as far as can be told.
QString whyNotWritten(const QString &path)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.path());
    const QString standing = StoredFile::notAFile(path);
    if (!standing.isEmpty()) {
        return QStringLiteral("%1 stands in its place").arg(standing);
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

std::shared_ptr<const IniScreen::Reading> AppSettings::reading()
{
    IniFileCache &file = settingsFile();
    bool fresh = false;
    std::shared_ptr<const IniScreen::Reading> reading = file.current(&fresh);
    if (!fresh) {
        return reading;
    }
    const QString path = settingsFilePath();
    if (!reading->error.isEmpty()) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral("The settings file %1 could not be read: %2. The program goes on with the "
                              "default settings and writes nothing to the file, which stays as it is")
                   .arg(path, reading->error);
        return reading;
    }
    if (!reading->read) {
        return reading;
    }
    // Among it a sign-in token cut short inside its "@ByteArray(", which Qt
    // reads as the text it is.
    QStringList why = file.notReadWhole();
    // The token is written only while automatic sign-in is on, after its
    // switch: a token without it is a file cut between the two lines (they
    // stand next to each other), or a switch whose line was damaged. Read
    // as off, it would have the token removed at the next start.
    const QSettings &settings = *reading->settings;
    if (settings.contains(QLatin1String(AuTokenKey)) && !settings.contains(QLatin1String(AutoLoginKey))) {
        why << QStringLiteral("a sign-in token without its %1 line").arg(QLatin1String(AutoLoginKey));
    }
    if (!why.isEmpty()) {
        keepUnreadableFile(path, reading->text, why.join(QStringLiteral("; ")));
    }
    return reading;
}

void AppSettings::read(const std::function<void(QSettings &)> &visit)
{
    const std::shared_ptr<const IniScreen::Reading> held = reading();
    QSettings &settings = *held->settings;
    visit(settings);
    while (!settings.group().isEmpty()) {
        settings.endGroup();
    }
}

int AppSettings::readings()
{
    return settingsFile().readings();
}

std::unique_ptr<QSettings> AppSettings::open()
{
    // Made owner-only if an access makes them (a change written through
    // these settings makes the folder).
    const QStringList missing = missingFolders();
    // A text that cannot be read whole is kept aside first, once.
    reading();
    IniScreen::Reading own = IniScreen::read(settingsFilePath());
    std::unique_ptr<QSettings> settings = std::move(own.settings);
    QObject::connect(settings.get(), &QObject::destroyed, [missing] { ownerOnly(missing); });
    return settings;
}

bool AppSettings::writeWhole(const std::function<void(QSettings &)> &make,
                             std::function<QFileDevice::Permissions(bool exists)> mode, const QStringList &sets,
                             QString *error)
{
    // A file that cannot be read whole is kept aside once, with the reason,
    // before the change rewrites it from what could be read (the writer
    // finds that copy, and makes no second one). One that could not be read
    // at all is not written from what stands in its place.
    const QString notRead = reading()->error;
    if (!notRead.isEmpty()) {
        if (error) {
            *error =
                QStringLiteral("%1 could not be read (%2), and is not written from the settings in use in "
                               "its place")
                    .arg(settingsFilePath(), notRead);
        }
        return false;
    }
    makeFolder();
    const QString path = settingsFilePath();
    const QFileDevice::Permissions permissions = mode(QFileInfo(path).isFile());
    IniFileWriter writer(settingsFile(), UnreadableCopies::Naming::Numbered);
    // The values held go with this change, before its own (which win).
    HeldWrites &held = heldWrites();
    if (!sets.isEmpty()) {
        writer.setsOnly(sets + held.values.keys());
    }
    for (auto it = held.values.cbegin(); it != held.values.cend(); ++it) {
        writer.settings()->setValue(it.key(), it.value());
    }
    make(*writer.settings());
    const bool written = writer.commit(permissions);
    if (!written && error) {
        *error = writer.errorString();
    }
    // Not taken, they stay held: writeHeld() says so.
    if (written) {
        for (auto it = held.values.cbegin(); it != held.values.cend(); ++it) {
            notKept().remove(it.key());
        }
        held.values.clear();
    }
    return written;
}

bool AppSettings::change(const QString &what, const std::function<void(QSettings &)> &make,
                         const QStringList &sets)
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
        sets, &error);
    if (!written && StoredFile::notAFile(path).isEmpty() && !reading()->error.isEmpty()) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral(
                   "The settings file %1 is not written: it could not be read, and the settings in "
                   "use are not its own: %2 is not kept")
                   .arg(path, what);
    } else if (!written) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral("The settings file %1 could not be written (%2; %3): %4 is not kept")
                   .arg(path, whyNotWritten(path), error, what);
    }
    return written;
}

void AppSettings::holdWrites()
{
    heldWrites().holding = true;
}

bool AppSettings::writeHeld()
{
    HeldWrites &held = heldWrites();
    held.holding = false;
    if (held.values.isEmpty()) {
        return true;
    }
    QStringList keys = held.values.keys();
    keys.sort();
    const QString what =
        keys.size() == 1 ? keys.first() : QStringLiteral("each of ") + keys.join(QStringLiteral(", "));
    // The held values are all the change makes (writeWhole() sets them).
    const auto nothingMore = [](QSettings &) {};
    if (change(what, nothingMore, keys)) {
        return true;
    }
    for (auto it = held.values.cbegin(); it != held.values.cend(); ++it) {
        notKept().insert(it.key(), it.value());
    }
    held.values.clear();
    return false;
}

bool AppSettings::holds(const QString &key, const QVariant &value)
{
    // What QSettings writes of a text, a number or a switch reads back as
    // the text it wrote.
    const int type = value.userType();
    if (type != QMetaType::QString && type != QMetaType::Int && type != QMetaType::Bool) {
        return false;
    }
    const std::shared_ptr<const IniScreen::Reading> held = reading();
    if (!held->error.isEmpty() || !held->settings->contains(key)) {
        return false;
    }
    const QVariant stored = held->settings->value(key);
    return stored.userType() == QMetaType::QString && stored.toString() == value.toString();
}

bool AppSettings::write(const char *key, const QVariant &value)
{
    const QString name = QLatin1String(key);
    HeldWrites &held = heldWrites();
    if (held.holding) {
        held.values.remove(name);
        if (holds(name, value)) {
            notKept().remove(name);
        } else {
            held.values.insert(name, value);
        }
        return true;
    }
    // The file as it stands says so already (a start sets the window count
    // and the language it applies, which the file holds after the first
    // start): not written again, which would cost a rewrite of all of it.
    const bool written =
        holds(name, value) || change(name, [&](QSettings &settings) { settings.setValue(name, value); }, {name});
    if (written) {
        notKept().remove(name);
    } else {
        notKept().insert(name, value);
    }
    return written;
}

QVariant AppSettings::stored(const char *key, const QVariant &defaultValue)
{
    const QString name = QLatin1String(key);
    const auto held = heldWrites().values.constFind(name);
    if (held != heldWrites().values.cend()) {
        return held.value();
    }
    const auto unwritten = notKept().constFind(name);
    return unwritten != notKept().cend() ? unwritten.value() : reading()->settings->value(name, defaultValue);
}

bool AppSettings::exitToTray()
{
    return stored(ExitToTrayKey).toBool();
}

bool AppSettings::setExitToTray(bool exitToTray)
{
    return write(ExitToTrayKey, exitToTray);
}

bool AppSettings::isFirstExit()
{
    return stored(ExitToTrayKey).toString().isEmpty();
}

bool AppSettings::autoLogin()
{
    return stored(AutoLoginKey, false).toBool();
}

bool AppSettings::setAutoLogin(bool autoLogin)
{
    return write(AutoLoginKey, autoLogin);
}

QString AppSettings::account()
{
    return stored(AccountKey, QString()).toString();
}

bool AppSettings::setAccount(const QString &account)
{
    return write(AccountKey, account);
}

QString AppSettings::language()
{
    return stored(LanguageKey, QLocale::languageToString(QLocale::system().language())).toString();
}

bool AppSettings::setLanguage(const QString &language)
{
    return write(LanguageKey, language);
}

QString AppSettings::ignoreVersion()
{
    return stored(IgnoreVersionKey).toString();
}

bool AppSettings::setIgnoreVersion(const QString &version)
{
    return write(IgnoreVersionKey, version);
}

QString AppSettings::updateUrl()
{
    const QString url = stored(UpdateUrlKey).toString();
    return url.isEmpty() ? QString::fromLatin1(DefaultUpdateUrl) : url;
}

bool AppSettings::setUpdateUrl(const QString &url)
{
    return write(UpdateUrlKey, url);
}

int AppSettings::windowsCount()
{
    return stored(WindowsCountKey).toInt();
}

bool AppSettings::setWindowsCount(int count)
{
    return write(WindowsCountKey, count);
}

QByteArray AppSettings::token()
{
    return reading()->settings->value(QLatin1String(AuTokenKey)).toByteArray();
}

bool AppSettings::hasToken()
{
    return reading()->settings->contains(QLatin1String(AuTokenKey));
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
        {QLatin1String(AuTokenKey)}, error);
}

bool AppSettings::removeToken(QString *error)
{
    if (!hasToken()) {
        return true;
    }
    const QString path = settingsFilePath();
    // The file keeps the mode it has.
    return writeWhole([](QSettings &settings) { settings.remove(QLatin1String(AuTokenKey)); },
                      [&path](bool) { return QFile::permissions(path); }, QStringList(), error);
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
