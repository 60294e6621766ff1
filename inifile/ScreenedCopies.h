#pragma once
// The copies of an INI file that QSettings reads and writes in the file's
// place ("<file>.screened-XXXXXX": IniScreen::copyFor, IniFileWriter), and
// the lock files QSettings makes beside a copy it writes
// ("<copy>.lock", "<copy>.lock.rmlock", QLockFile's) and the file its save
// writes before it takes the copy's name ("<copy>.XXXXXX", where the file
// system has no unnamed files). Each is its owner's only and is meant to
// stand for moments, but holds what the file holds (a sign-in token where
// no secret store keeps it): a run killed meanwhile leaves it behind.
//
// A copy is held (flock, exclusive) by the process that made it for as long
// as it stands under its name, from before it has a name (QTemporaryFile's
// unnamed file is held, then named). QSettings writes a copy by putting a
// new file in its place: that one is held by QSettings' lock file while the
// write lasts (QLockFile holds it the same way), and by the writer again
// right after it. A copy last written since this program began is a running
// program's in any case (one QSettings has just put in place, for the
// moment until its writer holds it). So a copy nobody holds, whose lock
// file nobody holds, last written before this program began, was left by a
// run that has ended: removeAbandoned() takes it away with its lock files.
// Only regular files of the user's own are touched, never followed through
// a link.
//
//     if (!ScreenedCopies::hold(copy.handle()) || !ScreenedCopies::names(copy.handle(), name))
//         ... not the copy's name: give it up ...
//     const ScreenedCopies::Removed removed = ScreenedCopies::removeAbandoned(path);
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace ScreenedCopies {

// QTemporaryFile's template for a copy of the file at path in folder.
QString templateIn(const QString &folder, const QString &path);

// Takes the hold of the open file fd, without waiting: false when another
// open of it holds it. (Where the file system keeps no locks, true: no
// start takes away what it cannot know to be free.)
bool hold(int fd);
// Whether path names the file open as fd (a name nobody has put another
// file at, or taken away).
bool names(int fd, const QString &path);

// The hold of the file at path, opened anew (the file a write put there):
// held() tells whether it was taken. Let go with the object.
class Hold
{
public:
    Hold() = default;
    explicit Hold(const QString &path);
    // Holds the file fd is open on, through a descriptor of its own (so
    // that the hold outlasts fd); path must name it.
    Hold(int fd, const QString &path);
    ~Hold();
    Hold(Hold &&other) noexcept;
    Hold &operator=(Hold &&other) noexcept;
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

    bool held() const { return m_fd >= 0; }

private:
    void take(int fd, const QString &path);
    int m_fd = -1;
};

struct Removed
{
    // The names taken away: copies, and lock files with the rest.
    QStringList copies;
    QStringList lockFiles;
    bool any() const { return !copies.isEmpty() || !lockFiles.isEmpty(); }
};

// When this program began (taken as the library was loaded), as the wall
// clock the file system stamps files with has it.
QDateTime programStart();

// Takes away the copies of the file at path, beside it and in the
// temporary folder, that no running program holds, with their lock files;
// and lock files of copies that are gone, that nobody holds. Only what was
// last written before writtenBefore is looked at.
Removed removeAbandoned(const QString &path, const QDateTime &writtenBefore = programStart());

} // namespace ScreenedCopies
