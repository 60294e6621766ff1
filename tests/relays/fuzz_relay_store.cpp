// Fuzz target of the relay store as the program reads it when a user signs
// in: the user's group of "RemoverManager.ini" with relays of every kind and
// link type, and the entry of the secret store that holds their secrets.
//
// Input: the store file (INI text), then optionally a NUL byte and the
// secret store's entry for the user (answered as found).
//
// Checked, besides no crash and no hang: QSettings reads nothing but texts
// and bytes of the store (a form the program never writes is left out
// before it parses the file); no more relays than lines in the file; what is loaded and written back loads
// again as the same relays and more (entries that stood beyond the count are counted by the first save), and
// from then on as the same relays, written back the same.
#include "GB28181LinkTypes.h"
#include "IniScreen.h"
#include "LinkRemoverManager.h"
#include "RtmpLinkTypes.h"
#include "RtspLinkTypes.h"
#include "TcpLinkTypes.h"
#include "VideoTcpLinkTypes.h"
#include "ini_values.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QString Scope = QStringLiteral("U-FUZZ");

// Answers from the event loop, as the desktop's store does.
class MemorySecretStore : public RelaySecretStore
{
public:
    explicit MemorySecretStore(QMap<QString, QByteArray> *entries) : m_entries(entries) {}

    void read(const QString &key) override
    {
        const bool found = m_entries->contains(key);
        const QByteArray data = m_entries->value(key);
        QTimer::singleShot(0, this, [=] { emit readFinished(key, data, found ? Ok : NotFound); });
    }
    void write(const QString &key, const QByteArray &data) override
    {
        m_entries->insert(key, data);
        QTimer::singleShot(0, this, [=] { emit writeFinished(key, Ok); });
    }
    void remove(const QString &key) override
    {
        m_entries->remove(key);
        QTimer::singleShot(0, this, [=] { emit removeFinished(key, Ok); });
    }

private:
    QMap<QString, QByteArray> *m_entries;
};

QTemporaryDir *root = nullptr;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Loaded
{
    int video = 0;
    int mavlink = 0;
    QByteArray written; // the store file after a save
};

// Loads the user's relays, waits for their secrets and writes them back.
Loaded loadAndSave(const QString &folder, QMap<QString, QByteArray> *secrets)
{
    Loaded loaded;
    LinkRemoverManager manager(folder, nullptr, new MemorySecretStore(secrets));
    manager.setSettingsScopeID(Scope);
    bool answered = false;
    QObject::connect(&manager, &LinkRemoverManager::secretsLoaded, [&answered] { answered = true; });
    manager.load();
    for (int turn = 0; !answered && turn < 100; ++turn) {
        QCoreApplication::processEvents();
    }
    if (!answered) {
        std::abort(); // the load never ended
    }
    loaded.video = manager.videoRemovers().size();
    loaded.mavlink = manager.mavlinkRemovers().size();
    manager.save();
    QCoreApplication::processEvents();
    loaded.written = readFile(manager.storeFilePath());
    manager.clear();
    return loaded;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    root = new QTemporaryDir;
    static QCoreApplication app(*argc, *argv);
    registerTcpLinkTypes();
    registerVideoTcpLinkTypes();
    registerRtmpLinkTypes();
    registerGB28181LinkTypes();
    registerRtspLinkTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16) {
        return 0;
    }
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const int nul = input.indexOf('\0');
    const QByteArray store = nul < 0 ? input : input.left(nul);
    QMap<QString, QByteArray> secrets;
    if (nul >= 0) {
        secrets.insert(QStringLiteral("RemoverManager/") + Scope, input.mid(nul + 1));
    }

    // A folder of its own for each input: QSettings keeps what it read of a
    // file until the file's size or time changes.
    static int run = 0;
    const QString folder = root->filePath(QString::number(++run));
    QDir().mkpath(folder);
    {
        QFile file(folder + QLatin1Char('/') + LinkRemoverManager::storeFileName());
        if (!file.open(QIODevice::WriteOnly) || file.write(store) != store.size()) {
            std::abort();
        }
    }

    // As every reading of the store reads it.
    if (!inivalues::onlyTextsAndBytes(
            *IniScreen::read(folder + QLatin1Char('/') + LinkRemoverManager::storeFileName()).settings)) {
        std::abort();
    }

    const Loaded first = loadAndSave(folder, &secrets);
    if (first.video + first.mavlink > store.count('\n') + 1) {
        std::abort();
    }
    const Loaded second = loadAndSave(folder, &secrets);
    if (second.video < first.video || second.mavlink < first.mavlink ||
        second.video + second.mavlink > store.count('\n') + 1) {
        std::abort();
    }
    const Loaded third = loadAndSave(folder, &secrets);
    if (third.video != second.video || third.mavlink != second.mavlink || third.written != second.written) {
        std::fprintf(stderr, "second load and save (%d video, %d MAVLink):\n%s\nthird (%d, %d):\n%s\n",
                     second.video, second.mavlink, second.written.constData(), third.video, third.mavlink,
                     third.written.constData());
        std::abort();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDir(folder).removeRecursively();
    return 0;
}
