#pragma once
// An npm package used as a test peer (node-mavlink ...), installed from its
// checked-in package-lock.json into a temporary folder.
//
// The packages come from a cache in the build folder, so the registry is
// asked once per build folder, not once per run (every test process has a
// fresh HOME, hence a fresh ~/.npm). Where the registry cannot be reached and
// the cache does not hold the packages, the install fails with a reason that
// the test gives to GTEST_SKIP.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#ifndef KESTROW_BINARY_DIR
#error "npm_peer.h needs KESTROW_BINARY_DIR (set by kestrow_add_test)"
#endif

namespace kestrow_test {

// Copies `files` from `peerDir` into `work` and runs `npm ci` there; false
// with *why set when node or npm is missing or the install failed.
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
    QProcess install;
    install.setWorkingDirectory(work.path());
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(npm, {QStringLiteral("ci"), QStringLiteral("--no-audit"), QStringLiteral("--no-fund"),
                        QStringLiteral("--prefer-offline"), QStringLiteral("--fetch-retries=1"),
                        QStringLiteral("--cache"), QStringLiteral(KESTROW_BINARY_DIR "/npm-cache")});
    // A failsafe for an unreachable registry; a cached install takes seconds.
    if (!install.waitForFinished(120000)) {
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
    return true;
}

} // namespace kestrow_test
