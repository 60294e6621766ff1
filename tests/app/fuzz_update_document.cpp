// Fuzz target of the update check's version document: the bytes the update
// server answers, read by the downloader and then by the update manager
// (what is new in the chosen language, the version to ignore).
//
// Input: the running version up to the first line feed, then the document.
// The document is served from a data: address, so that the downloader takes
// it through the network access manager as it takes an HTTP answer.
//
// Checked: every check ends (a result or a failure, never both, never
// silence); a newer version comes with the lines of the language asked for;
// a version ignored is recognised as ignored.
#include "Http2File.h"
#include "UpdateManager.h"
#include "qt_json_leak.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir *home = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The ignored version is a setting: a home of its own.
    home = new QTemporaryDir;
    qputenv("HOME", home->path().toLocal8Bit());
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16) {
        return 0;
    }
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const int feed = input.indexOf('\n');
    const QString running = QString::fromUtf8(input.left(qMax(feed, 0)));
    const QByteArray document = feed < 0 ? input : input.mid(feed + 1);
    const bool english = size > 0 && (data[0] & 1);

    {
        UpdateManager manager;
        manager.setEnglishQuery([english] { return english; });
        int results = 0;
        bool newer = false;
        QEventLoop loop;
        QObject::connect(&manager, &UpdateManager::needToUpdate, [&] {
            ++results;
            newer = true;
            loop.quit();
        });
        QObject::connect(&manager, &UpdateManager::needlessUpdate, [&] {
            ++results;
            loop.quit();
        });
        QObject::connect(&manager, &UpdateManager::checkFailed, [&] {
            ++results;
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, [] { std::abort(); }); // the check never ended
        manager.checkForUpdate(running, QStringLiteral("data:application/json;base64,") +
                                            QString::fromLatin1(document.toBase64()));
        if (results == 0) {
            loop.exec();
        }
        QCoreApplication::processEvents();
        if (results != 1) {
            std::abort();
        }
        if (newer) {
            const Http2File *downloader = manager.downloader();
            if (manager.updateDescription() !=
                    (english ? downloader->englishLines() : downloader->chineseLines()) ||
                manager.newVersion() != downloader->newVersion()) {
                std::abort();
            }
            manager.ignoreVersion(manager.newVersion());
            if (!manager.newVersion().isEmpty() && !manager.isIgnoreVersion(manager.newVersion())) {
                std::abort();
            }
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
