#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class QSettings;

namespace IniScreen {
struct Reading;
}

// The program's per-user settings file, "KestrowTransmission.ini" (INI) in
// the data folder "<home>/AppData/Local/VELK/KestrowTransmission/Data" (the
// folder the cloud library keeps its device id in, and the relay store's).
//
// Every read finds the value as the file holds it then, so that a value
// written by one part (or by another program) is seen by the next read of
// any other. The file is read, screened and parsed once per change of its
// text, not at each read: a read looks at the file's status, and compares
// its text only within the first seconds after a change, where the status
// may not show a second one (inifile/IniFileCache.h); the program's own
// writes go into what is held. A missing file reads as the defaults below.
// Every write goes through one checked writer (inifile/IniFileWriter.h: the
// changed file is written beside it, flushed, checked and put in its place,
// with the mode the file has; a new file is its owner's only): a write that
// cannot be made whole leaves the file as it was, is logged (naming the
// keys, never their values) and reported to the caller, which tells the user
// where the user asked for it. A value of a setter whose write failed stands
// for the rest of the run (reads return it), as the user chose it.
// QSettings is never given a value in a form the program never writes (a
// Qt "@Variant(...)", "@Rect(...)" ..., which may ask for any amount of
// memory as it is parsed), nor more than one line of a key: such a file is
// damage like the ones below, and the value goes (inifile/IniScreen.h).
// QSettings reads a copy of the file without it (beside the file, else in
// the temporary folder); where none can be written, the settings read as
// the defaults, nothing is written over the file from them (every write
// fails, logged), and the log says so.
// A file that cannot be read whole (overwritten, or cut short: also inside
// a value, such as an unclosed "@ByteArray(" of the token, for which Qt
// reports no error; a control character Qt never writes, such as a zero
// byte that makes another key of "autoLogin"; a token without its
// "autoLogin" line, which a cut between the two leaves) is copied once to
// "KestrowTransmission.ini.unreadable" (".1", ".2" ... beside an older one;
// owner only) with a warning that names what could not be read (by key,
// never by value); what could be read stays in use and the next write
// rewrites the file from it. The file as the program last saw or wrote it
// is not checked again: a rewrite made from a damaged file (still a token
// without its switch, say) is the program's own, and is not copied.
// Whatever stands in the file's place and is no file once links are
// followed (a FIFO, which a reader would wait on for good; a device; a
// folder) is not opened in a way that waits, nor read: the settings are the
// defaults, the log says what stands there, and every write is refused
// (logged) so that nothing is put in its place. The copies Qt is given
// stand for moments (a reading's while Qt takes its bytes in, a write's
// while Qt writes it), held by the run that made them; those a run that did
// not end left behind (killed meanwhile), with Qt's lock files beside them,
// are taken away by the first reading of the next run, never those of a run
// that goes on (inifile/ScreenedCopies.h), and the log names them.
// The data folder is made for its owner only when the program makes it; a
// folder that exists keeps its mode.
// GUI thread.
//
//   key                        type   absent reads as
//   General/exitToTray         bool   false (and isFirstExit() true)
//   General/autoLogin          bool   false
//   General/auToken            bytes  empty: the sign-in token, kept here only
//                                     where no secret store exists
//   General/account            text   empty
//   General/language           text   the system locale's language name
//   General/ignoreVersion      text   empty
//   General/updateUrl          text   DefaultUpdateUrl: the version document
//   General/windowsCount       int    0
//   Accounts/count             int    0        (AccountModel)
//   Accounts/account%1         text   empty    (AccountModel)
//   Team/refresh_rate          int    5000     (Configuration)
//   Team/refresh_enabled       bool   true     (Configuration)
class AppSettings
{
public:
    static QString dataDirectoryPath();
    static QString settingsFilePath();
    // One access for reading (the accounts, the team refresh settings, the
    // cloud endpoint): visit gets the settings as the file holds them now,
    // for reading only (a change made through them is lost; see change()).
    // A group it leaves open is closed after it.
    static void read(const std::function<void(QSettings &)> &visit);
    // Settings of their own over the file (over a copy without what Qt must
    // not parse, where it holds such), read whole at each call: for a caller
    // that keeps them, or changes the file through them outside the program
    // (a test setting up a file). A file that cannot be read whole is kept
    // aside first.
    static std::unique_ptr<QSettings> open();
    // How often the file's text has been read and parsed in this run (once
    // per change of it): for tests and benchmarks that count the work.
    static int readings();
    // One change of the file: made by make in the settings of the checked
    // writer, and written whole, or not at all: false, with a warning that
    // names what (the keys changed, never their values), when the file did
    // not take it. sets: the full keys make sets, when it does nothing else
    // (the writer then knows how many keys the file holds after the change
    // without walking all of them); empty when not known.
    static bool change(const QString &what, const std::function<void(QSettings &)> &make,
                       const QStringList &sets = QStringList());
    // The setters' writes held from now until writeHeld(), and made then in
    // one change: a start sets the window count, the language and the team
    // refresh settings in three places, and each write rewrites the whole
    // file. A held value is what the getter reads, and its setter says it
    // is kept (a value the file holds already is not held). Any change of
    // the file made meanwhile (change(), the token) carries the held values
    // with it, whole or not at all. For the start only: reads through
    // read() and open() see the file as it stands.
    static void holdWrites();
    // The values held since holdWrites() that no change has carried yet,
    // written in one change; holding ends. false when the file did not take
    // them (logged, naming the keys): they then stand for the run, as the
    // value of a setter whose write failed.
    static bool writeHeld();

    static constexpr const char *ExitToTrayKey = "General/exitToTray";
    static constexpr const char *AutoLoginKey = "General/autoLogin";
    static constexpr const char *AuTokenKey = "General/auToken";
    static constexpr const char *AccountKey = "General/account";
    static constexpr const char *LanguageKey = "General/language";
    static constexpr const char *IgnoreVersionKey = "General/ignoreVersion";
    static constexpr const char *UpdateUrlKey = "General/updateUrl";
    // Where the update check finds the version document unless the settings
    // say otherwise; a deployment points it at its own update server.
    static constexpr const char *DefaultUpdateUrl = "http://127.0.0.1/kestrowtransmission/update.json";
    static constexpr const char *WindowsCountKey = "General/windowsCount";
    static constexpr const char *AccountsGroup = "Accounts";
    static constexpr const char *AccountsCountKey = "count";
    static constexpr const char *AccountEntryKey = "account%1";
    static constexpr const char *TeamGroup = "Team";
    static constexpr const char *TeamRefreshEnabledKey = "refresh_enabled";
    static constexpr const char *TeamRefreshRateKey = "refresh_rate";

    static bool exitToTray();
    static bool setExitToTray(bool exitToTray);
    // True while "General/exitToTray" holds no text: the user has not chosen
    // between quitting and the tray yet.
    static bool isFirstExit();

    static bool autoLogin();
    static bool setAutoLogin(bool autoLogin);

    static QString account();
    static bool setAccount(const QString &account);

    static QString language();
    static bool setLanguage(const QString &language);

    static QString ignoreVersion();
    static bool setIgnoreVersion(const QString &version);

    // The version document's address; absent or empty reads as DefaultUpdateUrl.
    static QString updateUrl();
    static bool setUpdateUrl(const QString &url);

    static int windowsCount();
    static bool setWindowsCount(int count);

    // The setters above return false when the file did not take the value
    // (logged). A value the file holds already is not written again. While
    // writes are held (holdWrites()) they return true.

    // Whether the file holds key (a full key, "Team/refresh_rate") with
    // value (a text, a number or a switch) as QSettings reads back what it
    // writes of it.
    static bool holds(const QString &key, const QVariant &value);

    // The sign-in token where no secret store exists (or none answers):
    // raw bytes, never re-encoded. false, and *error (names the file, never
    // the token), when the file could not be written; it then stays as it
    // was (logged by the caller, which says what it means). Storing it
    // writes the file anew for its owner only (a new file 0600; one open to
    // others is closed to them, its owner's bits kept); nothing that stands
    // in the file's place changes its mode.
    static QByteArray token();
    static bool setToken(const QByteArray &token, QString *error = nullptr);
    static bool removeToken(QString *error = nullptr);
    static bool hasToken();

private:
    static bool write(const char *key, const QVariant &value);
    // The file's reading as the file stands now; a text read for the first
    // time is checked, and kept aside with a warning where it cannot be read
    // whole.
    static std::shared_ptr<const IniScreen::Reading> reading();
    // The one way a change reaches the file: made by make in the checked
    // writer's settings, written with the mode mode() gives (told whether
    // the file exists), whole or not at all (false, *error says why). sets:
    // as for change().
    static bool writeWhole(const std::function<void(QSettings &)> &make,
                           std::function<QFileDevice::Permissions(bool exists)> mode, const QStringList &sets,
                           QString *error = nullptr);
    // A key's value: one held (holdWrites()), else the one of a write this
    // run that the file did not take, else the file's.
    static QVariant stored(const char *key, const QVariant &defaultValue = QVariant());
    // Makes the data folder when it is missing, for its owner only.
    static void makeFolder();
    // The data folder and those above it that do not exist, outermost first.
    static QStringList missingFolders();
    // Restricts the folders of made (that exist now) to their owner.
    static void ownerOnly(const QStringList &made);
};
