/*
 * Obtains a 64-bit processor identifier from the CPUID instruction, or from text that wmic prints
 * on Windows and that the caller must hand to the parser itself.
 */
#include "VELKLinkPlatform.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#if defined(Q_OS_WIN)
#include <QProcess>
#endif

#if defined(Q_PROCESSOR_X86) && (defined(Q_CC_GNU) || defined(Q_CC_CLANG))
#include <cpuid.h>
#define VELK_HAVE_GNU_CPUID 1
#elif defined(Q_PROCESSOR_X86) && defined(Q_CC_MSVC)
#include <intrin.h>
#define VELK_HAVE_MSVC_CPUID 1
#endif

namespace VELKLinkPlatform {

quint64 processorSignature()
{
#if defined(VELK_HAVE_GNU_CPUID)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid checks the highest supported leaf first and fails on
    // processors without leaf 1.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return 0;
    }
    // EDX 1 and EAX 2 give 0x0000000100000002; widening must precede the shift, which is undefined
    // on 32 bits.
    return (quint64(edx) << 32) | quint64(eax);
#elif defined(VELK_HAVE_MSVC_CPUID)
    int regs[4] = {0, 0, 0, 0};
    // __cpuid checks nothing itself, so leaf 0 is asked first for the highest supported leaf.
    __cpuid(regs, 0);
    if (regs[0] < 1) {
        return 0;
    }
    __cpuid(regs, 1);
    // Going through quint32 prevents sign extension: a negative regs[0] would otherwise set the
    // whole upper half.
    return (quint64(quint32(regs[3])) << 32) | quint64(quint32(regs[0]));
#else
    return 0;
#endif
}

// Blocks the calling thread, up to 30 s for the start and 30 s more for the end; failing either
// gives an empty result.
QByteArray processorIdCommandOutput()
{
#if defined(Q_OS_WIN)
    QProcess process;
    process.start(QStringLiteral("wmic"),
                  {QStringLiteral("CPU"), QStringLiteral("get"), QStringLiteral("ProcessorID")});
    if (!process.waitForStarted(30000)) {
        return {};
    }
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return process.readAllStandardOutput();
#else
    // No such command here: nothing is started.
    return {};
#endif
}

std::optional<quint64> parseProcessorIdOutput(const QByteArray &output)
{
    static const QRegularExpression separators(QStringLiteral("[ \r\n]"));
    const QStringList parts = QString::fromLocal8Bit(output).split(separators);
    // parts[0] is the column title.
    for (int i = parts.size() - 1; i >= 1; --i) {
        if (parts.at(i).isEmpty()) {
            continue;
        }
        bool ok = false;
        const quint64 value = parts.at(i).toULongLong(&ok, 16);
        if (ok) {
            return value;
        }
        // Only the last non-empty part counts: "ID\r\n1F \r\n" gives 0x1F, but a last part that is
        // not hex or exceeds 64 bits ends the search.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace VELKLinkPlatform
