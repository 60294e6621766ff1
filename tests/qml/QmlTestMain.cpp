// The Qt Quick test runner of the interface: each engine is set up as the
// program sets up its own (resources, font, the real C++ types, a
// catalogue), with the cloud library pointed at a cloud simulator.
//
//   KESTROW_QML_LANGUAGE  zh_CN (default), en_US, or "none" for the sources
//   KESTROW_QML_CLOUD     0: no simulator (the library's links stay closed)
//
// The tests type into their windows, so each run has an X server of its own
// (Xvfb) where no other process's window can take the keyboard focus; with
// KESTROW_SHARED_DISPLAY set, or without Xvfb, it uses the display it was
// given. Without any display (X11 or Wayland) the run is skipped with exit
// code 77: the documents draw through OpenGL effects that need a real window
// system.
//
// The exit code follows the rule of the GoogleTest programs
// (tests/support/test_outcome.h): 1 when a case failed, 77 (SKIP_RETURN_CODE,
// ctest's Skipped) when cases skipped and none failed, 0 otherwise. Qt Quick
// Test itself ends with its count of failures, so that exactly 77 of them
// would read as a skip, and skipped cases as a pass; the runner reads what
// happened from an XML log of its own beside the usual output.
#include "QmlStage.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtQuickTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

class KestrowQmlSetup : public QObject
{
    Q_OBJECT
public:
    KestrowQmlSetup()
    {
        QmlStage::startPrivateDisplay();
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            std::printf("SKIP: no display (DISPLAY or WAYLAND_DISPLAY); run under xvfb-run\n");
            std::exit(77);
        }
        QmlStage::prepareProcess();
    }

public slots:
    void applicationAvailable()
    {
        QmlStage::Options options;
        const QString language = qEnvironmentVariable("KESTROW_QML_LANGUAGE", QStringLiteral("zh_CN"));
        options.language = language == QLatin1String("none") ? QString() : language;
        options.cloud = qEnvironmentVariable("KESTROW_QML_CLOUD") != QLatin1String("0");
        if (!QmlStage::instance()->start(options)) {
            qFatal("QML stage: %s", qPrintable(QmlStage::instance()->errorString()));
        }
    }

    void qmlEngineAvailable(QQmlEngine *engine) { QmlStage::instance()->attach(engine); }
};

namespace {

constexpr int SkippedExitCode = 77;

// What the XML log says of the run: the cases that failed (an unexpected
// pass counts as a failure, a blacklisted case's result as none, as Qt Test
// counts them) and those that skipped, with the data row where there is one.
struct Outcome
{
    bool read = false;
    QStringList failed;
    QStringList skipped;
};

Outcome readOutcome(const QString &path)
{
    Outcome outcome;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return outcome;
    }
    // <TestFunction name="Case::test_x"> holds an <Incident type="pass|fail|
    // xfail|xpass|..."> per data row, its <DataTag> inside, and a skip as a
    // <Message type="skip"> (Qt 5.15).
    QXmlStreamReader xml(&file);
    QString function;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        if (xml.name() == QLatin1String("TestFunction")) {
            function = xml.attributes().value(QLatin1String("name")).toString();
            continue;
        }
        if (xml.name() != QLatin1String("Incident") && xml.name() != QLatin1String("Message")) {
            continue;
        }
        const QString element = xml.name().toString();
        const QString type = xml.attributes().value(QLatin1String("type")).toString();
        QString name = function;
        while (!xml.atEnd() && !(xml.isEndElement() && xml.name() == element)) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("DataTag")) {
                name += QLatin1Char(':') + xml.readElementText();
            }
        }
        if (element == QLatin1String("Incident") &&
            (type == QLatin1String("fail") || type == QLatin1String("xpass"))) {
            outcome.failed << name;
        } else if (type == QLatin1String("skip")) {
            outcome.skipped << name;
        }
    }
    outcome.read = !xml.hasError();
    return outcome;
}

// Whether the arguments already choose what goes to the standard output
// (Qt Test then adds no plain-text log of its own once another one is asked for).
bool choosesLogs(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *option :
             {"-o", "-txt", "-csv", "-xml", "-lightxml", "-junitxml", "-xunitxml", "-teamcity", "-tap"}) {
            if (std::strcmp(argv[i], option) == 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    KestrowQmlSetup setup;
    QTemporaryDir results(QDir::tempPath() + QStringLiteral("/kestrow-qml-results-XXXXXX"));
    if (!results.isValid()) {
        std::fprintf(stderr, "no folder for the runner's XML log\n");
        return 1;
    }
    // Qt Test takes "-o file,format" once per log.
    QByteArray option("-o");
    QByteArray plain("-,txt");
    QByteArray xml = QFile::encodeName(results.filePath(QStringLiteral("results.xml"))) + ",xml";
    std::vector<char *> arguments(argv, argv + argc);
    if (!choosesLogs(argc, argv)) {
        arguments.insert(arguments.end(), {option.data(), plain.data()});
    }
    arguments.insert(arguments.end(), {option.data(), xml.data(), nullptr});

    const int failures = quick_test_main_with_setup(int(arguments.size() - 1), arguments.data(),
                                                    "kestrow_qml", nullptr, &setup);
    const Outcome outcome = readOutcome(results.filePath(QStringLiteral("results.xml")));
    if (failures != 0 || !outcome.failed.isEmpty()) {
        return 1;
    }
    // No log: the options asked for no run (a list of the functions, say).
    if (!outcome.read || outcome.skipped.isEmpty()) {
        return 0;
    }
    std::printf(
        "%d case(s) skipped, each with its reason above: %s - the program ends with %d, which ctest shows as "
        "Skipped\n",
        int(outcome.skipped.size()), qPrintable(outcome.skipped.join(QLatin1Char(' '))), SkippedExitCode);
    std::fflush(stdout);
    return SkippedExitCode;
}

#include "QmlTestMain.moc"
