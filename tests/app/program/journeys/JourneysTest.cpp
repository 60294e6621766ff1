// The operator's journeys through the real window (see Journeys.h and
// JourneyDriver.h): the program's binary on a display of each journey's
// own, worked only with clicks, key presses and typing at the places where
// it shows its items, checked by what the screen shows and by what real
// peers receive. Each journey is a test of its own (CMakeLists.txt).
#include "Journeys.h"

#include "free_port.h"
#include "gb28181_platform.h"
#include "mavlink_station.h"
#include "nginx_rtmp.h"
#include "npm_peer.h"
#include "peer_datagrams.h"
#include "qt_log_capture.h"
#include "qt_printers.h"
#include "simulator_backlog.h"
#include "viewing_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <memory>

#include <sys/stat.h>

using namespace journey;

namespace {

// ---- What the journeys share -------------------------------------------------------------------

// What the relay editor is given.
struct RelayForm
{
    QString protocol; // as the protocol box lists it: "UDP", "TCP", "RTSP", "RTMP"
    QString address;  // "IP" (typed after a click in the field's middle; the dots move on)
    QString port;
    QString host;     // "Host" (RTMP)
    QString path;     // "Path" (RTSP, RTMP)
    QString description;
};

const QString Editor = QStringLiteral("TransmitFormDialog");

// Creates a relay of the device `Drone` in the editor, as the user fills it
// in, and waits for its card. Every field shows whole, the description too.
void createRelay(Program &program, bool video, const RelayForm &form)
{
    program.click(byName(video ? QStringLiteral("addVideoButton") : QStringLiteral("addDataButton"))
                      .in(QStringLiteral("mainWindow")));
    program.waitFor(byName(QStringLiteral("formTitle")).in(Editor));
    if (form.protocol != program.find(byName(QStringLiteral("protocolCombo")).in(Editor)).text) {
        choose(program, byName(QStringLiteral("protocolCombo")).in(Editor), form.protocol);
        if (!program.waitUntil(
                [&] { return program.find(byName(QStringLiteral("protocolCombo")).in(Editor)).text == form.protocol; })) {
            throw Stuck("the editor did not take the protocol " + form.protocol.toStdString());
        }
    }
    if (!form.address.isEmpty()) {
        // Clicked where a person aims at it, its middle: the address typed
        // lands whole.
        const Query ip = byName(QStringLiteral("ipInput")).in(Editor);
        const Item clicked = program.click(ip);
        if (!program.waitUntil([&] { return program.hasFocus(clicked); })) {
            throw Stuck("no focus in the IP field");
        }
        program.type(form.address);
        if (!program.waitUntil([&] { return program.find(ip).text == form.address; })) {
            throw Stuck("typed " + form.address.toStdString() + ", the IP field holds " +
                        program.find(ip).text.toStdString());
        }
    }
    if (!form.port.isEmpty()) {
        program.typeInto(byName(QStringLiteral("portInput")).in(Editor), form.port);
    }
    // Host and path are the labelled fields, in this order.
    int labelled = 0;
    for (const QString &value : {form.host, form.path}) {
        if (!value.isEmpty()) {
            program.typeInto(byName(QStringLiteral("labeledInput")).in(Editor).nth(labelled++), value);
        }
    }
    choose(program, byName(QStringLiteral("deviceCombo")).in(Editor), QString::fromLatin1(DroneName));
    // The editor shows every field: the description is typed into where it
    // shows, no scrolling first.
    if (!program.waitFor(byName(QStringLiteral("descInput")).in(Editor)).whole()) {
        throw Stuck("the description lies below the editor's fold for " + form.protocol.toStdString());
    }
    program.typeInto(byName(QStringLiteral("descInput")).in(Editor), form.description);
    program.click(byName(QStringLiteral("acceptButton")).in(Editor));
    if (!program.waitGone(byName(QStringLiteral("formTitle")).in(Editor))) {
        throw Stuck("the editor stays open: " + program.texts(Editor).join(QStringLiteral(" | ")).toStdString());
    }
    // The card shows the relay's description whole.
    const Item shown = program.waitFor(byText(form.description).within(QStringLiteral("relayCard")));
    EXPECT_TRUE(shown.whole()) << form.protocol.toStdString() << ": the card cuts its description off";
}

// A video relay of the device `Drone` that an earlier run of the program
// kept for Carol in the relay store, with its link's keys (in the order
// given).
void keepVideoRelay(Program &program, int linkType, const QString &description,
                    const QList<QPair<QString, QVariant>> &link)
{
    QDir().mkpath(program.dataFolder());
    QSettings store(program.dataFolder() + QStringLiteral("/RemoverManager.ini"), QSettings::IniFormat);
    store.beginGroup(QString::fromLatin1(CarolCid));
    store.setValue(QStringLiteral("RemoverConfiguration/count"), 1);
    store.beginGroup(QStringLiteral("RemoverConfiguration/Remover0"));
    store.setValue(QStringLiteral("type"), 1); // video
    store.setValue(QStringLiteral("linkType"), linkType);
    store.setValue(QStringLiteral("Meta/deviceId"), QByteArray(Drone));
    store.setValue(QStringLiteral("Meta/name"), QStringLiteral("<unknow>"));
    store.setValue(QStringLiteral("Meta/description"), description);
    for (const auto &key : link) {
        store.setValue(QStringLiteral("Link/") + key.first, key.second);
    }
}

// An item of the card of the relay described `description`.
Query onCard(const QString &name, const QString &description)
{
    return byName(name).within(QStringLiteral("relayCard"), description);
}

// The picture the card's start switch shows: "open" or "close".
QString switchShows(Program &program, const QString &description)
{
    const Item s = program.find(onCard(QStringLiteral("startSwitch"), description).reading({QStringLiteral("source")}));
    const QString source = s.props.value(QStringLiteral("source")).toString();
    return source.contains(QLatin1String("switch_open")) ? QStringLiteral("open")
           : source.contains(QLatin1String("switch_close")) ? QStringLiteral("close")
                                                             : QString();
}

// A MAVLink TCP server relay described `description` on a free port, made
// in the relay editor and switched on from its card: its port, or 0 when no
// port was free or the card's switch did not show it open.
quint16 startTcpMavlinkRelay(Program &program, const QString &description)
{
    const quint16 port = testports::freePort();
    if (port == 0) {
        return 0;
    }
    createRelay(program, false,
                {QStringLiteral("TCP"), QString(), QString::number(port), QString(), QString(), description});
    program.click(onCard(QStringLiteral("startSwitch"), description));
    return program.waitUntil([&] { return switchShows(program, description) == QLatin1String("open"); })
               ? port
               : 0;
}

// Chooses a quality from the quality bar of the video relay's card, once
// the card's dot says that the device is online.
void chooseQuality(Program &program, const QString &description, const QString &quality)
{
    const Item dot = program.waitFor(onCard(QStringLiteral("onlineDot"), description));
    if (!program.waitUntil([&] {
            const QImage pixel = program.display().grab(QRect(dot.centre(), QSize(1, 1)));
            return !pixel.isNull() && greenish(QColor(pixel.pixel(0, 0)));
        })) {
        throw Stuck("the card of " + description.toStdString() + " says its device is offline");
    }
    const Query entry = byText(quality).within(QStringLiteral("qualityMenu"));
    program.clickUntil(
        onCard(QStringLiteral("qualityBar"), description), [&] { return program.find(entry).found(); }, Wait,
        program.onItsWay(byName(QStringLiteral("qualityMenu"))));
    program.click(entry);
    if (!program.waitUntil(
            [&] { return program.find(onCard(QStringLiteral("qualityText"), description)).text == quality; })) {
        throw Stuck("the card of " + description.toStdString() + " shows the quality " +
                    program.find(onCard(QStringLiteral("qualityText"), description)).text.toStdString() + "; " +
                    program.texts(QStringLiteral("mainWindow")).join(QStringLiteral(" | ")).toStdString());
    }
}

// The simulator's streams of the device: MAVLink watches and video channels.
int cloudStreams(CloudSimulator &cloud, const char *kind)
{
    int n = 0;
    for (const QJsonValue &s : cloud.command(QStringLiteral("data_streams")).value(QLatin1String(kind)).toArray()) {
        n += s.toObject().value(QStringLiteral("cid")).toString() == QLatin1String(Drone);
    }
    return n;
}

int cloudCounter(CloudSimulator &cloud, const char *name)
{
    return cloud.command(QStringLiteral("data_streams"))
        .value(QStringLiteral("counters"))
        .toObject()
        .value(QLatin1String(name))
        .toInt();
}

// Qualities as the Chinese interface names them: the simulator's 131, and
// "no quality" (1), which stops a relay.
const QString StandardQuality = QStringLiteral("标清（480p）");
const QString NoQuality = QStringLiteral("关闭");

// A shown camera picture: how well it matches the camera's best (dB) and
// which of the camera's pictures that is.
struct Shown
{
    double psnr = 0;
    int index = -1;
};

// A player of a relay's stream: ffmpeg reading `input` and decoding its
// video until the stream ends. Its input options say how long it waits for
// data that does not come.
class Player
{
public:
    Player(const QStringList &inputOptions, const QString &input)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith("frame=")) {
                    m_frames = line.mid(6).toInt();
                }
            }
        });
        m_process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                                                              QStringLiteral("-loglevel"), QStringLiteral("error")} +
                                                      inputOptions +
                                                      QStringList{QStringLiteral("-i"), input, QStringLiteral("-map"),
                                                                  QStringLiteral("0:v"), QStringLiteral("-f"),
                                                                  QStringLiteral("null"), QStringLiteral("-"),
                                                                  QStringLiteral("-progress"), QStringLiteral("pipe:1")});
    }
    ~Player()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // The pictures decoded so far.
    int frames() const { return m_frames; }
    bool ended() const { return m_process.state() == QProcess::NotRunning; }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()).trimmed(); }

private:
    QProcess m_process;
    int m_frames = 0;
};

// Whether ffmpeg is there to decode the relays' video.
QString noFfmpeg()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()
               ? QStringLiteral("ffmpeg is not installed (scripts/install-deps installs it)")
               : QString();
}

// The node-mavlink tools (the ground station, the frame judge) installed
// into `dir`; empty, or why they are not.
QString installMavlinkPeer(const QTemporaryDir &dir)
{
    QString why;
    kestrow_test::installNpmPeer(QStringLiteral(KESTROW_SOURCE_DIR "/tools/mavlink-peer"),
                                 {QStringLiteral("package.json"), QStringLiteral("package-lock.json"),
                                  QStringLiteral("station.js"), QStringLiteral("judge.js")},
                                 dir, &why);
    return why;
}

// node-mavlink's reading of MAVLink frames: each frame's message name, or
// empty for a frame it refuses.
QStringList judgeMavlink(const QString &toolDir, const QList<QByteArray> &frames)
{
    QStringList arguments{QStringLiteral("judge.js")};
    for (const QByteArray &f : frames) {
        arguments << QString::fromLatin1(f.toHex());
    }
    QProcess judge;
    judge.setWorkingDirectory(toolDir);
    judge.start(QStandardPaths::findExecutable(QStringLiteral("node")), arguments);
    if (!kestrow_test::waitForFinished(judge, 60000)) {
        return {};
    }
    QStringList names;
    for (const QByteArray &line : judge.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty()) {
            names << QJsonDocument::fromJson(line).object().value(QStringLiteral("name")).toString();
        }
    }
    return names;
}

// The datagrams a UDP socket on loopback receives from the program: from
// the ports its process holds (its relays' socket among them, whatever
// port that took), looked up while it runs. Another run's stream to this
// port is set aside and counted (note()).
struct UdpPeer
{
    UdpPeer(const std::unique_ptr<Program> &program, quint16 port = 0)
        : reader(kestrow_test::PeerSender::process([&program] { return program ? program->pid() : 0; }))
    {
        EXPECT_TRUE(reader.bind(QHostAddress(QHostAddress::LocalHost), port)) << "port " << port;
    }
    quint16 port() const { return reader.port(); }
    // What the program sent, oldest first, since the last clear().
    QList<QByteArray> datagrams() { return reader.payloads(); }
    int count() { return reader.size(); }
    void clear() { reader.clear(); }
    std::string note() const { return reader.note(); }
    // Waits until no datagram came from the program for a second (the
    // stream ended); false when they still come after `ms`.
    bool quiet(Program &program, int ms = Wait)
    {
        int seen = -1;
        QElapsedTimer still;
        return program.waitUntil(
            [&] {
                if (count() != seen) {
                    seen = count();
                    still.start();
                }
                return still.elapsed() >= 1000;
            },
            ms);
    }
    kestrow_test::PeerDatagrams reader;
};

// ---- Signing in, binding a device ------------------------------------------------------------------

TEST_F(JourneyTest, SignInAndBindADevice)
{
    startCloud();
    startProgram();
    signIn();
    // The header names the user, in the interface's language.
    program->waitFor(byText(QStringLiteral("Carol")).in(QStringLiteral("mainWindow")));
    EXPECT_EQ(wrongLanguage(*program, QStringLiteral("mainWindow"), true), QStringList())
        << "English in the Chinese main window";
    moveMainWindowAside(*program);

    openMenu(QStringLiteral("个人设备"));
    ASSERT_TRUE(program->waitUntil([this] { return program->windowShown(QStringLiteral("contextMenuView")); }));
    program->typeInto(byName(QStringLiteral("cidField")), QString::fromLatin1(FreeDevice));
    program->click(byName(QStringLiteral("bindButton")));

    // The device's card, with its name and CID (the list scrolled to it),
    // its dot green: online.
    const QString cid = QString::fromLatin1(FreeDevice);
    const Query card = byName(QStringLiteral("deviceCard*")).showing(cid);
    ASSERT_TRUE(program->scrollTo(card, byName(QStringLiteral("deviceFlickable"))).found());
    program->waitFor(byText(QString::fromLatin1(FreeDeviceName)).within(QStringLiteral("deviceCard*"), cid));
    const Query dotQuery = byName(QStringLiteral("onlineDot")).within(QStringLiteral("deviceCard*"), cid);
    ASSERT_TRUE(program->waitFor(dotQuery).found());
    // The list may move while the cards settle (a refresh, another card's
    // state): the dot is looked for afresh, and scrolled to again when the
    // card has gone out of sight.
    QColor seen;
    EXPECT_TRUE(program->waitUntil([&] {
        Item dot = program->find(dotQuery);
        if (!dot.found()) {
            try {
                program->scrollTo(card, byName(QStringLiteral("deviceFlickable")));
            } catch (const Stuck &) {
                return false;
            }
            dot = program->find(dotQuery);
        }
        seen = dot.found() ? colourAt(dot) : QColor();
        return dot.found() && greenish(seen);
    })) << "the online dot shows " << seen.name().toStdString();
    // The cloud bound it to the account.
    const QJsonArray terminals =
        cloud->command(QStringLiteral("terminals"), {{QStringLiteral("account"), QString::fromLatin1(Carol)}})
            .value(QStringLiteral("terminals"))
            .toArray();
    EXPECT_TRUE(std::any_of(terminals.begin(), terminals.end(), [](const QJsonValue &t) {
        return t.toObject().value(QStringLiteral("cid")).toString() == QLatin1String(FreeDevice);
    }));
    EXPECT_EQ(wrongLanguage(*program, QStringLiteral("contextMenuView"), true), QStringList());
}

// ---- The video view ----------------------------------------------------------------------------

const QString VideoView = QStringLiteral("videoView");

// The best a viewer's picture matches the camera's, and which picture, in
// a grab of the screen (left out: the device's name above, the hover bar
// below).
Shown shownPicture(Program &program, int panel)
{
    const Item video = program.find(byName(QStringLiteral("video"))
                                        .within(QStringLiteral("videoPanel%1").arg(panel))
                                        .reading({QStringLiteral("contentRect")}));
    const QRect area = video.screenRect("contentRect");
    if (area.isEmpty()) {
        return {};
    }
    const QRectF part(0, 70.0 / area.height(), 1, (area.height() - 120.0) / area.height());
    Shown shown;
    shown.psnr = vt::shownPicturePsnr(program.display().grab(), area, vt::simulatorCameraPictures(), &shown.index, part);
    return shown;
}

// Every viewer of `panels` shows the camera's pictures, and they move: a
// later grab shows another of the camera's pictures. A datagram lost on a
// busy machine spoils a picture up to the next key frame (one a second):
// each viewer is judged by its best grabs.
void expectMovingCameraPictures(Program &program, int panels)
{
    // The pointer away from the viewers, so that no hover bar covers them.
    program.display().moveTo(QPoint(1900, 1070));
    QList<QSet<int>> seen;
    for (int i = 0; i < panels; ++i) {
        seen.append(QSet<int>());
    }
    const bool moving = program.waitUntil(
        [&] {
            for (int i = 0; i < panels; ++i) {
                const Shown s = shownPicture(program, i);
                if (s.psnr >= 30) {
                    seen[i].insert(s.index);
                }
            }
            return std::all_of(seen.begin(), seen.end(), [](const QSet<int> &s) { return s.size() >= 2; });
        },
        60000);
    for (int i = 0; i < panels; ++i) {
        EXPECT_GE(seen[i].size(), 2) << "viewer " << i << " showed " << seen[i].size()
                                     << " different pictures of the camera (last: "
                                     << shownPicture(program, i).psnr << " dB)";
    }
    EXPECT_TRUE(moving);
}

// In the open device selection: the device's tile once its dot says it
// is online (an offline device cannot be chosen), then the confirmation.
void chooseDevice(Program &program, const QString &name, JourneyTest &journey)
{
    const Query tile = byName(QStringLiteral("deviceTile*")).showing(name);
    const Item dot = program.waitFor(byName(QStringLiteral("onlineDot")).within(QStringLiteral("deviceTile*"), name));
    ASSERT_TRUE(program.waitUntil([&] { return greenish(journey.colourAt(dot)); })) << name.toStdString() << " offline";
    program.clickUntil(tile, [&] {
        return program.find(byName(QStringLiteral("chosenBorder")).within(QStringLiteral("deviceTile*"), name)).found();
    });
    program.click(byName(QStringLiteral("selectButton")).in(VideoView));
    ASSERT_TRUE(program.waitGone(byName(QStringLiteral("selectButton")).in(VideoView)));
}

TEST_F(JourneyTest, VideoViewOneThenFourViewers)
{
    ASSERT_GE(vt::simulatorCameraPictures().size(), 30) << "FFmpeg's pictures of the simulator's camera";
    startCloud();
    startProgram();
    // From the sign-in to moving pictures, the way a person goes; printed,
    // for the benchmarks to compare (a loaded machine is slower).
    QElapsedTimer sinceSignIn;
    sinceSignIn.start();
    signIn();
    moveMainWindowAside(*program);

    // The view opens with the device selection; the window's X closes it
    // even so, and the view opens again as it did.
    program->click(byName(QStringLiteral("videoViewButton")).in(QStringLiteral("mainWindow")));
    program->waitFor(byName(QStringLiteral("selectButton")).in(VideoView));
    program->click(byName(QStringLiteral("closeWindowButton")).in(VideoView));
    ASSERT_TRUE(program->waitUntil([&] { return !program->windowShown(VideoView); }))
        << "the video view stays open under its device selection";

    // One viewer.
    program->click(byName(QStringLiteral("videoViewButton")).in(QStringLiteral("mainWindow")));
    program->waitFor(byName(QStringLiteral("selectButton")).in(VideoView));
    ASSERT_NO_FATAL_FAILURE(chooseDevice(*program, QString::fromLatin1(DroneName), *this));
    expectMovingCameraPictures(*program, 1);
    std::cout << "sign-in to moving pictures in one viewer: " << sinceSignIn.elapsed() << " ms\n";
    EXPECT_EQ(cloudStreams(*cloud, "videos"), 1);

    // Four: the grid from the viewer's menu, each new viewer given a device.
    program->click(byName(QStringLiteral("videoPanel0")).in(VideoView), Qt::RightButton);
    program->hover(byText(QStringLiteral("视频窗口")).within(QStringLiteral("videoMenu")));
    program->click(byText(QStringLiteral("2x2")).within(QStringLiteral("videoSubMenu")));
    ASSERT_TRUE(program->waitFor(byName(QStringLiteral("videoPanel3")).in(VideoView)).found());
    if (program->find(byName(QStringLiteral("videoMenu"))).found()) {
        program->key(QStringLiteral("Escape"));
    }
    const QStringList others{QStringLiteral("Pier camera"), QStringLiteral("Ridge camera"),
                             QStringLiteral("Farm camera")};
    for (int i = 1; i <= 3; ++i) {
        program->click(byName(QStringLiteral("selectPrompt")).within(QStringLiteral("videoPanel%1").arg(i)));
        program->waitFor(byName(QStringLiteral("selectButton")).in(VideoView));
        ASSERT_NO_FATAL_FAILURE(chooseDevice(*program, others.at(i - 1), *this));
    }
    expectMovingCameraPictures(*program, 4);
    int streams = 0;
    for (const QJsonValue &s : cloud->command(QStringLiteral("data_streams")).value(QStringLiteral("videos")).toArray()) {
        streams += s.toObject().value(QStringLiteral("channel")).toInt() == 0;
    }
    EXPECT_EQ(streams, 4);
    EXPECT_EQ(wrongLanguage(*program, VideoView, true), QStringList());
}

// Under a window manager, as on a desktop: a window minimised with its "_",
// brought back by the window manager (a taskbar's click) and closed with its
// X opens again, shown, from the button that opens it: the settings window
// from the main window's menu, and the viewer from the video button, showing
// moving video. Minimised, the video button brings the viewer back as it
// was, still playing.
TEST_F(JourneyTest, WindowsComeBackFromTheButtonsThatOpenThemWhateverHappenedToThem)
{
    ASSERT_GE(vt::simulatorCameraPictures().size(), 30) << "FFmpeg's pictures of the simulator's camera";
    const QString noWindowManager = startWindowManager();
    if (!noWindowManager.isEmpty()) {
        if (HasFailure()) {
            return;
        }
        GTEST_SKIP() << noWindowManager.toStdString();
    }
    startCloud();
    startProgram();
    signIn();

    // The settings window, opened from the menu on the page chosen.
    const QString settings = QStringLiteral("contextMenuView");
    const QString devices = QStringLiteral("个人设备");
    const QString options = QStringLiteral("设置中心");
    const QString about = QStringLiteral("关于应用");
    // The window's own title (its pages' dialogs have title bars too).
    const Query title = byName(QStringLiteral("titleLabel")).within(QStringLiteral("titleBar")).in(settings);
    openMenu(devices);
    ASSERT_TRUE(program->waitUntil([&] { return program->find(title).text == devices; }));
    const quint64 window = program->windowId(settings);
    ASSERT_NE(window, 0u);
    const auto settingsAre = [&](const char *state) {
        return program->waitUntil([&] { return display.managedState(window) == QLatin1String(state); });
    };
    const auto settingsShow = [&](const QString &page) {
        return program->waitUntil([&] {
            return display.managedState(window) == QLatin1String("normal") &&
                   program->windowShown(settings) && program->find(title).text == page;
        });
    };
    program->click(byName(QStringLiteral("titleButton0")).in(settings));
    ASSERT_TRUE(settingsAre("iconic")) << "the \"_\" did not minimise the settings window";
    openMenu(options);
    EXPECT_TRUE(settingsShow(options))
        << "the menu left the settings window " << display.managedState(window).toStdString();
    program->click(byName(QStringLiteral("titleButton0")).in(settings));
    ASSERT_TRUE(settingsAre("iconic")) << "the \"_\" did not minimise the settings window";
    display.activateAsTaskbar(window);
    ASSERT_TRUE(settingsShow(options)) << "the taskbar did not bring the settings back";
    program->click(byName(QStringLiteral("titleButton1")).in(settings));
    ASSERT_TRUE(program->waitUntil([&] { return !program->windowShown(settings); })) << "the X did not close";
    openMenu(about);
    EXPECT_TRUE(settingsShow(about)) << "the menu left the settings window "
                                     << display.managedState(window).toStdString();
    program->click(byName(QStringLiteral("titleButton1")).in(settings));
    ASSERT_TRUE(program->waitUntil([&] { return !program->windowShown(settings); })) << "the X did not close";

    // The viewer.
    const Query videoButton = byName(QStringLiteral("videoViewButton")).in(QStringLiteral("mainWindow"));
    const Query minimise = byName(QStringLiteral("minimizeWindowButton")).in(VideoView);
    quint64 viewer = 0;
    // The window manager's state of the viewer, and whether the program
    // sees it on the screen.
    const auto viewerIs = [&](const char *state) {
        return program->waitUntil([&] {
            return display.managedState(viewer) == QLatin1String(state) &&
                   program->windowShown(VideoView) == (qstrcmp(state, "normal") == 0);
        });
    };
    program->click(videoButton);
    program->waitFor(byName(QStringLiteral("selectButton")).in(VideoView));
    ASSERT_NO_FATAL_FAILURE(chooseDevice(*program, QString::fromLatin1(DroneName), *this));
    expectMovingCameraPictures(*program, 1);
    viewer = program->windowId(VideoView);
    ASSERT_NE(viewer, 0u);

    // Minimised, restored by the taskbar, closed.
    program->click(minimise);
    ASSERT_TRUE(viewerIs("iconic")) << "the \"_\" did not minimise the viewer";
    display.activateAsTaskbar(viewer);
    ASSERT_TRUE(viewerIs("normal")) << "the taskbar did not bring the viewer back";
    program->click(byName(QStringLiteral("closeWindowButton")).in(VideoView));
    ASSERT_TRUE(program->waitUntil([&] { return !program->windowShown(VideoView); }))
        << "the X did not close";

    // The video button opens it again, as it opened it first.
    program->click(videoButton);
    EXPECT_TRUE(viewerIs("normal")) << "the video button left the viewer "
                                    << display.managedState(viewer).toStdString();
    program->waitFor(byName(QStringLiteral("selectButton")).in(VideoView));
    ASSERT_NO_FATAL_FAILURE(chooseDevice(*program, QString::fromLatin1(DroneName), *this));
    expectMovingCameraPictures(*program, 1);

    // Minimised, the video button brings it back, still playing.
    program->click(minimise);
    ASSERT_TRUE(viewerIs("iconic")) << "the \"_\" did not minimise the viewer";
    program->click(videoButton);
    EXPECT_TRUE(viewerIs("normal")) << "the video button left the viewer "
                                    << display.managedState(viewer).toStdString();
    expectMovingCameraPictures(*program, 1);
    EXPECT_EQ(cloudStreams(*cloud, "videos"), 1);
}

// Under a window manager with a tray, as on a desktop: the main window
// minimised with its "_" comes back from a click on the program's tray
// icon, as it does once it was closed to the tray.
TEST_F(JourneyTest, TheTrayIconBringsTheMainWindowBackWhateverHappenedToIt)
{
    const QString noWindowManager = startWindowManager();
    if (!noWindowManager.isEmpty()) {
        if (HasFailure()) {
            return;
        }
        GTEST_SKIP() << noWindowManager.toStdString();
    }
    QString noTray;
    bool trayMissing = false;
    if (!display.startTray(&noTray, &trayMissing)) {
        if (!trayMissing) {
            FAIL() << noTray.toStdString();
        }
        GTEST_SKIP() << noTray.toStdString();
    }
    startCloud();
    // The user chose to close to the tray.
    firstSettings();
    program->writeSettings({{QStringLiteral("General/exitToTray"), true}});
    startProgram();
    signIn();

    const QString main = QStringLiteral("mainWindow");
    const quint64 window = program->windowId(main);
    ASSERT_NE(window, 0u);
    // The window manager's state of the main window, and whether the
    // program sees it on the screen.
    const auto mainIs = [&](const char *state) {
        return program->waitUntil([&] {
            return display.managedState(window) == QLatin1String(state) &&
                   program->windowShown(main) == (qstrcmp(state, "normal") == 0);
        });
    };
    // The program's icon in the tray.
    ASSERT_TRUE(program->waitUntil([&] { return display.trayIcons(program->pid()).size() == 1; }))
        << "no icon of the program in the tray";
    // A click on the icon, where the screen shows it now; the tray may still
    // be placing its icons (a busy machine): like a user, the journey clicks
    // again where the icon then is. Whether the main window came back.
    const auto clickTheIcon = [&] {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const QList<QRect> icons = display.trayIcons(program->pid());
            if (icons.size() == 1) {
                display.click(icons.first().center());
            }
            if (program->waitUntil(
                    [&] {
                        return display.managedState(window) == QLatin1String("normal") && program->windowShown(main);
                    },
                    8000)) {
                return true;
            }
        }
        return false;
    };

    // Minimised with its "_", back from the tray icon.
    program->click(byName(QStringLiteral("titleButton0")).in(main));
    ASSERT_TRUE(mainIs("iconic")) << "the \"_\" did not minimise the main window";
    EXPECT_TRUE(clickTheIcon()) << "the tray icon left the main window "
                                  << display.managedState(window).toStdString();

    // Closed to the tray with its X, back from the tray icon.
    program->click(byName(QStringLiteral("titleButton1")).in(main));
    ASSERT_TRUE(mainIs("withdrawn")) << "the X did not hide the main window";
    EXPECT_TRUE(clickTheIcon()) << "the tray icon left the main window "
                                  << display.managedState(window).toStdString();

    // Minimised, closed to the tray from the taskbar, back from the tray
    // icon.
    program->click(byName(QStringLiteral("titleButton0")).in(main));
    ASSERT_TRUE(mainIs("iconic")) << "the \"_\" did not minimise the main window";
    display.closeAsTaskbar(window);
    ASSERT_TRUE(program->waitUntil([&] {
        return !program->windowShown(main) && display.managedState(window) == QLatin1String("withdrawn");
    })) << "the taskbar did not close the main window: "
        << display.managedState(window).toStdString();
    EXPECT_TRUE(clickTheIcon()) << "the tray icon left the main window "
                                << display.managedState(window).toStdString();
    EXPECT_TRUE(program->running());
}

// ---- MAVLink relays, the TCP connection manager, a restart ---------------------------------------

// MAV_CMD 410 GET_HOME_POSITION: a command every ground station may send.
constexpr int GetHomePosition = 410;

TEST_F(JourneyTest, MavlinkRelaysFromTheirCards)
{
    QTemporaryDir tool;
    const QString missing = installMavlinkPeer(tool);
    if (!missing.isEmpty()) {
        GTEST_SKIP() << "node-mavlink: " << missing.toStdString();
    }
    startCloud();
    startProgram();
    signIn();
    moveMainWindowAside(*program);

    // A UDP relay: its datagrams are MAVLink while it runs, and stop when
    // it is switched off.
    UdpPeer station(program);
    const QString udp = QStringLiteral("udp mavlink");
    createRelay(*program, false,
                {QStringLiteral("UDP"), QStringLiteral("127.0.0.1"), QString::number(station.port()),
                 QString(), QString(), udp});
    EXPECT_EQ(switchShows(*program, udp), QStringLiteral("close"));
    EXPECT_TRUE(station.datagrams().isEmpty()) << station.note();
    program->click(onCard(QStringLiteral("startSwitch"), udp));
    ASSERT_TRUE(program->waitUntil([&] { return station.count() >= 20; }))
        << "datagrams: " << station.count() << station.note();
    EXPECT_TRUE(program->waitUntil([&] { return switchShows(*program, udp) == QLatin1String("open"); }));
    const QStringList names = judgeMavlink(tool.path(), station.datagrams().mid(0, 20));
    EXPECT_EQ(names.size(), 20) << "node-mavlink took " << names.size() << " of 20 datagrams";
    EXPECT_TRUE(names.contains(QStringLiteral("HEARTBEAT"))) << names.join(QLatin1Char(' ')).toStdString();
    program->click(onCard(QStringLiteral("startSwitch"), udp));
    EXPECT_TRUE(program->waitUntil([&] { return switchShows(*program, udp) == QLatin1String("close"); }));
    EXPECT_TRUE(program->waitUntil([&] { return cloudStreams(*cloud, "watches") == 0; }));
    EXPECT_TRUE(station.quiet(*program));

    // A MAVLink TCP server: a ground station connects, gets the telemetry,
    // its command is acknowledged by the device.
    const QString tcp = QStringLiteral("tcp mavlink");
    const quint16 port = startTcpMavlinkRelay(*program, tcp);
    ASSERT_NE(port, 0) << "no free port, or the relay's switch did not show it open";
    kestrow_test::MavlinkStation gcs(tool.path(), port);
    ASSERT_TRUE(program->waitUntil([&] { return gcs.localPort != 0 && gcs.frames.size() >= 10; }))
        << "frames at the station: " << gcs.frames.size();
    gcs.send(QStringLiteral("long %1").arg(GetHomePosition));
    EXPECT_TRUE(program->waitUntil([&] { return gcs.acks(GetHomePosition) >= 1; })) << "no COMMAND_ACK";

    // The connection manager lists the station; switching off what it
    // receives stops its telemetry while the device goes on sending.
    program->click(onCard(QStringLiteral("adminButton"), tcp));
    const QString manager = QStringLiteral("TCPConnectionManager");
    EXPECT_TRUE(program->waitFor(byText(QString::number(gcs.localPort)).in(manager)).found())
        << program->texts(manager).join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(program->waitFor(byText(QStringLiteral("127.0.0.1")).in(manager)).found());
    program->click(byName(QStringLiteral("writableSwitch")).in(manager));
    const int sentBefore = cloudCounter(*cloud, "mavlink_sent");
    int framesAfter = -1;
    // Whatever was on its way when the switch went off has arrived once a
    // few frames later the count stands; then the device sends 40 more.
    ASSERT_TRUE(program->waitUntil([&] {
        const int now = gcs.frames.size();
        const bool settled = now == framesAfter;
        framesAfter = now;
        return settled && cloudCounter(*cloud, "mavlink_sent") >= sentBefore + 10;
    }));
    const int framesBefore = gcs.frames.size();
    const int sentNow = cloudCounter(*cloud, "mavlink_sent");
    ASSERT_TRUE(program->waitUntil([&] { return cloudCounter(*cloud, "mavlink_sent") >= sentNow + 40; }));
    EXPECT_EQ(gcs.frames.size(), framesBefore) << "the station still receives with its Received switched off";
    program->click(byName(QStringLiteral("titleButton1")).in(manager));
    EXPECT_TRUE(program->waitUntil([&] { return !program->windowShown(manager); }));

    // Switched off at its card: the station's connection ends.
    program->click(onCard(QStringLiteral("startSwitch"), tcp));
    EXPECT_TRUE(program->waitUntil([&] { return gcs.closed; })) << "the station is still connected";
    EXPECT_TRUE(program->waitUntil([&] { return switchShows(*program, tcp) == QLatin1String("close"); }));

    // Closed with the UDP relay running, started again: both relays are
    // listed as the store keeps them, closed, and nothing flows.
    program->click(onCard(QStringLiteral("startSwitch"), udp));
    ASSERT_TRUE(program->waitUntil([&] { return switchShows(*program, udp) == QLatin1String("open"); }));
    ASSERT_NO_FATAL_FAILURE(closeAndStartAgain());
    signIn();
    program->waitFor(byText(udp).within(QStringLiteral("relayCard")));
    program->waitFor(byText(tcp).within(QStringLiteral("relayCard")));
    EXPECT_EQ(switchShows(*program, udp), QStringLiteral("close"));
    EXPECT_EQ(switchShows(*program, tcp), QStringLiteral("close"));
    station.clear();
    EXPECT_TRUE(station.quiet(*program));
    EXPECT_TRUE(station.datagrams().isEmpty()) << station.note();
    EXPECT_EQ(cloudStreams(*cloud, "watches"), 0);
}

// The connection window of a MAVLink TCP relay, hidden or open, while the
// relay list changes under it: the device goes offline and comes back
// (which makes the device's cards afresh), another relay of the device is
// added. The card there is now counts only the stations that came while
// the window was hidden; the open window stays, lists the station that
// comes next, cuts one off after its question and closes with its x. Once
// the relay is deleted from its card, its window goes too.
TEST_F(JourneyTest, TheConnectionWindowOutlivesChangesOfTheRelayList)
{
    QTemporaryDir tool;
    const QString missing = installMavlinkPeer(tool);
    if (!missing.isEmpty()) {
        GTEST_SKIP() << "node-mavlink: " << missing.toStdString();
    }
    startCloud();
    startProgram();
    signIn();
    moveMainWindowAside(*program);

    const QString tcp = QStringLiteral("tcp clients");
    const quint16 port = startTcpMavlinkRelay(*program, tcp);
    ASSERT_NE(port, 0) << "no free port, or the relay's switch did not show it open";
    const QString manager = QStringLiteral("TCPConnectionManager");
    const Query badge = onCard(QStringLiteral("connectionsBadge"), tcp).reading({QStringLiteral("label")});
    const auto badgeShown = [&] {
        return program->find(badge).props.value(QStringLiteral("label")).toString();
    };
    const auto badgeCounts = [&](int count) {
        return program->waitUntil([&] { return badgeShown() == QString::number(count); });
    };
    const auto listed = [&](const kestrow_test::MavlinkStation &station) {
        return byText(QString::number(station.localPort)).in(manager);
    };
    // The device's state as the cloud tells it, and as the card's dot shows
    // it (on a card made afresh).
    const auto deviceOnline = [&](bool online) {
        cloud->command(
            QStringLiteral("terminal_online"),
            {{QStringLiteral("cid"), QString::fromLatin1(Drone)}, {QStringLiteral("online"), online}});
        const bool shown = program->waitUntil([&] {
            const Item dot = program->find(onCard(QStringLiteral("onlineDot"), tcp));
            const QImage pixel =
                dot.found() ? program->display().grab(QRect(dot.centre(), QSize(1, 1))) : QImage();
            return !pixel.isNull() && greenish(QColor(pixel.pixel(0, 0))) == online;
        });
        if (!shown) {
            throw Stuck(std::string("the card does not show its device ") + (online ? "online" : "offline"));
        }
    };

    // A station comes while the window is hidden: the badge counts it until
    // the window is shown. Once the device has gone and come back, the card
    // there is now counts no station again, and counts the next one.
    kestrow_test::MavlinkStation first(tool.path(), port);
    ASSERT_TRUE(program->waitUntil([&] { return first.localPort != 0; }))
        << "the first station is not connected";
    EXPECT_TRUE(badgeCounts(1)) << "no count of the station that came";
    program->click(onCard(QStringLiteral("adminButton"), tcp));
    EXPECT_TRUE(program->waitFor(listed(first)).found());
    EXPECT_TRUE(program->waitGone(badge)) << "the badge stays with the window open";
    program->click(byName(QStringLiteral("titleButton1")).in(manager));
    ASSERT_TRUE(program->waitUntil([&] { return !program->windowShown(manager); })) << "the x does not close";
    deviceOnline(false);
    deviceOnline(true);
    EXPECT_FALSE(program->find(badge).found())
        << "the card counts again a station the window showed: " << badgeShown().toStdString();
    kestrow_test::MavlinkStation second(tool.path(), port);
    ASSERT_TRUE(program->waitUntil([&] { return second.localPort != 0; }))
        << "the second station is not connected";
    EXPECT_TRUE(badgeCounts(1)) << "not one new station: " << badgeShown().toStdString();

    // The window open, the device goes and comes back: the window is still
    // there and lists the next station.
    program->click(onCard(QStringLiteral("adminButton"), tcp));
    EXPECT_TRUE(program->waitFor(listed(second)).found());
    deviceOnline(false);
    deviceOnline(true);
    kestrow_test::MavlinkStation third(tool.path(), port);
    ASSERT_TRUE(program->waitUntil([&] { return third.localPort != 0; }))
        << "the third station is not connected";
    EXPECT_TRUE(program->waitFor(listed(third)).found())
        << program->texts(manager).join(QStringLiteral(" | ")).toStdString();

    // Another relay of the device added meanwhile: the window cuts the
    // third station off once asked, and its x closes it.
    UdpPeer peer(program);
    createRelay(*program, false,
                {QStringLiteral("UDP"), QStringLiteral("127.0.0.1"), QString::number(peer.port()), QString(),
                 QString(), QStringLiteral("udp beside")});
    ASSERT_TRUE(program->windowShown(manager)) << "the window closed when another relay came";
    program->click(byName(QStringLiteral("closeConnectionButton")).in(manager).nth(2));
    program->click(
        byName(QStringLiteral("acceptButton")).within(QStringLiteral("forceCloseConfirmation")).in(manager));
    EXPECT_TRUE(program->waitUntil([&] { return third.closed; })) << "the third station is still connected";
    EXPECT_TRUE(program->waitGone(listed(third)));
    EXPECT_FALSE(first.closed || second.closed) << "another station was cut off";
    program->click(byName(QStringLiteral("titleButton1")).in(manager));
    EXPECT_TRUE(program->waitUntil([&] { return !program->windowShown(manager); })) << "the x does not close";

    // Shown again and the relay deleted from its card: the window goes with
    // it, and the stations' connections end.
    program->click(onCard(QStringLiteral("adminButton"), tcp));
    ASSERT_TRUE(program->waitFor(listed(first)).found());
    program->click(onCard(QStringLiteral("menuArea"), tcp), Qt::RightButton);
    program->click(byText(QStringLiteral("删除")).within(QStringLiteral("contextMenu")));
    EXPECT_TRUE(program->waitGone(byText(tcp).within(QStringLiteral("relayCard"))));
    EXPECT_TRUE(program->waitUntil([&] { return !program->windowShown(manager); }))
        << "the window outlives its relay";
    EXPECT_TRUE(program->waitUntil([&] { return first.closed && second.closed; }))
        << "a station is still connected";
}

// Ground stations' messages when the program ends (SIGTERM, as a desktop
// session that ends sends it): a controller 1 s into a half-closed upload
// of 10,000 PARAM_SET, and an observer's commands every 50 ms. The program
// signs out, and its relays close with it: what each station sent reached
// the device or the program's log says it was dropped, within 1 %, and no
// line says that none was dropped. (Before: the log counted the 100 that
// waited in the server, not the thousands that the ended session took.)
TEST_F(JourneyTest, MavlinkStationsWhenTheProgramEnds)
{
    QTemporaryDir tool;
    const QString missing = installMavlinkPeer(tool);
    if (!missing.isEmpty()) {
        GTEST_SKIP() << "node-mavlink: " << missing.toStdString();
    }
    startCloud();
    startProgram();
    signIn();
    moveMainWindowAside(*program);
    const QString tcp = QStringLiteral("tcp stations");
    const quint16 port = startTcpMavlinkRelay(*program, tcp);
    ASSERT_NE(port, 0) << "no free port, or the relay's switch did not show it open";

    constexpr int Upload = 10000;
    kestrow_test::MavlinkStation uploader(tool.path(), port);
    ASSERT_TRUE(program->waitUntil([&] { return uploader.localPort != 0 && !uploader.frames.isEmpty(); }));
    kestrow_test::MavlinkStation commander(tool.path(), port);
    ASSERT_TRUE(program->waitUntil([&] { return commander.localPort != 0 && !commander.frames.isEmpty(); }));
    const int before = cloudCounter(*cloud, "mavlink_received");
    // What only the rig loses (the simulator's socket drops, what it read
    // after the session had ended, what came from the session's endpoint
    // after it), counted apart.
    const auto rigLost = [&] {
        return kestrow_test::mavlinkLostBySimulator(*cloud) + kestrow_test::mavlinkArrivedAfterEnd(*cloud);
    };
    const qint64 rigBefore = rigLost();
    QTimer every50ms;
    QObject::connect(&every50ms, &QTimer::timeout, &every50ms, [&] {
        if (!commander.closed) {
            commander.send(QStringLiteral("long %1").arg(GetHomePosition));
        }
    });
    every50ms.start(50);
    ASSERT_TRUE(program->waitUntil([&] { return commander.acks(GetHomePosition) >= 20; }));
    uploader.send(QStringLiteral("burst param %1 halfclose").arg(Upload));
    // A second in, at the station's share: timed from the station's writing
    // of its upload, not by what reached the simulator, which a busy
    // machine's simulator reads seconds late (the upload would be over by
    // then, and every message of it on its way).
    ASSERT_TRUE(program->waitUntil([&] {
        return std::any_of(uploader.sent.cbegin(), uploader.sent.cend(), [](const QJsonObject &line) {
            return line.value(QStringLiteral("sent")).toString() == QLatin1String("burst");
        });
    })) << "the station did not write its upload";
    QElapsedTimer sinceWritten;
    sinceWritten.start();
    (void)QTest::qWaitFor([&] { return sinceWritten.elapsed() >= 1000; }, 2000);

    program->stop();
    every50ms.stop();
    EXPECT_TRUE(commander.closed || program->waitUntil([&] { return commander.closed; }));
    // The commands the station wrote (not those given once its sending had
    // ended).
    qint64 written = 0;
    for (const QJsonObject &line : commander.sent) {
        written +=
            line.value(QStringLiteral("sent")).toString() == QStringLiteral("long %1").arg(GetHomePosition);
    }
    const qint64 sent = Upload + written;
    ASSERT_TRUE(kestrow_test::simulatorCaughtUp(*cloud)) << "the simulator did not read what reached it";
    const qint64 reached = cloudCounter(*cloud, "mavlink_received") - before;
    const qint64 rig = rigLost() - rigBefore;
    const DroppedSaid dropped = droppedSaid(*program);
    expectReachedOrSaidDropped(sent, reached, dropped, rig);
    EXPECT_TRUE(program->outputLines(QStringLiteral("none was dropped")).isEmpty())
        << program->outputLines(QStringLiteral("none was dropped")).join('\n').toStdString();
    std::cout << "at the program's end: " << sent << " sent, " << reached << " reached the device, "
              << dropped.count << " said dropped\n"
              << dropped.lines.join('\n').toStdString() << std::endl;
}

// The account signs in elsewhere while a controller sends a command every
// 50 ms: the program tells the user, and until the notice is closed the
// relay still serves the station, whose commands can reach no device any
// more. Nothing goes into the ended session: each command reached the
// device before the end or the log says it was dropped, within 1 %; no line
// says that none was dropped. (Before: about 20 commands a second vanished
// unsaid while the notice was open.)
TEST_F(JourneyTest, MavlinkStationsWhenTheAccountSignsInElsewhere)
{
    QTemporaryDir tool;
    const QString missing = installMavlinkPeer(tool);
    if (!missing.isEmpty()) {
        GTEST_SKIP() << "node-mavlink: " << missing.toStdString();
    }
    startCloud();
    startProgram();
    signIn();
    moveMainWindowAside(*program);
    const QString tcp = QStringLiteral("tcp stations");
    const quint16 port = startTcpMavlinkRelay(*program, tcp);
    ASSERT_NE(port, 0) << "no free port, or the relay's switch did not show it open";

    kestrow_test::MavlinkStation controller(tool.path(), port);
    ASSERT_TRUE(
        program->waitUntil([&] { return controller.localPort != 0 && !controller.frames.isEmpty(); }));
    const int before = cloudCounter(*cloud, "mavlink_received");
    // What only the rig loses (the simulator's socket drops, what it read
    // after the session had ended, what came from the session's endpoint
    // after it), counted apart.
    const auto rigLost = [&] {
        return kestrow_test::mavlinkLostBySimulator(*cloud) + kestrow_test::mavlinkArrivedAfterEnd(*cloud);
    };
    const qint64 rigBefore = rigLost();
    const QString command = QStringLiteral("long %1").arg(GetHomePosition);
    const auto written = [&] {
        qint64 n = 0;
        for (const QJsonObject &line : controller.sent) {
            n += line.value(QStringLiteral("sent")).toString() == command;
        }
        return n;
    };
    QTimer every50ms;
    QObject::connect(&every50ms, &QTimer::timeout, &every50ms, [&] {
        if (!controller.closed) {
            controller.send(command);
        }
    });
    every50ms.start(50);
    ASSERT_TRUE(program->waitUntil([&] { return controller.acks(GetHomePosition) >= 20; }));

    cloud->command(QStringLiteral("signed_elsewhere"),
                   {{QStringLiteral("account"), QString::fromLatin1(Carol)}});
    const QString title = QStringLiteral("账号重复登录");
    QJsonObject notice;
    ASSERT_TRUE(program->waitUntil([&] {
        for (const QJsonValue &w : program->windows()) {
            if (w.toObject().value(QStringLiteral("title")).toString() == title) {
                notice = w.toObject();
                return true;
            }
        }
        return false;
    })) << "no notice";
    // A second of commands while the notice is open.
    const qint64 atNotice = written();
    program->waitUntil([&] { return controller.closed || written() >= atNotice + 20; }, 2000);
    // The notice closed as a person does: a click into it, then Return.
    program->display().click(QPoint(notice.value(QStringLiteral("x")).toInt() + 10,
                                    notice.value(QStringLiteral("y")).toInt() + 10));
    program->key(QStringLiteral("Return"));
    EXPECT_TRUE(program->waitUntil([&] { return controller.closed; })) << "the station is still connected";
    every50ms.stop();
    const qint64 sent = written();
    qint64 reached = 0, rig = 0;
    DroppedSaid dropped;
    const auto accounted = [&] {
        dropped = droppedSaid(*program);
        reached = cloudCounter(*cloud, "mavlink_received") - before;
        rig = rigLost() - rigBefore;
        return reachedOrSaidDropped(sent, reached, dropped.count, rig);
    };
    EXPECT_TRUE(program->waitUntil(accounted))
        << reached << " reached the device, " << dropped.count << " said dropped, of " << sent << " sent ("
        << sent - atNotice << " after the notice came); the rig lost " << rig << "\n"
        << dropped.lines.join('\n').toStdString();
    EXPECT_TRUE(program->outputLines(QStringLiteral("none was dropped")).isEmpty())
        << program->outputLines(QStringLiteral("none was dropped")).join('\n').toStdString();
    std::cout << "signed in elsewhere: " << sent << " sent (" << sent - atNotice
              << " while the notice was open), " << reached << " reached the device, " << dropped.count
              << " said dropped\n"
              << dropped.lines.join('\n').toStdString() << std::endl;
}

// ---- Video relays ------------------------------------------------------------------------------

TEST_F(JourneyTest, VideoRelaysFromTheirQualityBars)
{
    const QString missing = noFfmpeg();
    if (!missing.isEmpty()) {
        GTEST_SKIP() << missing.toStdString();
    }
    // An RTSP relay Carol made in an earlier run, there as the main window
    // opens.
    const quint16 keptPort = testports::freePort();
    ASSERT_NE(keptPort, 0);
    const QString kept = QStringLiteral("kept rtsp video");
    keepVideoRelay(*program, 5 /* RTSP */, kept,
                   {{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                    {QStringLiteral("port"), keptPort},
                    {QStringLiteral("path"), QByteArray("kept")}});
    startCloud();
    startProgram();
    signIn();

    // A quality chosen the moment the card offers one, without waiting for
    // anything else (the device's dot): the relay starts and a player reads
    // it.
    {
        const Query entry = byText(StandardQuality).within(QStringLiteral("qualityMenu"));
        program->clickUntil(
            onCard(QStringLiteral("qualityBar"), kept), [&] { return program->find(entry).found(); }, Wait,
            program->onItsWay(byName(QStringLiteral("qualityMenu"))));
        program->click(entry);
        EXPECT_TRUE(program->waitUntil([&] {
            return program->find(onCard(QStringLiteral("qualityText"), kept)).text == StandardQuality;
        })) << "the card shows "
            << program->find(onCard(QStringLiteral("qualityText"), kept)).text.toStdString()
            << "; the window: "
            << program->texts(QStringLiteral("mainWindow")).join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(program->waitUntil([&] { return cloudStreams(*cloud, "videos") == 1; }));
        Player player({QStringLiteral("-rtsp_transport"), QStringLiteral("tcp"), QStringLiteral("-timeout"),
                       QStringLiteral("10000000")},
                      QStringLiteral("rtsp://127.0.0.1:%1/kept").arg(keptPort));
        EXPECT_TRUE(program->waitUntil([&] { return player.frames() >= 30 || player.ended(); }))
            << player.frames() << " pictures decoded";
        EXPECT_GE(player.frames(), 30) << player.errors().toStdString();
        chooseQuality(*program, kept, NoQuality);
        EXPECT_TRUE(program->waitUntil([&] { return cloudStreams(*cloud, "videos") == 0; }));
    }
    moveMainWindowAside(*program);

    // Each relay starts with a quality from its card's bar (it shows "no
    // quality" until then), a player reads and decodes it, and "no quality"
    // stops it: the player's stream ends.
    const auto start = [&](const QString &description) {
        EXPECT_TRUE(program->waitUntil(
            [&] { return program->find(onCard(QStringLiteral("qualityText"), description)).text == NoQuality; }))
            << description.toStdString() << ": the card shows "
            << program->find(onCard(QStringLiteral("qualityText"), description)).text.toStdString();
        EXPECT_EQ(cloudStreams(*cloud, "videos"), 0);
        chooseQuality(*program, description, StandardQuality);
    };
    const auto play = [&](Player &player, const QString &description) {
        EXPECT_TRUE(program->waitUntil([&] { return player.frames() >= 30 || player.ended(); }))
            << description.toStdString() << ": " << player.frames() << " pictures decoded";
        EXPECT_GE(player.frames(), 30) << description.toStdString() << ": " << player.errors().toStdString();
        EXPECT_FALSE(player.ended()) << description.toStdString() << ": the stream ended while the relay ran";
    };
    // The player's stream ends: it reads to the end (a server of the
    // program's), or no picture comes any more (nginx keeps its players
    // waiting for the next push).
    const auto stopAndEnd = [&](const QString &description, Player &player, bool playerEnds) {
        chooseQuality(*program, description, NoQuality);
        EXPECT_TRUE(program->waitUntil([&] { return cloudStreams(*cloud, "videos") == 0; })) << description.toStdString();
        if (playerEnds) {
            EXPECT_TRUE(program->waitUntil([&] { return player.ended(); }))
                << description.toStdString() << ": the stream goes on";
            return;
        }
        int frames = -1;
        QElapsedTimer still;
        EXPECT_TRUE(program->waitUntil([&] {
            if (player.frames() != frames) {
                frames = player.frames();
                still.start();
            }
            return still.elapsed() >= 3000;
        })) << description.toStdString() << ": the pictures go on";
    };

    // UDP: the camera's RTP packets, which ffmpeg decodes after an SDP.
    {
        const quint16 port = testports::freePort(true);
        ASSERT_NE(port, 0);
        const QString udp = QStringLiteral("udp video");
        createRelay(*program, true,
                    {QStringLiteral("UDP"), QStringLiteral("127.0.0.1"), QString::number(port), QString(), QString(), udp});
        QTemporaryDir dir;
        const QString sdp = dir.filePath(QStringLiteral("relay.sdp"));
        QFile f(sdp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=relay\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                               "m=video %1 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n")
                    .arg(port)
                    .toLatin1());
        f.close();
        start(udp);
        {
            Player player({QStringLiteral("-protocol_whitelist"), QStringLiteral("file,udp,rtp"), QStringLiteral("-rw_timeout"),
                           QStringLiteral("10000000"),
                           QStringLiteral("-reorder_queue_size"), QStringLiteral("0")},
                          sdp);
            play(player, udp);
        }
        // The player gone, the test's socket takes the port: the packets
        // come, and stop with "no quality".
        UdpPeer watcher(program, port);
        EXPECT_TRUE(program->waitUntil([&] { return watcher.count() >= 10; })) << watcher.note();
        chooseQuality(*program, udp, NoQuality);
        EXPECT_TRUE(program->waitUntil([&] { return cloudStreams(*cloud, "videos") == 0; }));
        EXPECT_TRUE(watcher.quiet(*program));
    }

    // Video TCP: a server of MPEG-TS that ffmpeg reads.
    {
        const quint16 port = testports::freePort();
        ASSERT_NE(port, 0);
        const QString tcp = QStringLiteral("tcp video");
        createRelay(*program, true, {QStringLiteral("TCP"), QString(), QString::number(port), QString(), QString(), tcp});
        start(tcp);
        Player player({QStringLiteral("-rw_timeout"), QStringLiteral("10000000")},
                      QStringLiteral("tcp://127.0.0.1:%1").arg(port));
        play(player, tcp);
        stopAndEnd(tcp, player, true);
    }

    // RTSP: the program's own server, played over TCP.
    {
        const quint16 port = testports::freePort();
        ASSERT_NE(port, 0);
        const QString rtsp = QStringLiteral("rtsp video");
        createRelay(*program, true,
                    {QStringLiteral("RTSP"), QString(), QString::number(port), QString(), QStringLiteral("journey"), rtsp});
        start(rtsp);
        Player player({QStringLiteral("-rtsp_transport"), QStringLiteral("tcp"), QStringLiteral("-timeout"),
                       QStringLiteral("10000000")},
                      QStringLiteral("rtsp://127.0.0.1:%1/journey").arg(port));
        play(player, rtsp);
        stopAndEnd(rtsp, player, true);
    }

    // RTMP: pushed to nginx, played back from it.
    if (!kestrow_test::NginxRtmp::unavailable().isEmpty()) {
        std::fprintf(stderr, "RTMP skipped: %s\n", qPrintable(kestrow_test::NginxRtmp::unavailable()));
        return;
    }
    kestrow_test::NginxRtmp nginx;
    ASSERT_TRUE(nginx.start()) << nginx.log().toStdString();
    const QString rtmp = QStringLiteral("rtmp video");
    createRelay(*program, true,
                {QStringLiteral("RTMP"), QString(), QString(), QStringLiteral("127.0.0.1:%1").arg(nginx.port()),
                 QStringLiteral("live/journey"), rtmp});
    start(rtmp);
    Player player({QStringLiteral("-rw_timeout"), QStringLiteral("10000000")}, nginx.playUrl(QStringLiteral("journey")));
    play(player, rtmp);
    if (player.frames() < 30) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(nginx.log().right(2000)));
    }
    stopAndEnd(rtmp, player, false);
}

// ---- A relay that could not start ---------------------------------------------------------------

// Relays on a port another server holds: a video TCP relay on the port of a
// running MAVLink TCP relay, started with "Auto" from its quality bar, and
// a MAVLink TCP relay on a port another program holds, started with its
// switch. The server cannot listen, the toast says why (Qt's words, in the
// window's language), and the relay is stopped for every rule: the card
// shows no quality or its switch off, a second start tries again and says
// so again, Edit opens the editor on it (with its port), and Delete takes
// it away. In Chinese, then in English, with pictures of the toast and of
// the editor in both (<build>/journeys/taken-port-<language>-*.png). The
// relay that holds the port runs throughout.
TEST_F(JourneyTest, ARelayThatCouldNotStartIsStoppedForEveryRule)
{
    startCloud();
    startProgram();
    signIn();
    moveMainWindowAside(*program);
    const QString holder = QStringLiteral("port holder");
    const quint16 held = startTcpMavlinkRelay(*program, holder);
    ASSERT_NE(held, 0) << "no free port, or the relay's switch did not show it open";
    QTcpServer otherProgram;
    ASSERT_TRUE(otherProgram.listen(QHostAddress::LocalHost, 0));

    const struct
    {
        const char *language;
        const char *name; // in the pictures' names
        QString inUse;
        QString autoQuality;
        QString none;
        QString edit;
        QString remove;
    } languages[] = {
        {"简体中文", "zh", QStringLiteral("要启用的地址已经被使用"), QStringLiteral("自动"), NoQuality,
         QStringLiteral("编辑"), QStringLiteral("删除")},
        {"English", "en", QStringLiteral("The bound address is already in use"), QStringLiteral("Auto"),
         QStringLiteral("None"), QStringLiteral("Edit"), QStringLiteral("Delete")},
    };
    const QString settingsView = QStringLiteral("contextMenuView");
    const Query toast = byName(QStringLiteral("snakebarText"))
                            .within(QStringLiteral("errorToast"))
                            .in(QStringLiteral("mainWindow"));
    for (const auto &language : languages) {
        SCOPED_TRACE(language.language);
        const QString lang = QLatin1String(language.name);
        if (lang != QLatin1String("zh")) {
            openMenu(QStringLiteral("设置中心"));
            const Query box = byName(QStringLiteral("languageComboBox")).in(settingsView);
            choose(*program, box, QString::fromUtf8(language.language));
            ASSERT_TRUE(program->waitUntil(
                [&] { return program->find(box).text == QString::fromUtf8(language.language); }));
            program->click(byName(QStringLiteral("titleButton1")).in(settingsView));
            ASSERT_TRUE(program->waitUntil([&] { return !program->windowShown(settingsView); }));
        }
        // (Short: the card shows them whole.)
        const QString video = QStringLiteral("video ") + lang;
        const QString data = QStringLiteral("mavlink ") + lang;
        createRelay(*program, true,
                    {QStringLiteral("TCP"), QString(), QString::number(held), QString(), QString(), video});
        createRelay(*program, false,
                    {QStringLiteral("TCP"), QString(), QString::number(otherProgram.serverPort()), QString(),
                     QString(), data});

        // Started twice: each start tries, says why it could not, and stops.
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            // The toast of the start before has gone: the one shown is this start's.
            ASSERT_TRUE(program->waitGone(toast));
            const Query entry = byText(language.autoQuality).within(QStringLiteral("qualityMenu"));
            program->clickUntil(
                onCard(QStringLiteral("qualityBar"), video), [&] { return program->find(entry).found(); },
                Wait, program->onItsWay(byName(QStringLiteral("qualityMenu"))));
            program->click(entry);
            EXPECT_EQ(program->waitFor(toast).text, language.inUse);
            if (start == 1) {
                keepPicture(*program, QStringLiteral("mainWindow"),
                            QStringLiteral("taken-port-%1-video-started").arg(lang));
            }
            EXPECT_TRUE(program->waitUntil([&] {
                return program->find(onCard(QStringLiteral("qualityText"), video)).text == language.none;
            })) << "the card shows "
                << program->find(onCard(QStringLiteral("qualityText"), video)).text.toStdString();

            ASSERT_TRUE(program->waitGone(toast));
            program->click(onCard(QStringLiteral("startSwitch"), data));
            EXPECT_EQ(program->waitFor(toast).text, language.inUse);
            EXPECT_EQ(switchShows(*program, data), QStringLiteral("close"));
        }

        // Edit opens the editor on the relay as it stands; cancelled, it
        // changes nothing. (The toast gone first: a click beside it closes
        // it.)
        ASSERT_TRUE(program->waitGone(toast));
        for (const auto &relay : {qMakePair(video, held), qMakePair(data, otherProgram.serverPort())}) {
            SCOPED_TRACE(relay.first.toStdString());
            program->click(onCard(QStringLiteral("menuArea"), relay.first), Qt::RightButton);
            program->click(byText(language.edit).within(QStringLiteral("contextMenu")));
            program->waitFor(byName(QStringLiteral("formTitle")).in(Editor));
            EXPECT_EQ(program->waitFor(byName(QStringLiteral("portInput")).in(Editor)).text,
                      QString::number(relay.second));
            if (relay.first == video) {
                keepPicture(*program, Editor, QStringLiteral("taken-port-%1-video-edited").arg(lang));
            }
            program->click(byName(QStringLiteral("rejectButton")).in(Editor));
            ASSERT_TRUE(program->waitGone(byName(QStringLiteral("formTitle")).in(Editor)));
        }
        EXPECT_FALSE(program->find(toast).found()) << "said: " << program->find(toast).text.toStdString();

        // Delete takes each away.
        for (const QString &relay : {video, data}) {
            program->click(onCard(QStringLiteral("menuArea"), relay), Qt::RightButton);
            program->click(byText(language.remove).within(QStringLiteral("contextMenu")));
            EXPECT_TRUE(program->waitGone(byText(relay).within(QStringLiteral("relayCard"))))
                << relay.toStdString();
        }
    }
    EXPECT_EQ(switchShows(*program, holder), QStringLiteral("open"));
    EXPECT_EQ(cloudStreams(*cloud, "videos"), 0)
        << "a video relay that could not listen left its stream open";
}

// ---- One device's stream serving two relays -----------------------------------------------------

namespace {

// The quality the simulator streams the device's camera at (0 when it
// streams nothing).
int cloudQuality(CloudSimulator &cloud)
{
    for (const QJsonValue &v :
         cloud.command(QStringLiteral("data_streams")).value(QStringLiteral("videos")).toArray()) {
        if (v.toObject().value(QStringLiteral("cid")).toString() == QLatin1String(Drone)) {
            return v.toObject().value(QStringLiteral("quality")).toInt();
        }
    }
    return 0;
}

QString qualityShown(Program &program, const QString &description)
{
    return program.find(onCard(QStringLiteral("qualityText"), description)).text;
}

} // namespace

// Two relays of one device share its video, one stream at one quality. A
// quality chosen on one relay that would change the other while it runs
// is asked about first, naming the relay it changes: refused, nothing
// changes; agreed, the stream takes it and both cards show it. Letting
// one relay go asks nothing and leaves the other running. A viewer of the
// device asks the same before it changes the running relay.
TEST_F(JourneyTest, AQualityThatChangesARunningRelayIsAskedFirst)
{
    startCloud();
    startProgram();
    signIn();
    moveMainWindowAside(*program);
    UdpPeer peer(program);
    const QString udp = QStringLiteral("udp video");
    const QString tcp = QStringLiteral("tcp video");
    createRelay(*program, true,
                {QStringLiteral("UDP"), QStringLiteral("127.0.0.1"), QString::number(peer.port()), QString(),
                 QString(), udp});
    const quint16 port = testports::freePort();
    ASSERT_NE(port, 0);
    createRelay(*program, true,
                {QStringLiteral("TCP"), QString(), QString::number(port), QString(), QString(), tcp});
    chooseQuality(*program, udp, StandardQuality);
    ASSERT_TRUE(program->waitUntil([&] { return cloudQuality(*cloud) == 131 && peer.count() >= 10; }))
        << "quality " << cloudQuality(*cloud) << ", " << peer.count() << " datagrams" << peer.note();

    const QString automatic = QStringLiteral("自动");
    const Query question = byName(QStringLiteral("content")).within(QStringLiteral("qualityQuestion"));
    const auto pick = [&](const QString &description, const QString &quality) {
        const Query entry = byText(quality).within(QStringLiteral("qualityMenu"));
        program->clickUntil(
            onCard(QStringLiteral("qualityBar"), description), [&] { return program->find(entry).found(); },
            Wait, program->onItsWay(byName(QStringLiteral("qualityMenu"))));
        program->click(entry);
    };
    const auto answer = [&](const char *button) {
        program->click(byName(QLatin1String(button)).within(QStringLiteral("qualityQuestion")));
        if (!program->waitGone(question)) {
            throw Stuck("the question stays open");
        }
    };

    // "Auto" on the TCP relay would change the UDP relay: asked, and
    // refused, nothing changes.
    pick(tcp, automatic);
    Item asked = program->waitFor(question);
    EXPECT_TRUE(asked.text.contains(QStringLiteral("UDP：") + udp)) << asked.text.toStdString();
    EXPECT_TRUE(asked.text.contains(QStringLiteral("“自动”"))) << asked.text.toStdString();
    EXPECT_FALSE(asked.text.contains(tcp)) << asked.text.toStdString();
    answer("rejectButton");
    EXPECT_EQ(qualityShown(*program, tcp), NoQuality);
    EXPECT_EQ(qualityShown(*program, udp), StandardQuality);
    EXPECT_EQ(cloudQuality(*cloud), 131);
    EXPECT_EQ(cloudStreams(*cloud, "videos"), 1);

    // Agreed: the stream goes to "Auto", and both cards say so.
    pick(tcp, automatic);
    program->waitFor(question);
    answer("acceptButton");
    EXPECT_TRUE(program->waitUntil([&] { return cloudQuality(*cloud) == 129; })) << cloudQuality(*cloud);
    EXPECT_TRUE(program->waitUntil([&] {
        return qualityShown(*program, tcp) == automatic && qualityShown(*program, udp) == automatic;
    })) << "the cards show "
        << qualityShown(*program, tcp).toStdString() << " and " << qualityShown(*program, udp).toStdString();

    // Back to standard from the running UDP relay: asked, naming the TCP
    // relay.
    pick(udp, StandardQuality);
    asked = program->waitFor(question);
    EXPECT_TRUE(asked.text.contains(QStringLiteral("TCP：") + tcp)) << asked.text.toStdString();
    EXPECT_FALSE(asked.text.contains(udp)) << asked.text.toStdString();
    answer("acceptButton");
    EXPECT_TRUE(program->waitUntil([&] { return cloudQuality(*cloud) == 131; })) << cloudQuality(*cloud);
    EXPECT_TRUE(program->waitUntil([&] {
        return qualityShown(*program, tcp) == StandardQuality &&
               qualityShown(*program, udp) == StandardQuality;
    })) << "the cards show "
        << qualityShown(*program, tcp).toStdString() << " and " << qualityShown(*program, udp).toStdString();

    // Letting the TCP relay go asks nothing: the UDP relay runs on.
    chooseQuality(*program, tcp, NoQuality);
    EXPECT_FALSE(program->find(question).found()) << "asked before letting a relay go";
    const int before = peer.count();
    EXPECT_TRUE(program->waitUntil([&] { return peer.count() >= before + 20; })) << peer.note();
    EXPECT_EQ(qualityShown(*program, udp), StandardQuality);
    EXPECT_EQ(cloudQuality(*cloud), 131);
    EXPECT_EQ(cloudStreams(*cloud, "videos"), 1);

    // A viewer of the device takes the same stream: a quality chosen in its
    // menu is asked about as well, naming the running relay.
    program->click(byName(QStringLiteral("videoViewButton")).in(QStringLiteral("mainWindow")));
    program->waitFor(byName(QStringLiteral("selectButton")).in(VideoView));
    ASSERT_NO_FATAL_FAILURE(chooseDevice(*program, QString::fromLatin1(DroneName), *this));
    const auto viewerQuality = [&](const QString &quality) {
        program->click(byName(QStringLiteral("videoPanel0")).in(VideoView), Qt::RightButton);
        program->hover(byText(QStringLiteral("视频质量")).within(QStringLiteral("videoMenu")));
        program->click(byText(quality).within(QStringLiteral("videoSubMenu")));
    };
    viewerQuality(automatic);
    asked = program->waitFor(
        byName(QStringLiteral("content")).within(QStringLiteral("qualityQuestion")).in(VideoView));
    EXPECT_TRUE(asked.text.contains(QStringLiteral("UDP：") + udp)) << asked.text.toStdString();
    answer("rejectButton");
    EXPECT_EQ(cloudQuality(*cloud), 131);
    EXPECT_EQ(qualityShown(*program, udp), StandardQuality);
    if (program->find(byName(QStringLiteral("videoMenu"))).found()) {
        program->key(QStringLiteral("Escape"));
    }
    viewerQuality(automatic);
    program->waitFor(question);
    answer("acceptButton");
    EXPECT_TRUE(program->waitUntil([&] { return cloudQuality(*cloud) == 129; })) << cloudQuality(*cloud);
    EXPECT_TRUE(program->waitUntil([&] { return qualityShown(*program, udp) == automatic; }))
        << "the card shows " << qualityShown(*program, udp).toStdString();
}

// ---- A GB28181 relay from the store ------------------------------------------------------------

TEST_F(JourneyTest, Gb28181RelayFromTheStore)
{
    kestrow_test::Gb28181Platform platform;
    QString why;
    if (!platform.start(&why)) {
        if (platform.unavailable()) {
            GTEST_SKIP() << "GB28181 platform simulator unavailable: " << why.toStdString();
        }
        FAIL() << "the GB28181 platform simulator did not start: " << why.toStdString();
    }
    const QString user = QStringLiteral("34020000001320000001");
    platform.command({{"cmd", "config"},
                      {"user", user},
                      {"password", "journey-secret"},
                      {"realm", "3402000000"},
                      {"register", "digest"},
                      {"messages", "answer"}});
    ASSERT_FALSE(platform.take("configured").isEmpty());

    // The editor offers no GB28181: the relay comes from the store, as an
    // earlier version of the program kept it for Carol.
    keepVideoRelay(*program, 4 /* GB28181 */, QStringLiteral("gb28181 video"),
                   {{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                    {QStringLiteral("port"), platform.port},
                    {QStringLiteral("username"), user.toLatin1()},
                    {QStringLiteral("password"), QByteArray("journey-secret")},
                    {QStringLiteral("serviceID"), QByteArray("34020000002000000001")},
                    {QStringLiteral("deviceName"), QByteArray("Survey drone")},
                    {QStringLiteral("deviceID"), QByteArray(Drone)},
                    {QStringLiteral("channelID"), QByteArray("34020000001310000001")},
                    {QStringLiteral("networkInterface"), QStringLiteral("00:00:00:00:00:00")}});
    startCloud();
    startProgram();
    signIn();
    moveMainWindowAside(*program);

    const QString gb = QStringLiteral("gb28181 video");
    program->waitFor(byText(gb).within(QStringLiteral("relayCard")));
    program->waitFor(byText(QStringLiteral("GB28181")).within(QStringLiteral("relayCard"), gb));
    chooseQuality(*program, gb, StandardQuality);
    const kestrow_test::Report registered = platform.take("register", "authorized", "true", Wait);
    ASSERT_FALSE(registered.isEmpty()) << "no authorized REGISTER at the platform";
    EXPECT_EQ(registered[QStringLiteral("userAgent")].toString(), QStringLiteral("VELK/KestrowTransmission"));
    EXPECT_TRUE(program->waitUntil([&] { return cloudStreams(*cloud, "videos") == 1; }));

    chooseQuality(*program, gb, NoQuality);
    EXPECT_FALSE(platform.take("register", "expires", "0", Wait).isEmpty()) << "no unregistering REGISTER";
}

// ---- Language, log, about ----------------------------------------------------------------------

const QString Settings = QStringLiteral("contextMenuView");

// Every window shown speaks the language.
void expectLanguage(Program &program, bool chinese, const char *when)
{
    for (const QJsonValue &w : program.windows()) {
        const QString name = w.toObject().value(QStringLiteral("name")).toString();
        const QString type = w.toObject().value(QStringLiteral("class")).toString();
        const QString window = name.isEmpty() ? type : name;
        EXPECT_EQ(wrongLanguage(program, window, chinese, {QStringLiteral("简体中文")}), QStringList())
            << when << ", window " << window.toStdString();
    }
}

TEST_F(JourneyTest, LanguageLogAndAbout)
{
    startCloud();
    startProgram();
    signIn();
    moveMainWindowAside(*program);
    expectLanguage(*program, true, "signed in");

    // The relay editor stays open beside the settings (dragged aside).
    program->click(byName(QStringLiteral("addDataButton")).in(QStringLiteral("mainWindow")));
    program->drag(byName(QStringLiteral("formTitle")).in(Editor), QPoint(700, 0));
    openMenu(QStringLiteral("设置中心"));
    const Query box = byName(QStringLiteral("languageComboBox")).in(Settings);
    EXPECT_EQ(program->waitFor(box).text, QStringLiteral("简体中文"));
    expectLanguage(*program, true, "settings opened");

    choose(*program, box, QStringLiteral("English"));
    EXPECT_TRUE(program->waitUntil([&] { return program->find(box).text == QLatin1String("English"); }));
    EXPECT_TRUE(program->waitFor(byText(QStringLiteral("Data transfer")).in(QStringLiteral("mainWindow"))).found());
    expectLanguage(*program, false, "English chosen");

    // The choice outlives the program; the settings page, opened again,
    // shows it and changes nothing.
    ASSERT_NO_FATAL_FAILURE(closeAndStartAgain());
    program->waitFor(byName(QStringLiteral("loginButton")).in(QStringLiteral("loginView")));
    expectLanguage(*program, false, "started again");
    signIn();
    moveMainWindowAside(*program);
    openMenu(QStringLiteral("Settings"));
    EXPECT_EQ(program->waitFor(box).text, QStringLiteral("English"));
    expectLanguage(*program, false, "settings opened in English");

    // The log and the about pages show their content.
    program->click(byText(QStringLiteral("Log")).within(QStringLiteral("tabList")));
    const Item log = program->waitFor(byName(QStringLiteral("logArea")).in(Settings));
    EXPECT_TRUE(program->waitUntil([&] {
        return program->find(byName(QStringLiteral("logArea")).in(Settings)).text.contains(QLatin1String("Key exchange"));
    })) << log.text.left(500).toStdString();
    program->click(byText(QStringLiteral("About")).within(QStringLiteral("tabList")));
    const Item version = program->waitFor(byName(QStringLiteral("versionLabel")).in(Settings));
    EXPECT_TRUE(version.text.contains(QRegularExpression(QStringLiteral("\\d+\\.\\d+\\.\\d+")))) << version.text.toStdString();
    EXPECT_TRUE(program->waitFor(byName(QStringLiteral("contactLabel")).in(Settings)).found());

    // Back to Chinese: every window follows, and so does the next start.
    program->click(byText(QStringLiteral("Settings")).within(QStringLiteral("tabList")));
    choose(*program, box, QStringLiteral("简体中文"));
    EXPECT_TRUE(program->waitFor(byText(QStringLiteral("数据传输")).in(QStringLiteral("mainWindow"))).found());
    expectLanguage(*program, true, "Chinese chosen");
    ASSERT_NO_FATAL_FAILURE(closeAndStartAgain());
    program->waitFor(byText(QStringLiteral("登录")).in(QStringLiteral("loginView")));
    expectLanguage(*program, true, "started again in Chinese");
}

// The main window's place and size on the screen.
QRect mainWindowGeometry(Program &program)
{
    for (const QJsonValue &w : program.windows()) {
        const QJsonObject o = w.toObject();
        if (o.value(QStringLiteral("name")).toString() == QLatin1String("mainWindow")) {
            return QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                         o.value(QStringLiteral("w")).toInt(), o.value(QStringLiteral("h")).toInt());
        }
    }
    return QRect();
}

// A new user stretches the main window, then changes the language twice
// while signed in, two relays running: each time the program shows one
// main window, as large as the user made it, and the settings, no sign-in
// window comes back, and both relays run on.
TEST_F(JourneyTest, LanguageChangedTwiceWhileRelaysRun)
{
    startCloud();
    startProgram();
    signIn();
    moveMainWindowAside(*program);
    // Stretched down by its bottom edge.
    const QRect opened = mainWindowGeometry(*program);
    program->drag(byName(QStringLiteral("handleBottom")).in(QStringLiteral("mainWindow")), QPoint(0, 200));
    ASSERT_TRUE(program->waitUntil([&] {
        return mainWindowGeometry(*program).height() >= opened.height() + 150;
    })) << "the main window is "
        << mainWindowGeometry(*program).height() << " high, was " << opened.height();
    const QRect stretched = mainWindowGeometry(*program);

    UdpPeer first(program);
    UdpPeer second(program);
    const QString one = QStringLiteral("first relay");
    const QString two = QStringLiteral("second relay");
    for (const auto &relay : {qMakePair(&first, one), qMakePair(&second, two)}) {
        createRelay(*program, false,
                    {QStringLiteral("UDP"), QStringLiteral("127.0.0.1"), QString::number(relay.first->port()),
                     QString(), QString(), relay.second});
        program->click(onCard(QStringLiteral("startSwitch"), relay.second));
        ASSERT_TRUE(program->waitUntil([&] {
            return switchShows(*program, relay.second) == QLatin1String("open");
        })) << relay.second.toStdString();
    }
    ASSERT_TRUE(program->waitUntil([&] { return first.count() >= 10 && second.count() >= 10; }))
        << "datagrams: " << first.count() << first.note() << ", " << second.count() << second.note();

    openMenu(QStringLiteral("设置中心"));
    const Query box = byName(QStringLiteral("languageComboBox")).in(Settings);
    for (const QString &language : {QStringLiteral("English"), QStringLiteral("简体中文")}) {
        SCOPED_TRACE(language.toStdString());
        choose(*program, box, language);
        ASSERT_TRUE(program->waitUntil([&] { return program->find(box).text == language; }));
        // The relays go on: more datagrams reach both peers after the change
        // (time enough for any window to show).
        const int firstBefore = first.count();
        const int secondBefore = second.count();
        EXPECT_TRUE(program->waitUntil([&] {
            return first.count() >= firstBefore + 20 && second.count() >= secondBefore + 20;
        })) << "datagrams after the change: "
            << first.count() - firstBefore << first.note() << ", " << second.count() - secondBefore
            << second.note();
        QStringList shown;
        for (const QJsonValue &w : program->windows()) {
            shown << w.toObject().value(QStringLiteral("name")).toString();
        }
        shown.sort();
        EXPECT_EQ(shown, (QStringList{Settings, QStringLiteral("mainWindow")}));
        EXPECT_EQ(mainWindowGeometry(*program), stretched) << "the main window changed its size or place";
        EXPECT_EQ(switchShows(*program, one), QStringLiteral("open"));
        EXPECT_EQ(switchShows(*program, two), QStringLiteral("open"));
        // Still signed in as the header says.
        EXPECT_TRUE(program->find(byText(QStringLiteral("Carol")).in(QStringLiteral("mainWindow"))).found());
        EXPECT_TRUE(program->running());
    }
    EXPECT_EQ(cloudStreams(*cloud, "watches"), 1);
}

// ---- Windows under a window manager: clicks, drags, sign-in -------------------------------------

std::string text(const QPoint &p)
{
    return QStringLiteral("%1,%2").arg(p.x()).arg(p.y()).toStdString();
}

// Drags `handle` of the top-level `window` by `by` as a person does: the
// button held, the pointer goes on in small steps until the window follows
// (a window manager's move begins once the pointer has gone the drag
// distance, and follows the pointer from there), then on to the end. Where
// the window is then.
QRect dragInSteps(Program &program, const Query &handle, const QString &window, const QPoint &by)
{
    const Item grip = program.settled(handle);
    const quint64 xid = program.windowId(window);
    Display &display = program.display();
    const QPoint before = display.placeOf(xid);
    display.press(grip.centre());
    const auto sign = [](int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
    const QPoint step(4 * sign(by.x()), 4 * sign(by.y()));
    QPoint at = grip.centre();
    bool follows = false;
    for (int i = 0; i < 50 && !follows; ++i) {
        at += step;
        display.moveTo(at);
        follows = program.waitUntil([&] { return display.placeOf(xid) != before; }, 500);
    }
    const QPoint end = grip.centre() + by;
    display.moveTo(end);
    // Until the window has gone at least as far as the pointer went after
    // it began to follow.
    const QPoint least = end - at;
    program.waitUntil([&] {
        const QPoint moved = display.placeOf(xid) - before;
        return sign(by.x()) * (moved.x() - least.x()) >= 0 && sign(by.y()) * (moved.y() - least.y()) >= 0;
    });
    display.release();
    if (!follows) {
        throw Stuck("the window " + window.toStdString() + " did not follow the drag");
    }
    // The program learns where the window went.
    program.waitUntil([&] { return program.windowRect(window).topLeft() == display.placeOf(xid); });
    return program.windowRect(window);
}

// Under a window manager, ten quick clicks on empty spots of the settings
// window, each followed by a click on a tab: every tab opens, and the window
// stays where it is. A drag with the button held moves it, and the next
// click lands where it is aimed.
TEST_F(JourneyTest, ClicksOnEmptySpotsOfTheSettingsWindowMoveNothing)
{
    const QString noWindowManager = startWindowManager();
    if (!noWindowManager.isEmpty()) {
        if (HasFailure()) {
            return;
        }
        GTEST_SKIP() << noWindowManager.toStdString();
    }
    startCloud();
    startProgram();
    signIn();
    openMenu(QStringLiteral("团队管理"));
    const QStringList titles{QStringLiteral("团队管理"), QStringLiteral("个人设备"),
                             QStringLiteral("个人中心"), QStringLiteral("设置中心"),
                             QStringLiteral("关于应用"), QStringLiteral("程序日志")};
    // The window's own title (its pages' dialogs have title bars too).
    const Query title = byName(QStringLiteral("titleLabel")).within(QStringLiteral("titleBar")).in(Settings);
    ASSERT_TRUE(program->waitUntil([&] { return program->find(title).text == titles[0]; }));
    // The title is drawn before the window manager has mapped the window;
    // where it is placed is known once the program and the display agree.
    QRect placed;
    ASSERT_TRUE(program->waitUntil([&] {
        placed = program->windowRect(Settings);
        const quint64 xid = program->windowId(Settings);
        return !placed.isEmpty() && xid != 0 && placed.topLeft() == program->display().placeOf(xid);
    })) << "the settings window was not shown where the display has it";
    // Spots that nothing in the window takes the mouse at: the title bar
    // left of its title, the tab column below its last tab.
    const Item titleBar = program->waitFor(byName(QStringLiteral("titleBar")).in(Settings));
    const Item tabs = program->waitFor(byName(QStringLiteral("tabList")).in(Settings));
    const Item lastTab = program->waitFor(byName(QStringLiteral("tab5")).in(Settings));
    const QList<QPoint> spots{
        QPoint(titleBar.rect.left() + 40, titleBar.rect.center().y()),
        QPoint(tabs.rect.center().x(), (lastTab.rect.bottom() + tabs.rect.bottom()) / 2)};
    // The tab the i-th click opens: each another than the one shown.
    const auto tabOf = [](int i) { return (i + 1) % 6; };
    const auto tabOpens = [&](int tab, int ms) {
        program->click(byName(QStringLiteral("tab%1").arg(tab)).in(Settings));
        return program->waitUntil([&] { return program->find(title).text == titles[tab]; }, ms);
    };
    int landed = 0;
    for (int i = 0; i < 10; ++i) {
        program->display().click(spots[i % spots.size()]);
        if (!tabOpens(tabOf(i), 10000)) {
            ADD_FAILURE() << "click " << i + 1 << " on the tab " << titles[tabOf(i)].toStdString()
                          << " did not land; the window shows " << program->find(title).text.toStdString()
                          << " at " << text(program->windowRect(Settings).topLeft()) << ", placed at "
                          << text(placed.topLeft());
            break;
        }
        ++landed;
        ASSERT_EQ(text(program->windowRect(Settings).topLeft()), text(placed.topLeft()))
            << "after click " << i + 1;
    }
    EXPECT_EQ(landed, 10);

    // A drag by the title moves the window with the pointer (a window
    // manager's move lags the pointer by the drag distance).
    const QPoint by(200, 120);
    const QRect dropped = dragInSteps(*program, title, Settings, by);
    const QPoint moved = dropped.topLeft() - placed.topLeft();
    EXPECT_TRUE(moved.x() > by.x() - 60 && moved.x() <= by.x() && moved.y() > by.y() - 60 &&
                moved.y() <= by.y())
        << "dragged by " << text(by) << ", the window moved by " << text(moved);
    EXPECT_TRUE(tabOpens(0, 10000)) << "the click after the drag did not land";
    EXPECT_EQ(text(program->windowRect(Settings).topLeft()), text(dropped.topLeft()))
        << "the window went on moving after the drag";
}

// A sign-in typed into the window with automatic sign-in on, where no
// desktop secret store answers (a toast says so as the main window opens),
// in each language, under a window manager as on a desktop: the QML engine
// warns of nothing, in the program's output or on the Log page.
TEST_F(JourneyTest, SignInTypedIntoTheWindowWarnsOfNothing)
{
    const QString noWindowManager = startWindowManager();
    if (!noWindowManager.isEmpty()) {
        if (HasFailure()) {
            return;
        }
        GTEST_SKIP() << noWindowManager.toStdString();
    }
    startCloud();
    const struct
    {
        QString language;
        QString logTab;
    } cases[] = {{QStringLiteral("Chinese"), QStringLiteral("程序日志")},
                 {QStringLiteral("English"), QStringLiteral("Log")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language.toStdString());
        QTemporaryDir userHome;
        ASSERT_TRUE(userHome.isValid());
        Program user(display, userHome.path());
        firstSettings(user);
        user.writeSettings({{QStringLiteral("General/language"), c.language}});
        startProgram(user);
        user.waitFor(byName(QStringLiteral("loginButton")).in(QStringLiteral("loginView")));
        user.typeInto(byName(QStringLiteral("accountField")), QString::fromLatin1(Carol));
        user.typeInto(byName(QStringLiteral("passwordField")), QString::fromLatin1(CarolPassword));
        const Query box = byName(QStringLiteral("autoLoginCheckBox")).reading({QStringLiteral("checked")});
        user.clickUntil(box, [&] { return user.find(box).props.value(QStringLiteral("checked")).toBool(); });
        handOverToMainWindow(user, byName(QStringLiteral("loginButton")), QStringLiteral("loginView"),
                             "sign-in");
        // The toast of the secret store that does not answer: shown.
        EXPECT_TRUE(user.waitFor(byName(QStringLiteral("snakebarText"))
                                     .within(QStringLiteral("errorToast"))
                                     .in(QStringLiteral("mainWindow")))
                        .found());
        openMenu(user, c.logTab);
        const Query log = byName(QStringLiteral("logArea")).in(Settings);
        EXPECT_TRUE(
            user.waitUntil([&] { return user.find(log).text.contains(QLatin1String("Key exchange")); }));
        QStringList warned;
        for (const QString &line : user.find(log).text.split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("qrc:/")) || line.contains(QLatin1String("QML"))) {
                warned << line;
            }
        }
        EXPECT_EQ(warned, QStringList()) << "on the Log page";
        EXPECT_EQ(user.qmlWarnings(), QStringList());
        user.stop();
    }
}

// What the start finds in the settings file, which it reads first of all
// (for the cloud's endpoint, before the in-app log is made), is on the Log
// page of the window the user signs in to, where a program started from the
// desktop says it: a FIFO in the file's place, and a damaged file kept
// aside with the key named. It stands where it came, before (below) what
// the cloud library logged as it started, and once.
TEST_F(JourneyTest, WhatTheStartFoundInTheSettingsFileIsOnTheLogPage)
{
    startCloud();
    // A string list of two billion entries, as Qt would decode it: a value
    // the program never writes.
    const QByteArray hugeVariant = "@Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)";
    const struct
    {
        const char *what;
        bool fifo;
        QStringList said; // the parts of the one line that says it
    } cases[] = {
        {"a FIFO in the place of the settings file",
         true,
         {QStringLiteral("could not be read: it is a FIFO (named pipe), not a file"),
          QStringLiteral("The program goes on with the default settings")}},
        {"a damaged settings file",
         false,
         {QStringLiteral("cannot be read whole"), QStringLiteral("Team/refresh_rate"),
          QStringLiteral("KestrowTransmission.ini.unreadable")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir userHome;
        ASSERT_TRUE(userHome.isValid());
        Program user(display, userHome.path());
        if (c.fifo) {
            ASSERT_TRUE(QDir().mkpath(user.dataFolder()));
            ASSERT_EQ(::mkfifo(QFile::encodeName(user.settingsFile()).constData(), 0600), 0);
        } else {
            firstSettings(user);
            QFile file(user.settingsFile());
            ASSERT_TRUE(file.open(QIODevice::Append));
            ASSERT_GT(file.write("[Team]\nrefresh_rate=" + hugeVariant + "\n"), 0);
        }
        startProgram(user);
        signIn(user, QString::fromLatin1(Carol), QString::fromLatin1(CarolPassword));

        // The Log page, in the language the program speaks (the system's
        // where the settings cannot be read).
        const Query chinese = byText(QStringLiteral("程序日志")).within(QStringLiteral("menuPopup"));
        const Query english = byText(QStringLiteral("Log")).within(QStringLiteral("menuPopup"));
        user.clickUntil(
            byName(QStringLiteral("titleIcon")).in(QStringLiteral("mainWindow")),
            [&] { return user.find(chinese).found() || user.find(english).found(); }, Wait,
            user.onItsWay(byName(QStringLiteral("menuPopup")).in(QStringLiteral("mainWindow"))));
        user.click(user.find(chinese).found() ? chinese : english);
        const Query log = byName(QStringLiteral("logArea")).in(Settings);
        const auto lines = [&] { return user.find(log).text.split(QLatin1Char('\n')); };
        const auto saying = [&c](const QStringList &all) {
            QList<int> at;
            for (int i = 0; i < all.size(); ++i) {
                if (std::all_of(c.said.begin(), c.said.end(),
                                [&](const QString &part) { return all.at(i).contains(part); })) {
                    at << i;
                }
            }
            return at;
        };
        const auto cloudStarted = [](const QStringList &all) {
            return all.indexOf(QRegularExpression(QStringLiteral(".*The client is at startup.*")));
        };
        EXPECT_TRUE(user.waitUntil([&] { return !saying(lines()).isEmpty() && cloudStarted(lines()) >= 0; }))
            << "the Log page shows:\n"
            << lines().join(QLatin1Char('\n')).toStdString();
        const QStringList shown = lines();
        const QList<int> at = saying(shown);
        EXPECT_EQ(at.size(), 1) << shown.join(QLatin1Char('\n')).toStdString();
        if (!at.isEmpty()) {
            EXPECT_GT(at.first(), cloudStarted(shown))
                << "newest first: the start's line is older than the cloud's";
        }
        // The terminal has it too (the log mirrored there, once).
        EXPECT_EQ(user.outputLines(c.said.first()).size(), 1) << user.output().toStdString();
        user.stop();
    }
}

// The teams the simulator holds, and the terminals of an account.
QJsonArray cloudTeams(CloudSimulator &cloud)
{
    return cloud.command(QStringLiteral("teams")).value(QStringLiteral("teams")).toArray();
}

QStringList cloudTerminals(CloudSimulator &cloud, const QString &account)
{
    QStringList cids;
    for (const QJsonValue &t :
         cloud.command(QStringLiteral("terminals"), {{QStringLiteral("account"), account}})
             .value(QStringLiteral("terminals"))
             .toArray()) {
        cids << t.toObject().value(QStringLiteral("cid")).toString();
    }
    return cids;
}

// Opens the menu behind `button` and chooses `entry` in it (a card's menu).
void chooseFromMenu(Program &program, const Query &button, const QString &menu, const QString &entry)
{
    const Query item = byText(entry).within(menu);
    program.clickUntil(
        button, [&] { return program.find(item).found(); }, Wait, program.onItsWay(byName(menu)));
    program.click(item);
}

// The connection window's "?" beside "Controller", the relay editor's
// refusal of a relay that exists already, and the questions before a
// device is unbound or a member removed, in each language: the pointer
// resting on the "?" shows the explanation (beside it, where it stays
// while the pointer does) and leaving it hides it; the refusal lies clear
// of the fields it is about; Escape backs out of each question, and
// nothing is unbound or removed.
TEST_F(JourneyTest, TheConnectionWindowsHelpTheRefusalOfACopyAndEscapeFromQuestions)
{
    const QString fiona = QStringLiteral("fiona@example.com");
    const QString gus = QStringLiteral("13300000006");
    const QString gusCid = QStringLiteral("U-JOURNEY-GUS-000006");
    const QString team = QStringLiteral("Quiet Crew");
    const QString kite = QStringLiteral("T-JOURNEY-KITE-00001");
    const QString heron = QStringLiteral("T-JOURNEY-HERON-0001");
    startCloud();
    // Fiona's own device, and a device of her team.
    for (const auto &t : {qMakePair(kite, QJsonValue(fiona)), qMakePair(heron, QJsonValue())}) {
        const QJsonObject added = cloud->command(
            QStringLiteral("terminal_add"),
            {{QStringLiteral("terminal"), QJsonObject{{QStringLiteral("cid"), t.first},
                                                      {QStringLiteral("owner"), t.second},
                                                      {QStringLiteral("remark"), t.first.mid(11, 5)},
                                                      {QStringLiteral("brand"), QStringLiteral("Kestrow")},
                                                      {QStringLiteral("model"), QStringLiteral("KX-4")},
                                                      {QStringLiteral("online"), true}}}});
        ASSERT_TRUE(added.contains(QStringLiteral("terminal")));
    }
    ASSERT_TRUE(
        cloud
            ->command(QStringLiteral("team_device"), {{QStringLiteral("team"), team},
                                                      {QStringLiteral("cid"), heron},
                                                      {QStringLiteral("remark"), QStringLiteral("Heron")}})
            .contains(QStringLiteral("team")));
    const auto teamHolds = [&](const QString &what, const QString &cid) {
        for (const QJsonValue &t : cloudTeams(*cloud)) {
            if (t.toObject().value(QStringLiteral("name")).toString() == team) {
                for (const QJsonValue &e : t.toObject().value(what).toArray()) {
                    if (e.toString() == cid || e.toObject().value(QStringLiteral("cid")).toString() == cid) {
                        return true;
                    }
                }
            }
        }
        return false;
    };

    const struct
    {
        QString language;
        QString teamMenu;
        QString devicesMenu;
        QString unbind;
        QString remove;
        QString refusal;
        QString explanation;
    } languages[] = {
        {QStringLiteral("Chinese"), QStringLiteral("团队管理"), QStringLiteral("个人设备"),
         QStringLiteral("解绑"), QStringLiteral("移除成员"), QStringLiteral("转发项已经存在"),
         QStringLiteral("默认第一个连接项开启控制权，开启控制权后，连接项可发送命令消息。控制权只有一个，"
                        "若开启其他连接项的控制权，原本连接项开启的控制权自动关闭。")},
        {QStringLiteral("English"), QStringLiteral("Team"), QStringLiteral("User Device"),
         QStringLiteral("Unbind"), QStringLiteral("Remove"),
         QStringLiteral("Remover configuration already exists"),
         QStringLiteral(
             "By default, the first connection item turns on the control right. After turning on the "
             "control right, the connection item can send command messages. There is only one control "
             "right. If the control right of other connection items is turned on, the control right that "
             "was originally opened by the connection item will be automatically closed.")}};
    const quint16 port = testports::freePort();
    ASSERT_NE(port, 0);
    const QString tcp = QStringLiteral("tcp clients");
    const QString manager = QStringLiteral("TCPConnectionManager");
    for (const auto &l : languages) {
        SCOPED_TRACE(l.language.toStdString());
        if (!QFile::exists(program->settingsFile())) {
            firstSettings();
        }
        program->writeSettings({{QStringLiteral("General/language"), l.language}});
        startProgram();
        signIn();
        moveMainWindowAside(*program);

        // A MAVLink relay over TCP (kept from the first language's run).
        if (!program->find(byText(tcp).within(QStringLiteral("relayCard"))).found()) {
            createRelay(*program, false,
                        {QStringLiteral("TCP"), QString(), QString::number(port), QString(), QString(), tcp});
        }
        // The same again: refused, the refusal clear of the port and the
        // device it is about.
        program->click(byName(QStringLiteral("addDataButton")).in(QStringLiteral("mainWindow")));
        program->waitFor(byName(QStringLiteral("formTitle")).in(Editor));
        choose(*program, byName(QStringLiteral("protocolCombo")).in(Editor), QStringLiteral("TCP"));
        program->typeInto(byName(QStringLiteral("portInput")).in(Editor), QString::number(port));
        choose(*program, byName(QStringLiteral("deviceCombo")).in(Editor), QString::fromLatin1(DroneName));
        program->click(byName(QStringLiteral("acceptButton")).in(Editor));
        const Item refusal = program->waitFor(byName(QStringLiteral("snakebar")).in(Editor));
        EXPECT_EQ(program->find(byName(QStringLiteral("snakebarText")).in(Editor)).text, l.refusal);
        for (const char *field : {"portInput", "deviceCombo", "protocolCombo"}) {
            const Item f = program->find(byName(QString::fromLatin1(field)).in(Editor));
            EXPECT_TRUE(f.found() && !refusal.rect.intersects(f.rect))
                << "the refusal at " << refusal.describe().toStdString() << " lies over "
                << f.describe().toStdString();
        }
        EXPECT_TRUE(refusal.whole()) << refusal.describe().toStdString();
        program->click(byName(QStringLiteral("rejectButton")).in(Editor));
        ASSERT_TRUE(program->waitGone(byName(QStringLiteral("formTitle")).in(Editor)));

        // The connection window's "?": the pointer on it shows the
        // explanation, which stays while the pointer does, and goes with it.
        if (switchShows(*program, tcp) != QLatin1String("open")) {
            program->click(onCard(QStringLiteral("startSwitch"), tcp));
            ASSERT_TRUE(
                program->waitUntil([&] { return switchShows(*program, tcp) == QLatin1String("open"); }));
        }
        program->click(onCard(QStringLiteral("adminButton"), tcp));
        program->waitFor(byName(QStringLiteral("connectionTable")).in(manager));
        const Query explained = byName(QStringLiteral("snakebarText"))
                                    .within(QStringLiteral("controllerExplanation"))
                                    .in(manager);
        const Item help = program->hover(byName(QStringLiteral("controllerHelp")).in(manager));
        Item shown = program->waitFor(explained);
        EXPECT_EQ(shown.text, l.explanation);
        const Item bubble = program->find(byName(QStringLiteral("controllerExplanation")).in(manager));
        EXPECT_FALSE(bubble.rect.intersects(help.rect)) << "the explanation covers the \"?\"";
        EXPECT_TRUE(bubble.whole()) << bubble.describe().toStdString();
        // A person clicks a "?" too.
        program->display().click(help.centre());
        EXPECT_TRUE(program->waitFor(explained).found()) << "a click on the \"?\" hid the explanation";
        program->display().moveTo(help.centre() + QPoint(1, 1));
        EXPECT_TRUE(program->waitFor(explained).found())
            << "the explanation went with the pointer on the \"?\"";
        program->display().moveTo(help.centre() + QPoint(0, -60));
        EXPECT_TRUE(program->waitGone(explained)) << "the explanation stays without the pointer on the \"?\"";
        program->click(byName(QStringLiteral("titleButton1")).in(manager));
        ASSERT_TRUE(program->waitUntil([&] { return !program->windowShown(manager); }));
        program->stop();

        // Fiona: Escape backs out of the questions before unbinding her
        // device or her team's, and before removing a member.
        startProgram();
        signIn(fiona, QStringLiteral("Fiona-Pass5"));
        moveMainWindowAside(*program);
        const struct
        {
            const char *what;
            QString page;
            Query menuButton;
            QString menu;
            QString entry;
            QString dialog;
            std::function<bool()> untouched;
        } questions[] = {
            {"removing a member", l.teamMenu,
             byName(QStringLiteral("memberMenuButton"))
                 .within(QStringLiteral("teamMember*"), gusCid)
                 .in(Settings),
             QStringLiteral("memberMenu"), l.remove, QStringLiteral("removeMemberDialog"),
             [&] { return teamHolds(QStringLiteral("members"), gus); }},
            {"unbinding a team device", l.teamMenu,
             byName(QStringLiteral("deviceMenuButton")).within(QStringLiteral("teamDevice*")).in(Settings),
             QStringLiteral("deviceMenu"), l.unbind, QStringLiteral("unbindDeviceDialog"),
             [&] { return teamHolds(QStringLiteral("devices"), heron); }},
            {"unbinding her device", l.devicesMenu,
             byName(QStringLiteral("menuButton")).within(QStringLiteral("deviceCard*"), kite).in(Settings),
             QStringLiteral("deviceMenu"), l.unbind, QStringLiteral("deviceUnbindingDialog"),
             [&] { return cloudTerminals(*cloud, fiona).contains(kite); }}};
        for (const auto &q : questions) {
            SCOPED_TRACE(q.what);
            openMenu(q.page);
            chooseFromMenu(*program, q.menuButton, q.menu, q.entry);
            program->waitFor(byName(q.dialog).in(Settings));
            program->key(QStringLiteral("Escape"));
            EXPECT_TRUE(program->waitGone(byName(q.dialog).in(Settings), 10000))
                << "Escape left the question open";
            if (program->find(byName(q.dialog).in(Settings)).found()) {
                program->click(byName(QStringLiteral("rejectButton")).within(q.dialog).in(Settings));
                ASSERT_TRUE(program->waitGone(byName(q.dialog).in(Settings)));
            }
            EXPECT_TRUE(q.untouched());
        }
        EXPECT_TRUE(cloudTerminals(*cloud, fiona).contains(kite));
        program->stop();
    }
}

// ---- Signing out and in under the run command, and what its cloud keeps ------------------------

TEST_F(JourneyTest, SignOutAndInUnderTheRunCommand)
{
    const quint16 port = testports::freePort(true);
    ASSERT_NE(port, 0);
    firstSettings();
    QString why;
    ASSERT_TRUE(program->startRunScript({}, port, &why)) << why.toStdString();
    signIn();
    program->waitFor(byText(QStringLiteral("Carol")).in(QStringLiteral("mainWindow")));
    moveMainWindowAside(*program);
    const qint64 pid = program->pid();
    const QString first = program->instance();

    openMenu(QStringLiteral("个人中心"));
    program->click(byName(QStringLiteral("logoutButton")).in(QStringLiteral("contextMenuView")));
    const Query yes = byName(QStringLiteral("acceptButton")).within(QStringLiteral("logoutConfirmDialog"));
    program->settled(yes);

    // The program starts again at the sign-in window, in the same process,
    // which the run command's cloud goes on serving: signing in works. The
    // screen shows a window at every moment on the way.
    {
        ScreenWatch screen(display);
        QElapsedTimer sinceYes;
        sinceYes.start();
        program->click(yes);
        ASSERT_TRUE(program->waitForNewInstance(first)) << program->output().right(3000).toStdString();
        program->waitFor(byName(QStringLiteral("loginButton")).in(QStringLiteral("loginView")));
        std::cout << "sign-out to the sign-in window: " << sinceYes.elapsed() << " ms\n";
        screen.stop();
        EXPECT_GT(screen.looks(), 0);
        EXPECT_EQ(screen.emptyLooks(), 0)
            << "of " << screen.looks() << " looks at the screen, from " << screen.firstEmpty() << " ms to "
            << screen.lastEmpty() << " ms after the sign-out began";
    }
    EXPECT_EQ(program->pid(), pid);
    signIn();
    program->waitFor(byText(QStringLiteral("Carol")).in(QStringLiteral("mainWindow")));
    EXPECT_TRUE(program->running());
    moveMainWindowAside(*program);

    // A device bound now...
    const QString free = QStringLiteral("T-DEMO-FREE-00000001");
    const Query card = byName(QStringLiteral("deviceCard*")).showing(free);
    openMenu(QStringLiteral("个人设备"));
    ASSERT_TRUE(program->waitUntil([&] { return program->windowShown(QStringLiteral("contextMenuView")); }));
    program->typeInto(byName(QStringLiteral("cidField")), free);
    program->click(byName(QStringLiteral("bindButton")));
    ASSERT_TRUE(program->scrollTo(card, byName(QStringLiteral("deviceFlickable"))).found());

    // Closing the window ends the program, and the run command with it.
    program->click(byName(QStringLiteral("titleButton1")).in(QStringLiteral("mainWindow")));
    EXPECT_EQ(program->waitForExit(60000), 0) << program->output().right(3000).toStdString();

    // ...is still the user's when the run command starts again: its cloud
    // kept what the user did.
    ASSERT_TRUE(program->startRunScript({}, port, &why)) << why.toStdString();
    signIn();
    moveMainWindowAside(*program);
    openMenu(QStringLiteral("个人设备"));
    ASSERT_TRUE(program->waitUntil([&] { return program->windowShown(QStringLiteral("contextMenuView")); }));
    EXPECT_TRUE(program->scrollTo(card, byName(QStringLiteral("deviceFlickable"))).found());
    program->click(byName(QStringLiteral("titleButton1")).in(QStringLiteral("mainWindow")));
    EXPECT_EQ(program->waitForExit(60000), 0) << program->output().right(3000).toStdString();
}

// ---- What the main window says by itself, told where the user sees it -------------------------

// Carol (a run in each language) has a window of the program over the
// right of her main window, where its toasts show, and switches on a
// MAVLink TCP relay from the card she sees at its left: another program
// (the journey) holds the relay's port, and she sees the relay's error, on
// the window on top or on her main window raised, not under the inbox or
// the settings window. With the settings window over all of her main
// window, her choice of the close button that the settings file cannot
// keep (a folder stands in its place) is said where she sees it too.
TEST_F(JourneyTest, WhatTheMainWindowSaysByItselfIsToldWhereTheUserSeesIt)
{
    const QString Main = QStringLiteral("mainWindow");
    const QString Inbox = QStringLiteral("notificationView");
    startCloud();
    const struct
    {
        QString language;
        QString settingsPage;
        QString portInUse; // Qt's own text, from Qt's catalogue of the language
        QString notKept;
    } languages[] = {
        {QStringLiteral("Chinese"), QStringLiteral("设置中心"), QStringLiteral("要启用的地址已经被使用"),
         QStringLiteral("退出设置未能保存：设置文件无法写入")},
        {QStringLiteral("English"), QStringLiteral("Settings"), QStringLiteral("The bound address is already in use"),
         QStringLiteral("The exit setting could not be saved: the settings file cannot be written")},
    };
    for (const auto &l : languages) {
        SCOPED_TRACE(l.language.toStdString());
        QTemporaryDir userHome;
        ASSERT_TRUE(userHome.isValid());
        Program user(display, userHome.path());
        firstSettings(user);
        user.writeSettings({{QStringLiteral("General/language"), l.language}});
        startProgram(user);
        signIn(user, QString::fromLatin1(Carol), QString::fromLatin1(CarolPassword));
        // Her main window in the middle of the screen, clear of the windows
        // that open at its top left (no window manager places them), with
        // room at its right for a window over it.
        const QRect opened = user.windowRect(Main);
        user.drag(byName(QStringLiteral("titleLabel")).in(Main), QPoint(700, 0) - opened.topLeft());
        ASSERT_TRUE(user.waitUntil([&] { return qAbs(user.windowRect(Main).x() - 700) <= 50; }))
            << "the main window did not move";

        // A MAVLink TCP relay on a port another program holds (made while
        // nothing lies over the relay editor).
        int relays = 0;
        QTcpServer holder;
        const auto relayOnAHeldPort = [&] {
            holder.close();
            if (!holder.listen(QHostAddress::LocalHost)) {
                throw Stuck("no port to hold: " + holder.errorString().toStdString());
            }
            const QString relay = QStringLiteral("held port %1").arg(++relays);
            createRelay(user, false, {QStringLiteral("TCP"), QString(), QString::number(holder.serverPort()),
                                      QString(), QString(), relay});
            return relay;
        };
        const auto switchOn = [&](const QString &relay) { user.click(onCard(QStringLiteral("startSwitch"), relay)); };
        const struct
        {
            const char *what;
            QString over;    // the window over the main window
            bool right;      // over its right (else over all of it)
            QString opening; // the main window's button that opens it, else the menu's entry
            bool relay;      // a relay on a held port, made first
            std::function<void(const QString &relay)> act;
            QString told;
        } rows[] = {
            {"the relay's error, the inbox over the main window's right", Inbox, true, QStringLiteral("inboxButton"),
             true, switchOn, l.portInUse},
            {"the relay's error, the settings window over the main window's right", Settings, true, QString(), true,
             switchOn, l.portInUse},
            {"a choice not kept, the settings window over all of the main window", Settings, false, QString(), false,
             [&](const QString &) {
                 // No file can be written where a folder stands, not even
                 // by root.
                 EXPECT_TRUE(QFile::remove(user.settingsFile()));
                 EXPECT_TRUE(QDir().mkpath(user.settingsFile()));
                 user.click(byName(QStringLiteral("exitToTrayButton")).in(Settings));
             },
             l.notKept},
        };
        int n = 0;
        for (const auto &row : rows) {
            SCOPED_TRACE(row.what);
            ++n;
            const QString relay = row.relay ? relayOnAHeldPort() : QString();
            if (!row.opening.isEmpty()) {
                user.click(byName(row.opening).in(Main));
            } else {
                openMenu(user, l.settingsPage);
            }
            QRect cover;
            ASSERT_TRUE(user.waitUntil([&] { return !(cover = user.windowRect(row.over)).isEmpty(); }));
            const QRect main = user.windowRect(Main);
            // Their tops in line; over the right: from 200 pixels in, past
            // the middle, where the toasts show, the cards' switches at the
            // left in sight.
            const QPoint offset(row.right ? 200 + cover.width() / 2 - main.width() / 2 : 0,
                                cover.height() / 2 - main.height() / 2);
            ASSERT_NO_FATAL_FAILURE(dragOver(user, row.over, Main, offset));
            row.act(relay);
            try {
                const auto told = seenToast(user, {row.told}, QString::fromLatin1(row.what));
                // A picture of both windows, for a person to look at.
                const QRect both = user.windowRect(Main).united(user.windowRect(row.over));
                user.display()
                    .grab(both)
                    .save(outputFolder() + QStringLiteral("/told-where-seen-%1-%2.png").arg(l.language).arg(n));
                std::cout << "  " << told.second.toStdString() << "\n";
            } catch (const Stuck &untold) {
                ADD_FAILURE() << untold.what();
            }
            user.click(byName(QStringLiteral("titleButton1")).in(row.over));
            ASSERT_TRUE(user.waitUntil([&] { return !user.windowShown(row.over); }));
            EXPECT_TRUE(user.waitGone(byName(QStringLiteral("snakebarText")))) << "a toast stays";
        }
        EXPECT_EQ(user.qmlWarnings(), QStringList());
        user.stop();
    }
}

// Under a window manager: Carol minimises her main window with its "_" and
// chooses the close button's action on the settings page, which the
// settings file cannot keep (a folder stands in its place): she is told
// so on the settings window she has open, not on the main window she
// cannot see.
TEST_F(JourneyTest, WhatTheMinimisedMainWindowSaysIsToldInTheWindowTheUserHasOpen)
{
    const QString noWindowManager = startWindowManager();
    if (!noWindowManager.isEmpty()) {
        if (HasFailure()) {
            return;
        }
        GTEST_SKIP() << noWindowManager.toStdString();
    }
    const QString Main = QStringLiteral("mainWindow");
    startCloud();
    startProgram();
    signIn();
    openMenu(QStringLiteral("设置中心"));
    const Query toTray = byName(QStringLiteral("exitToTrayButton")).in(Settings);
    program->waitFor(toTray);
    const quint64 main = program->windowId(Main);
    ASSERT_NE(main, 0u);
    program->click(byName(QStringLiteral("titleButton0")).in(Main));
    ASSERT_TRUE(program->waitUntil([&] { return display.managedState(main) == QLatin1String("iconic"); }))
        << "the \"_\" did not minimise the main window";

    ASSERT_TRUE(QFile::remove(program->settingsFile()));
    ASSERT_TRUE(QDir().mkpath(program->settingsFile()));
    program->click(toTray);
    try {
        const auto told = seenToast(*program, {QStringLiteral("退出设置未能保存：设置文件无法写入")},
                                    QStringLiteral("the main window minimised"));
        EXPECT_EQ(told.first, Settings);
        program->grabWindow(Settings).save(outputFolder() + QStringLiteral("/told-while-minimised.png"));
    } catch (const Stuck &untold) {
        ADD_FAILURE() << untold.what();
    }
}

} // namespace
