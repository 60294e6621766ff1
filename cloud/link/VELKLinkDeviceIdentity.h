#pragma once
// The installation's 64-bit device identifier (internal to the library).
//
// A random number created once and kept in the file "uid" of the program's
// data folder, so that the cloud service recognises the computer across
// starts. The file holds exactly the 8 bytes of the identifier, least
// significant byte first; in messages the identifier travels big-endian.
//
// Only when the stored identifier is 0 (practically never: two random draws
// of 0) do the fallbacks run: processor signature, the processor-id command,
// the machine identifier, the current time.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

class QLoggingCategory;

class VELKLinkDeviceIdentity
{
public:
    // Where each value comes from. Tests replace them to reach the fallbacks.
    struct Sources
    {
        std::function<quint64()> random;                      // securely seeded 64-bit generator
        std::function<quint64()> processorSignature;          // 0: none
        std::function<QByteArray()> processorIdCommandOutput; // empty: none
        std::function<QByteArray()> machineUniqueId;          // empty: none
        std::function<qint64()> currentMSecsSinceEpoch;
    };

    enum class Fallbacks
    {
        All,               // processor signature, command, machine identifier, time
        CommandAndTimeOnly // command, time
    };

    // The stored identifier: read from the file, or drawn and written on first
    // use; then kept for the life of the process. Serialised by one mutex,
    // file access included, so that concurrent first calls agree. The file
    // is written whole or not at all (a failure is logged under category,
    // the default one without it).
    static quint64 storedIdentifier();
    static quint64 storedIdentifier(const QLoggingCategory &category);

    // The stored identifier, or when it is 0 the first fallback that yields a
    // value; the last one, the time, logs a warning under `category`.
    static quint64 deviceId(Fallbacks fallbacks, const QLoggingCategory &category);

    // "<home>/AppData/Local/VELK/KestrowTransmission/Data", created on first
    // write; the identifier file is "uid" in it.
    static QString dataFolderPath();
    static QString identifierFilePath();

    // Low 32 bits: h = h * 131 + c over the bytes up to the first zero byte
    // (c signed, 32-bit wrap); high 32 bits: qHash of the whole array, seed 0.
    static quint64 machineIdentifierValue(const QByteArray &machineId);

    static Sources systemSources();
    // For tests: replace the sources, and forget the cached identifier as a
    // new process start would.
    static void setSources(const Sources &sources);
    static void resetSources();
    static void forgetCachedIdentifier();
};
