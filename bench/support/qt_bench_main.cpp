// The main of a benchmark whose code runs on Qt's event loops (sockets,
// timers, I/O threads): the application object first, then Google
// Benchmark's own run.
#include <QCoreApplication>
#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
