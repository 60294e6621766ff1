#pragma once
// The few questions the library asks of the machine it runs on. Each answer
// may be "nothing" (0 or empty) where the processor or the system has no such
// thing; callers then move on to their next source.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace VELKLinkPlatform {

// The processor's identification, leaf 1: feature word EDX in the high 32
// bits, signature word EAX in the low 32 bits (what "wmic CPU get
// ProcessorID" prints in hexadecimal). 0 on processors without the query.
quint64 processorSignature();

// Standard output of "wmic CPU get ProcessorID" where that command exists
// (Windows): started directly, never through a shell, waiting at most 30 s to
// start and 30 s to finish. Empty where the command does not exist, when it
// does not start or does not finish in time.
QByteArray processorIdCommandOutput();

// The processor id from that command's output: the last non-empty word
// after the column title, as hexadecimal.
std::optional<quint64> parseProcessorIdOutput(const QByteArray &output);

} // namespace VELKLinkPlatform
