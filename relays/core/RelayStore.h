#pragma once
// The relay store: one INI file, "RemoverManager.ini" in the program's data
// folder, with a group per user (the scope: the user's CID):
//
//     {scope}/RemoverConfiguration/count              number of entries
//     {scope}/RemoverConfiguration/Remover{i}/type    1 video, 2 MAVLink
//     {scope}/RemoverConfiguration/Remover{i}/linkType
//     .../Remover{i}/Meta/deviceId                    the device CID (bytes)
//     .../Remover{i}/Meta/name                        always "<unknow>"
//     .../Remover{i}/Meta/description
//     .../Remover{i}/Link/{key}                       the link type's keys
//
// Entries are numbered from 0 in the order they are handed to write(), and
// the scope's group is written in one piece: the file is replaced whole
// (through a file beside it), and when it cannot be written it stays as it
// was. The file, and the data folder made for it, are readable by their
// owner only: a file open to other users is closed to them (and the log
// says so), and otherwise keeps its mode; one its owner made read-only is
// never written.
//
// The store is read whole (every section), and QSettings is never given a
// value in a form the program never writes (a Qt "@Variant(...)" and the
// like, which may ask for any amount of memory as it is parsed) nor more
// than one line of a key: of a key written twice, the line that comes last
// in the file counts (inifile/IniScreen.h). Such a file, like one QSettings
// cannot parse or read whole, is kept beside it once as it was
// ("RemoverManager.ini.unreadable", ".1" ...), with a warning that names
// the keys (never their values); the entries are read without what was
// left out, and the next write leaves it out.
//
// Whatever stands in the store's place and is no file once links are
// followed (a FIFO, which a reader would wait on for good, holding the
// window; a device; a folder) is neither waited on nor read: the load says
// what it is and loads no relay, and the store is not written. QSettings
// reads a copy of the store for each load (it never opens the store by its
// name), which goes as soon as QSettings has taken its bytes in; copies and
// QSettings' lock files that a run which did not end left behind are taken
// away when a store is made for the next run, never those of a run that
// goes on (inifile/ScreenedCopies.h).
//
// What the load cannot read is kept, never written away: an entry it cannot
// turn into a relay (a type or link type that is missing, no number or out
// of range) is logged with its reason and written back as it stood, after
// the relays; a relay whose entry was not read whole (a key missing, a port
// that is none, a damaged value) is listed with what could be read, and its
// entry is written back as it stood until the user edits the relay. The
// loop over the entries is bounded by the entries present, not by the
// stored count. The count is the group's last key, the first a store cut
// short loses: without one (or with one that is no count) every entry
// present is read. Entries numbered at or above a count are not read, and
// the next write puts them within its count, so that the next load reads
// them.
//
// Secrets of link settings (a GB28181 password) may live outside the file,
// in the desktop's secret store: the group then says so with
// "RemoverConfiguration/secretsInSecretStore", and while they are unread an
// entry whose secrets are filed there under another entry's name says which
// ("Remover{i}/secretsEntry"). Where each entry's secrets go is decided by
// the caller (RelaySecretSync); the store writes what it is told.
//
// GUI thread.
#include <QByteArray>
#include <QFileDevice>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class IniFileWriter;
class QSettings;
namespace IniScreen {
struct Reading;
}
class RemoverConfiguration;

class RelayStore
{
public:
    // An entry of the store kept as it stood: keys under its group with the
    // values QSettings read, and the texts of those it would not write back
    // unchanged.
    struct StoredEntry
    {
        QList<QPair<QString, QVariant>> values;
        QHash<QString, QByteArray> rawValues;
        // When the load found the scope's secrets in the secret store: the
        // entry's name in the secret store's entry.
        QString secretsEntry;
    };

    // One entry of a write. For a relay: relay, and values, whose settings
    // are written (the relay itself, or its edited clone while an edit is
    // being accepted). For an entry kept as it stood: relay null, stored.
    struct Entry
    {
        RemoverConfiguration *relay = nullptr;
        RemoverConfiguration *values = nullptr;
        // Written as it stood: an entry kept, or the entry of a relay that
        // was not read whole (until the relay is edited).
        const StoredEntry *stored = nullptr;
    };

    // What the file holds of one entry's secrets, written over what the
    // entry's own keys wrote.
    struct EntrySecrets
    {
        // By name: written into the file.
        QMap<QString, QByteArray> toFile;
        // Names taken out of the file.
        QStringList outOfFile;
        // The entry's name in the secret store's entry while its secrets
        // there are unread; written when it differs from the entry's own.
        QString secretsEntry;
    };

    // A relay the load made of an entry, and the entry's name in the secret
    // store's entry (when the scope's secrets are there).
    struct LoadedRelay
    {
        RemoverConfiguration *relay = nullptr;
        QString secretsEntry;
    };
    struct Loaded
    {
        QList<LoadedRelay> relays;
        // The group says the scope's secrets are in the secret store.
        bool secretsInSecretStore = false;
    };

    // A relay of the kind and link type with an empty link configuration,
    // or null when there is none.
    using RelayFactory = std::function<RemoverConfiguration *(int removerType, int linkType)>;

    // dataDirectory: the program's data folder (made when missing, readable
    // by its owner only).
    explicit RelayStore(const QString &dataDirectory);
    ~RelayStore();

    static QString fileName() { return QStringLiteral("RemoverManager.ini"); }
    QString filePath() const { return m_filePath; }
    // The name of entry i ("Remover{i}"), which also names its secrets in
    // the secret store's entry.
    static QString entryName(int i);

    // The relays of the scope, made with make and each loaded from its
    // entry, in the order of their entries. What cannot be read is kept for
    // the next write (and what the last load kept is dropped).
    Loaded load(const QString &scope, const RelayFactory &make);

    // The entries a write of these relays writes, in their order: the
    // relays, then the entries kept as they stood.
    QList<Entry> entriesToWrite(const QList<Entry> &relays) const;
    // Writes the scope's group anew: entries (from entriesToWrite()), each
    // with its secrets (an empty list: none), the count, and the keys of the
    // group kept as they stood. secretsInSecretStore: the group says so.
    // *secretsWereInSecretStore: what the group said before. Unless
    // Written, the file stays as it was.
    enum class WriteResult
    {
        Written,
        // The file is read-only for its owner: not written.
        ReadOnly,
        // It could not be written (a full disk, a folder in its place...).
        Failed
    };
    WriteResult write(const QString &scope, const QList<Entry> &entries, const QList<EntrySecrets> &secrets,
                      bool secretsInSecretStore, bool *secretsWereInSecretStore);

    // The relay's entry as it stood is written no more: the relay was edited
    // or has gone.
    void forget(RemoverConfiguration *relay);
    // Drops every entry kept as it stood.
    void clear();

private:
    IniScreen::Reading open();
    // Keeps the file's text beside it, once, saying why.
    void keepUnreadable(const QByteArray &text, const QString &why) const;
    // Takes the bits of group and others off the open file's mode, saying
    // so; the mode it is left with.
    QFileDevice::Permissions closeToOthers(QFileDevice &file) const;
    void prepareDirectory();
    StoredEntry readEntry(QSettings *settings, const QString &scope, const QString &key,
                          const QStringList &subKeys, const QHash<QString, QByteArray> &rawValues) const;
    void writeEntry(IniFileWriter *writer, const QString &scope, const QString &key,
                    const StoredEntry &entry) const;
    void writeSecrets(QSettings *settings, int n, const QString &linkGroup,
                      const EntrySecrets &secrets) const;

    QString m_dataDirectory;
    QString m_filePath;

    // What the last load of the scope kept as it stood: entries it could
    // not turn into relays (below the count) or did not read (at or above
    // it), keys of the group outside any entry, and the entries of relays
    // not read whole (until the relay is edited).
    QList<StoredEntry> m_unreadEntries;
    QList<StoredEntry> m_entriesBeyondCount;
    // Why the last load could give QSettings nothing of the file (no copy
    // of what it may read could be written): the relays in use are then not
    // the file's, and no write replaces the scope's group with them.
    QString m_notRead;
    StoredEntry m_strayKeys;
    QHash<RemoverConfiguration *, StoredEntry> m_storedAsRead;
};
