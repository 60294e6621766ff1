// The program's start over a large or damaged settings file, beside Qt's
// own reading of the same file. Each start runs in a process of its own
// (this program again, in its child role): main's steps (the settings'
// cloud endpoint, then the Application with its sign-in controller and
// sign-in window) in a fresh HOME holding a fresh copy of the file, with a
// cloud that never answers (a closed loopback port) and no secret store.
// Qt's reading is a QSettings of the same text, every section parsed
// (allKeys()), in this process, taken right before each start (so both see
// the same load).
//
// Files (each as the first start finds it: the start writes the language
// and the team refresh settings back into it):
//   Empty            no settings file: the start's own cost
//   Keys/400000      400,000 plain keys "k<i>=v" (3.9 MB)
//   Keys/4800000     4,800,000 of them (51 MB; only with
//                    --benchmark_filter=Keys/4800000, it takes minutes)
//   Brackets/N       N lines "[" of an unclosed section name (2N bytes),
//                    which Qt cannot parse (the file is kept aside): 20,000
//                    to 200,000, Qt's own reading of them takes the square
//                    of their count
//
// Per run (a first start, then a second one over the file the first left):
//   qt_read_s        Qt's reading of the file
//   signin_s         from the start of main to the sign-in controller made
//   window_s         from the start of main to the sign-in window loaded
//   budget_s         what window_s is to stay within: 3 x qt_read_s, or 5 s
//   readings         how often the start read and parsed the settings file
//   again_signin_s   signin_s and window_s of the second start (the file
//   again_window_s   holds the values the start sets: nothing is written)
#include "AppSettings.h"
#include "Application.h"
#include "ProgramOptions.h"
#include "VELKCloud.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The child's role: set by the parent.
constexpr const char *ChildHome = "KESTROW_BENCH_START_HOME";

QElapsedTimer sinceMain;
qint64 signinMs = -1;
qint64 windowMs = -1;

void traceHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtDebugMsg && context.category && std::strcmp(context.category, "App.Startup") == 0) {
        if (text == QLatin1String("LoginController")) {
            signinMs = sinceMain.elapsed();
        } else if (text == QLatin1String("LoginWindow")) {
            windowMs = sinceMain.elapsed();
        }
    }
}

// One start, as main makes it; prints "signin_ms window_ms readings".
int startOnce(int argc, char **argv)
{
    sinceMain.start();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    qputenv("QT_LOGGING_RULES", "App.Startup.debug=true");
    const ProgramOptions options = ProgramOptions::read(
        {QStringLiteral("KestrowTransmission"), QStringLiteral("--cloud-port"), QStringLiteral("9")});
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(options.error));
        return 2;
    }
    qInstallMessageHandler(traceHandler);
    options.configureCloud();
    ApplicationSetup setup;
    {
        Application app(argc, argv, setup);
        std::printf("%lld %lld %d\n", signinMs, windowMs, AppSettings::readings());
        std::fflush(stdout);
    }
    // The rest of the run is no part of the start.
    std::_Exit(0);
}

QByteArray plainKeys(int count)
{
    QByteArray text = "[Plain]\n";
    text.reserve(count * 10 + 8);
    for (int i = 0; i < count; ++i) {
        text += "k" + QByteArray::number(i) + "=v\n";
    }
    return text;
}

QByteArray unclosedSections(int count)
{
    QByteArray text = "[General]\naccount=a@example.com\n";
    for (int i = 0; i < count; ++i) {
        text += "[\n";
    }
    return text;
}

double qtReading(const QString &folder, const QByteArray &text, int run)
{
    // A name of its own each time: QSettings takes a file of the size and
    // time of one it has read for that one.
    const QString path = folder + QStringLiteral("/qt-%1.ini").arg(run);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            return -1;
        }
    }
    QElapsedTimer timer;
    timer.start();
    {
        QSettings settings(path, QSettings::IniFormat);
        benchmark::DoNotOptimize(settings.allKeys());
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    QFile::remove(path);
    return seconds;
}

struct Figures
{
    double signin = 0;
    double window = 0;
    int readings = 0;
};

// One start in home; false when it did not load the sign-in window.
bool startIn(const QString &home, Figures *figures)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(ChildHome), home);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/kestrow"));
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        return false;
    }
    const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
    if (out.size() != 3 || out.at(1).toLongLong() < 0) {
        return false;
    }
    figures->signin = out.at(0).toDouble() / 1000;
    figures->window = out.at(1).toDouble() / 1000;
    figures->readings = out.at(2).toInt();
    return true;
}

void start(benchmark::State &state, const QByteArray &text, bool present)
{
    QTemporaryDir scratch;
    int run = 0;
    double qtSum = 0, worstRatio = 0;
    Figures first, again, sum, sumAgain;
    for (auto _ : state) {
        const double qt = present ? qtReading(scratch.path(), text, run) : 0;
        const QString home = scratch.filePath(QStringLiteral("home-%1").arg(run++));
        const QString data = home + QStringLiteral("/AppData/Local/VELK/KestrowTransmission/Data");
        QDir().mkpath(data);
        QDir().mkpath(home + QStringLiteral("/tmp"));
        if (present) {
            QFile file(data + QStringLiteral("/KestrowTransmission.ini"));
            if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
                state.SkipWithError("the settings file could not be written");
                return;
            }
        }
        if (!startIn(home, &first) || !startIn(home, &again)) {
            state.SkipWithError("a start did not load the sign-in window");
            return;
        }
        state.SetIterationTime(first.window);
        qtSum += qt;
        sum.signin += first.signin;
        sum.window += first.window;
        sum.readings += first.readings;
        sumAgain.signin += again.signin;
        sumAgain.window += again.window;
        worstRatio = qMax(worstRatio, qt > 0 ? first.window / qMax(3 * qt, 5.0) : 0);
        QDir(home).removeRecursively();
    }
    const double n = double(state.iterations());
    state.counters["qt_read_s"] = qtSum / n;
    state.counters["signin_s"] = sum.signin / n;
    state.counters["window_s"] = sum.window / n;
    state.counters["budget_s"] = qMax(3 * qtSum / n, 5.0);
    state.counters["readings"] = sum.readings / n;
    state.counters["worst_of_budget"] = worstRatio;
    state.counters["again_signin_s"] = sumAgain.signin / n;
    state.counters["again_window_s"] = sumAgain.window / n;
}

void Empty(benchmark::State &state)
{
    start(state, QByteArray(), false);
}

void Keys(benchmark::State &state)
{
    start(state, plainKeys(int(state.range(0))), true);
}

void Brackets(benchmark::State &state)
{
    start(state, unclosedSections(int(state.range(0))), true);
}

BENCHMARK(Empty)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Keys)->Arg(400000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Brackets)->Arg(20000)->Arg(40000)->Arg(80000)->Arg(200000)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(ChildHome)) {
        return startOnce(argc, argv);
    }
    QCoreApplication app(argc, argv);
    // The largest file only on request.
    bool huge = false;
    for (int i = 1; i < argc; ++i) {
        huge = huge || std::strstr(argv[i], "Keys/4800000");
    }
    if (huge) {
        benchmark::RegisterBenchmark("Keys/4800000",
                                     [](benchmark::State &state) { start(state, plainKeys(4800000), true); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
