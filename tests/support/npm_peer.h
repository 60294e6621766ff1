#pragma once
// An npm package used as a test peer (node-mavlink ...), installed from its
// checked-in package-lock.json.
//
// Each package-lock.json is installed once per build folder, under
// <build>/npm-peers/<its hash>, by the first test that needs it while the
// others wait for it; a test's folder gets the peer's files and a link to
// those packages. The packages come from a cache in the build folder, so
// the registry is asked once per build folder, not once per run (every test
// process has a fresh HOME, hence a fresh ~/.npm). Where the registry cannot
// be reached and the cache does not hold the packages, the install fails
// with a reason that the test gives to GTEST_SKIP.

#include "stretched_wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#ifndef KESTROW_BINARY_DIR
#error "npm_peer.h needs KESTROW_BINARY_DIR (set by kestrow_add_test)"
#endif

namespace kestrow_test {

// Copies `files` from `peerDir` into `work` and links the installed packages
// of its package-lock.json there; false with *why set when node or npm is
// missing or the install failed.
inline bool installNpmPeer(const QString &peerDir, const QStringList &files, const QTemporaryDir &work,
                           QString *why)
{
    const QString npm = QStandardPaths::findExecutable(QStringLiteral("npm"));
    if (npm.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
        *why = QStringLiteral("node or npm not installed");
        return false;
    }
    for (const QString &name : files) {
        if (!QFile::copy(peerDir + QLatin1Char('/') + name, work.filePath(name))) {
            *why = QStringLiteral("cannot copy %1/%2").arg(peerDir, name);
            return false;
        }
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const char *name : {"package.json", "package-lock.json"}) {
        QFile file(peerDir + QLatin1Char('/') + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
            return false;
        }
        hash.addData(file.readAll());
    }
    const QString peers = QStringLiteral(KESTROW_BINARY_DIR "/npm-peers");
    const QString installed = peers + QLatin1Char('/') + QString::fromLatin1(hash.result().toHex().left(16));
    QDir().mkpath(peers);

    QLockFile lock(installed + QStringLiteral(".lock"));
    lock.setStaleLockTime(0); // only a lock whose process has ended is stale
    QElapsedTimer waited;
    waited.start();
    CpuStretch stretch;
    while (!lock.tryLock(1000)) {
        // Another test installs it: a cached install takes seconds, and a
        // failsafe bounds the wait for an unreachable registry.
        if (stretchedLeft(waited, 240000, stretch) == 0) {
            *why = QStringLiteral("another test's npm ci did not finish in 4 minutes");
            return false;
        }
    }
    if (!QFile::exists(installed + QStringLiteral("/node_modules"))) {
        const QString fresh = installed + QStringLiteral(".new");
        QDir(fresh).removeRecursively();
        QDir().mkpath(fresh);
        for (const char *name : {"package.json", "package-lock.json"}) {
            QFile::copy(peerDir + QLatin1Char('/') + QLatin1String(name),
                        fresh + QLatin1Char('/') + QLatin1String(name));
        }
        QProcess install;
        install.setWorkingDirectory(fresh);
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(npm, {QStringLiteral("ci"), QStringLiteral("--no-audit"), QStringLiteral("--no-fund"),
                            QStringLiteral("--prefer-offline"), QStringLiteral("--fetch-retries=1"),
                            QStringLiteral("--cache"), QStringLiteral(KESTROW_BINARY_DIR "/npm-cache")});
        // A failsafe for an unreachable registry; a cached install takes seconds.
        if (!waitForFinished(install, 120000)) {
            install.kill();
            install.waitForFinished(10000);
            *why = QStringLiteral("npm ci did not finish in 2 minutes (registry unreachable?)");
            return false;
        }
        if (install.exitStatus() != QProcess::NormalExit || install.exitCode() != 0) {
            *why = QStringLiteral("npm ci failed (registry unreachable?): ") +
                   QString::fromLocal8Bit(install.readAll().right(300));
            return false;
        }
        QDir(installed).removeRecursively();
        if (!QDir().rename(fresh, installed)) {
            *why = QStringLiteral("cannot move %1 to %2").arg(fresh, installed);
            return false;
        }
    }
    if (!QFile::link(installed + QStringLiteral("/node_modules"),
                     work.filePath(QStringLiteral("node_modules")))) {
        *why = QStringLiteral("cannot link %1/node_modules into %2").arg(installed, work.path());
        return false;
    }
    return true;
}

} // namespace kestrow_test
