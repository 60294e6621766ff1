/*
 * Sets up, drives and tears down one end-to-end run of a desktop program against a simulated
 * cloud, on X displays of its own, under GoogleTest. SetUp starts the display and makes the first
 * program object; a journey then starts the cloud, the program and the sign-in in that order,
 * because the program is given the cloud's port. The helpers click, type and drag at queried
 * items, then poll until the program's state or the grabbed screen shows the result. A step that
 * cannot go on ends in a fatal assertion or throws Stuck. TearDown collects warnings, pictures,
 * sanitizer reports and logs before it destroys the programs.
 */
#include "Journeys.h"

#include "free_port.h"
#include "qt_log_capture.h"
#include "qt_printers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QXmlStreamReader>

#include <cstdio>
#include <iostream>

namespace journey {

void JourneyTest::SetUp()
{
    // Xvfb is a peer scripts/install-deps installs: missing, the journeys
    // skip; there and not starting, they fail.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        // GoogleTest calls TearDown even after a skip or a fatal failure here, so `program` may
        // still be null there.
        GTEST_SKIP() << "Xvfb is not installed (package xvfb): no X display of the journey's own";
    }
    QString why;
    if (!display.start(&why)) {
        FAIL() << "no X display of the journey's own: " << why.toStdString();
    }
    ASSERT_TRUE(home.isValid());
    // Only the object is made here. The process starts in startProgram(), so a journey can first
    // write settings or stored relays into the home.
    program = std::make_unique<Program>(display, home.path());
}

void JourneyTest::TearDown()
{
    // A row of a table of journeys is named "<journey>/<row>": one file each.
    const QString name = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
                             .replace(QLatin1Char('/'), QLatin1Char('-'));
    // Both programs go through the same steps. The second pointer is null unless the journey
    // called secondProgram(), so each loop tests it.
    const struct
    {
        Program *program;
        Display *display;
        QString stem;
    } programs[] = {{program.get(), &display, name}, {m_second.get(), &m_secondDisplay, name + QStringLiteral("-second")}};
    for (const auto &p : programs) {
        if (p.program) {
            EXPECT_EQ(p.program->qmlWarnings(), QStringList()) << "QML warnings in the log of " << p.stem.toStdString();
        }
    }
    // Taken before the programs stop, because the picture needs them still on the screen. A
    // failure that first shows in the sanitizer reports therefore leaves a log but no picture.
    const bool failedBeforeTheEnd = HasFailure();
    for (const auto &p : programs) {
        if (failedBeforeTheEnd && p.program) {
            p.display->grab().save(outputFolder() + QLatin1Char('/') + p.stem + QStringLiteral(".png"));
        }
    }
    // A sanitizer build's program reports what it finds as it ends.
    for (const auto &p : programs) {
        if (p.program) {
            p.program->stop();
            EXPECT_EQ(p.program->sanitizerReports(), QStringList())
                << "sanitizer reports in the log of " << p.stem.toStdString();
        }
    }
    for (const auto &p : programs) {
        // HasFailure() is asked afresh, so a sanitizer report found after the stop saves the logs
        // too. One failure saves the log of both programs.
        if (!HasFailure() || !p.program) {
            continue;
        }
        const QString stem = outputFolder() + QLatin1Char('/') + p.stem;
        QFile log(stem + QStringLiteral(".log"));
        if (log.open(QIODevice::WriteOnly)) {
            log.write(p.program->output().toUtf8());
        }
        std::fprintf(stderr, "The program's log%s: %s.log%s\n", failedBeforeTheEnd ? " and a picture of the screen" : "",
                     qPrintable(stem), failedBeforeTheEnd ? ", .png" : "");
    }
    // The programs go before the simulator they talk to; the displays and homes are members and
    // outlive this method.
    m_second.reset();
    program.reset();
    cloud.reset();
}

// Throws Stuck instead of asserting because it returns a reference: GoogleTest's fatal assertions
// compile only in functions that return void.
Program &JourneyTest::secondProgram()
{
    if (!m_second) {
        QString why;
        if (!m_secondDisplay.start(&why)) {
            throw Stuck("no second X display: " + why.toStdString());
        }
        if (!m_secondHome.isValid()) {
            throw Stuck("no home for the second program");
        }
        m_second = std::make_unique<Program>(m_secondDisplay, m_secondHome.path());
    }
    return *m_second;
}

Program &JourneyTest::signInBoth(const QString &account, const QString &password, const QString &otherAccount,
                                 const QString &otherPassword)
{
    startProgram();
    signIn(account, password);
    Program &other = secondProgram();
    startProgram(other);
    signIn(other, otherAccount, otherPassword);
    moveMainWindowAside(*program);
    moveMainWindowAside(other);
    return other;
}

void JourneyTest::startCloud()
{
    // One port for TCP and UDP, as the program's --cloud-port takes it.
    const quint16 port = testports::freePort(true);
    ASSERT_NE(port, 0);
    cloud = std::make_unique<CloudSimulator>();
    ASSERT_TRUE(cloud->start({QStringLiteral("--port"), QString::number(port)}, QStringLiteral(KESTROW_JOURNEY_DATA)))
        << cloud->errorString().toStdString();
}

QString JourneyTest::startWindowManager()
{
    QString why;
    bool missing = false;
    if (display.startWindowManager(&why, &missing)) {
        return QString();
    }
    if (!missing) {
        // This failure does not end the journey. The caller gets a reason either way and must ask
        // HasFailure() to tell a failed start, where it returns, from a missing window manager,
        // where it skips.
        ADD_FAILURE() << why.toStdString();
    }
    return why;
}

void JourneyTest::firstSettings()
{
    firstSettings(*program);
}

void JourneyTest::firstSettings(Program &user)
{
    // Nothing answers on the discard port: no update is ever offered.
    user.writeSettings({{QStringLiteral("General/language"), QStringLiteral("Chinese")},
                            {QStringLiteral("General/updateUrl"),
                             QStringLiteral("http://127.0.0.1:9/kestrowtransmission/update.json")}});
}

void JourneyTest::startProgram(const QStringList &extraArguments)
{
    startProgram(*program, extraArguments);
}

void JourneyTest::startProgram(Program &user, const QStringList &extraArguments)
{
    ASSERT_TRUE(cloud) << "start the cloud first";
    // The defaults are written only when nothing stands at the settings path. A restart thus keeps
    // the language the user chose, and a journey that prepared its own file, or put something else
    // in its place, finds it untouched.
    if (!QFile::exists(user.settingsFile())) {
        firstSettings(user);
    }
    QString why;
    ASSERT_TRUE(user.start(QStringList{QStringLiteral("--cloud-host"), QStringLiteral("127.0.0.1"),
                                           QStringLiteral("--cloud-port"), QString::number(cloud->tcpPort())} +
                                   extraArguments,
                               &why))
        << why.toStdString();
}

void JourneyTest::closeAndStartAgain()
{
    program->click(byName(QStringLiteral("titleButton1")).in(QStringLiteral("mainWindow")));
    // The first run must have ended before the next one starts on the same home and settings file.
    ASSERT_EQ(program->waitForExit(), 0) << program->output().right(2000).toStdString();
    startProgram();
}

void JourneyTest::signIn(const QString &account, const QString &password)
{
    signIn(*program, account, password);
}

namespace {

// Whether the screen shows more than black where the window is.
bool drawnOnScreen(Program &user, const QString &window)
{
    // A failed grab gives a null image of height 0, so the loops do not run and the answer is
    // false. Reading every fourth pixel both ways takes a sixteenth of them: 7,500 instead of
    // 120,000 for a window of 400 by 300.
    const QImage picture = user.grabWindow(window);
    for (int y = 0; y < picture.height(); y += 4) {
        for (int x = 0; x < picture.width(); x += 4) {
            // The mask takes off the alpha byte, since opaque black reads as 0xff000000.
            if ((picture.pixel(x, y) & 0xffffff) != 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

void JourneyTest::signIn(Program &user, const QString &account, const QString &password)
{
    user.waitFor(byName(QStringLiteral("loginButton")).in(QStringLiteral("loginView")));
    user.typeInto(byName(QStringLiteral("accountField")), account);
    user.typeInto(byName(QStringLiteral("passwordField")), password);
    handOverToMainWindow(user, byName(QStringLiteral("loginButton")), QStringLiteral("loginView"), "sign-in");
}

void handOverToMainWindow(Program &user, const Query &button, const QString &from, const char *what)
{
    // The watch starts before the click, so that no gap right after the click goes unseen.
    ScreenWatch screen(user.display());
    QElapsedTimer sinceClick;
    sinceClick.start();
    user.click(button);
    ASSERT_TRUE(user.waitUntil([&user, &from] {
        return user.windowShown(QStringLiteral("mainWindow")) && !user.windowShown(from);
    })) << what
        << ": no main window; " << from.toStdString()
        << " shows: " << user.texts(from).join(QStringLiteral(" | ")).toStdString();
    // A window can count as shown before anything of it is painted, so the screen itself is asked
    // as well.
    ASSERT_TRUE(user.waitUntil([&user] { return drawnOnScreen(user, QStringLiteral("mainWindow")); }))
        << what << ": the main window is shown but the screen shows nothing of it";
    screen.stop();
    const qint64 drawn = sinceClick.elapsed();
    std::cout << what << " click to the main window drawn: " << drawn << " ms; the screen empty in "
              << screen.emptyLooks() << " of " << screen.looks() << " looks\n";
    // Without a single look, the count of empty looks would be 0 and the next check would prove
    // nothing.
    EXPECT_GT(screen.looks(), 0);
    EXPECT_EQ(screen.emptyLooks(), 0) << what << ": of " << screen.looks() << " looks at the screen, from "
                                      << screen.firstEmpty() << " ms to " << screen.lastEmpty()
                                      << " ms after the click (main window drawn after " << drawn << " ms)";
}

void JourneyTest::signOut()
{
    // Read before signing out: waitForNewInstance() needs the old run's identity to tell the new
    // run from it.
    const QString first = program->instance();
    openMenu(QStringLiteral("个人中心"));
    program->click(byName(QStringLiteral("logoutButton")).in(QStringLiteral("contextMenuView")));
    program->click(byName(QStringLiteral("acceptButton")).within(QStringLiteral("logoutConfirmDialog")));
    ASSERT_TRUE(program->waitForNewInstance(first)) << program->output().right(3000).toStdString();
    program->waitFor(byName(QStringLiteral("loginButton")).in(QStringLiteral("loginView")));
}

void JourneyTest::openMenu(const QString &entry)
{
    openMenu(*program, entry);
}

void JourneyTest::openMenu(Program &user, const QString &entry)
{
    const Query item = byText(entry).within(QStringLiteral("menuPopup"));
    user.clickUntil(
        byName(QStringLiteral("titleIcon")).in(QStringLiteral("mainWindow")),
        [&] { return user.find(item).found(); }, Wait,
        user.onItsWay(byName(QStringLiteral("menuPopup")).in(QStringLiteral("mainWindow"))));
    user.click(item);
}

// Grabs a single pixel and gives an invalid colour when the grab fails, which greenish() refuses.
// It reads the first display, so it cannot judge an item of secondProgram().
QColor JourneyTest::colourAt(const Item &item)
{
    const QImage picture = display.grab(QRect(item.centre(), QSize(1, 1)));
    return picture.isNull() ? QColor() : QColor(picture.pixel(0, 0));
}

namespace {

// The English translations of the catalogues that differ from their source.
const QSet<QString> &englishTexts()
{
    // The catalogues are read once, at the first call, and the set is kept for the life of the
    // process.
    static const QSet<QString> texts = [] {
        QSet<QString> found;
        for (const char *file : {"app/i18n/kestrow_source_en_US.ts", "cloud/i18n/velk_cloud_en_US.ts",
                                 "protocols/i18n/kestrow_protocols_en_US.ts", "qml/i18n/kestrow_qml_en_US.ts",
                                 "relays/i18n/kestrow_relays_en_US.ts", "viewing/i18n/kestrow_viewing_en_US.ts"}) {
            QFile ts(QStringLiteral(KESTROW_SOURCE_DIR "/") + QLatin1String(file));
            if (!ts.open(QIODevice::ReadOnly)) {
                ADD_FAILURE() << "cannot read " << file;
                continue;
            }
            QXmlStreamReader xml(&ts);
            QString source;
            while (!xml.atEnd()) {
                if (xml.readNext() != QXmlStreamReader::StartElement) {
                    continue;
                }
                if (xml.name() == QLatin1String("source")) {
                    // Remembered until the translation that follows it in the same message is
                    // read.
                    source = xml.readElementText();
                } else if (xml.name() == QLatin1String("translation")) {
                    const QString translation = xml.readElementText().trimmed();
                    // Left out are empty translations and those equal to their source, which would
                    // look the same in either language and prove nothing.
                    if (!translation.isEmpty() && translation != source.trimmed()) {
                        found.insert(translation);
                    }
                }
            }
        }
        return found;
    }();
    return texts;
}

} // namespace

QStringList wrongLanguage(Program &program, const QString &window, bool chinese, const QStringList &userData)
{
    static const QRegularExpression han(QStringLiteral("[\\x{3400}-\\x{9fff}]"));
    QStringList wrong;
    for (const QString &text : program.texts(window)) {
        // Compared whole: "Carol" in the list excuses the text "Carol", but not a longer text that
        // contains the name.
        if (userData.contains(text)) {
            continue;
        }
        // The two directions differ. In Chinese a text is wrong only if it equals a catalogue
        // entry, so numbers, addresses and names pass; in English one Chinese character anywhere
        // is enough.
        if (chinese ? englishTexts().contains(text) : text.contains(han)) {
            wrong << text;
        }
    }
    return wrong;
}

void moveMainWindowAside(Program &program)
{
    // At the screen's right, clear of the windows that open at its top left
    // (no window manager places them).
    const QPoint aside(1500, 0);
    // The point is a distance to drag, while the check below compares the final x with it. This
    // works for a window that starts near the left edge: from x 40 it lands at 1540 and passes,
    // from x 100 it lands at 1600 and does not.
    program.drag(byName(QStringLiteral("titleLabel")).in(QStringLiteral("mainWindow")), aside);
    ASSERT_TRUE(program.waitUntil([&] {
        for (const QJsonValue &w : program.windows()) {
            if (w.toObject().value(QStringLiteral("name")).toString() == QLatin1String("mainWindow")) {
                return qAbs(w.toObject().value(QStringLiteral("x")).toInt() - aside.x()) <= 50;
            }
        }
        return false;
    })) << "the main window did not move";
}

bool toastOnScreen(Program &program, const Item &label)
{
    // A strip of four rows, starting ten pixels above the label, where the toast's own background
    // shows and no letters do.
    const QImage band = program.display().grab(
        QRect(label.rect.left(), label.rect.top() - 10, qMax(1, label.rect.width()), 4));
    if (band.isNull()) {
        return false;
    }
    // About 16 samples across: a width of 200 gives a step of 12 and 17 samples. The minimum of 1
    // keeps the loop moving when the band is narrower than 16 pixels.
    for (int x = 0; x < band.width(); x += qMax(1, band.width() / 16)) {
        const QColor c(band.pixel(x, 1));
        if (c.red() > 140 || c.green() > 140 || c.blue() > 140) {
            return false;
        }
    }
    return true;
}

QPair<QString, QString> seenToast(Program &program, const QStringList &texts, const QString &what)
{
    const QStringList windows{QStringLiteral("mainWindow"), QStringLiteral("contextMenuView"),
                              QStringLiteral("notificationView")};
    Item told;
    QString where;
    if (!program.waitUntil([&] {
            for (const QString &window : windows) {
                for (const Item &label : program.findAll(byName(QStringLiteral("snakebarText")).in(window))) {
                    if (texts.contains(label.text)) {
                        told = label;
                        where = window;
                        return true;
                    }
                }
            }
            return false;
        })) {
        throw Stuck(what.toStdString() + ": no toast tells \"" + texts.join(QStringLiteral("\" or \"")).toStdString() +
                    "\"; the screen shows: " + program.texts().join(QStringLiteral(" | ")).toStdString());
    }
    // The probe may find the toast before the screen shows it; it shows it
    // within the toast's life, or never (another window over it).
    const bool seen = program.waitUntil([&] {
        // The label is looked up again at each poll, so a toast that moves while it opens is
        // checked where it is now.
        for (const Item &label : program.findAll(byName(QStringLiteral("snakebarText")).in(where))) {
            if (label.text == told.text && toastOnScreen(program, label)) {
                return true;
            }
        }
        return false;
    }, 2500);
    EXPECT_TRUE(seen) << what.toStdString() << ": \"" << told.text.toStdString() << "\" is told in " << where.toStdString()
                      << " under another window of the program";
    std::cout << what.toStdString() << ": told in " << where.toStdString() << "\n";
    return qMakePair(where, told.text);
}

void dragOver(Program &program, const QString &window, const QString &other, const QPoint &offset)
{
    QRect target;
    QRect from;
    ASSERT_TRUE(program.waitUntil([&] {
        target = program.windowRect(other);
        from = program.windowRect(window);
        return !target.isEmpty() && !from.isEmpty();
    })) << window.toStdString() << " or " << other.toStdString() << " does not show";
    // The distance is the wanted centre minus the present one: from (300,200) to a target centred
    // at (800,500) with no offset, it is (500,300).
    program.drag(byName(QStringLiteral("titleLabel")).in(window), target.center() + offset - from.center());
    ASSERT_TRUE(program.waitUntil([&] {
        // Horizontal and vertical errors are added: 4 and 3 pixels pass, 4 and 4 do not.
        return (program.windowRect(window).center() - target.center() - offset).manhattanLength() < 8;
    })) << window.toStdString() << " is at " << program.windowRect(window).x() << "," << program.windowRect(window).y();
}

void choose(Program &program, const Query &combo, const QString &entry)
{
    const Query listed = byText(entry).within(QStringLiteral("comboList"));
    program.clickUntil(
        combo, [&] { return program.find(listed).found(); }, Wait,
        program.onItsWay(byName(QStringLiteral("comboList"))));
    program.click(listed);
    // An open list could take the next click, so the choice counts as made only once it has
    // closed.
    if (!program.waitGone(listed)) {
        throw Stuck("the list of " + combo.describe().toStdString() + " stays open");
    }
}

bool greenish(const QColor &colour)
{
    // Green must lead both other channels by more than 40: (60,200,90) passes, grey (128,128,128)
    // does not.
    return colour.isValid() && colour.green() > colour.red() + 40 && colour.green() > colour.blue() + 40;
}

// A picture of what the window shows, kept beside the journeys' logs
// (<build>/journeys/<name>.png) for a person to look at. The probe may see
// an item before the program has drawn it: the picture is taken once the
// screen has changed (within a second) and then shows the same twice in a
// row, within the life of a toast.
void keepPicture(Program &program, const QString &window, const QString &name)
{
    // The colours alone: the X server leaves the pictures' fourth byte as it
    // happens to be.
    const auto grab = [&] { return program.grabWindow(window).convertToFormat(QImage::Format_RGB888); };
    QImage picture = grab();
    const QImage seen = picture;
    // The result is ignored on purpose: if the screen does not change within the second, the
    // picture is still taken.
    program.waitUntil([&] { return (picture = grab()) != seen; }, 1000);
    // Each grab becomes the reference for the next, so A, B, B ends at the second B. Moving
    // content never settles, and the last grab is kept after a second.
    program.waitUntil([&] {
        const QImage again = grab();
        const bool still = again == picture;
        picture = again;
        return still;
    }, 1000);
    picture.save(outputFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

DroppedSaid droppedSaid(Program &program)
{
    DroppedSaid said;
    QStringList &lines = said.lines;
    lines =
        program.outputLines(QStringLiteral("dropped")) + program.outputLines(QStringLiteral("never read"));
    // A line holding both phrases was collected twice and must be counted once.
    lines.removeDuplicates();
    // The last term is in bytes and is turned into whole messages: 3,520 bytes count as 100, the
    // remainder dropped.
    said.count =
        sumSaid(lines, QStringLiteral("were dropped")) +
        sumSaid(lines, QStringLiteral("messages clients sent while theirs could not go on")) +
        sumSaid(lines, QStringLiteral("MAVLink message(s) for devices dropped")) +
        sumSaid(lines, QStringLiteral("messages it sent, read as the connection closed, were dropped")) +
        sumSaid(lines, QStringLiteral("bytes it sent were never read")) / 35;
    return said;
}

bool reachedOrSaidDropped(qint64 sent, qint64 reached, qint64 dropped, qint64 rigLost)
{
    const qint64 unsaid = sent - reached - dropped;
    // Multiplying by 100 keeps the 1 % test in whole numbers. With 10,000 sent, 6,000 reached and
    // 3,850 said dropped, 150 are unsaid: a rig loss of 60 leaves 90 and passes, a loss of 0
    // fails. The first half refuses counting over 1 % more than was sent; the rig's loss does not
    // widen that side.
    return unsaid * 100 >= -sent && (unsaid - rigLost) * 100 <= sent;
}

void expectReachedOrSaidDropped(qint64 sent, qint64 reached, const DroppedSaid &dropped, qint64 rigLost)
{
    EXPECT_TRUE(reachedOrSaidDropped(sent, reached, dropped.count, rigLost))
        << reached << " reached the device, " << dropped.count << " said dropped, of " << sent
        << " sent; the rig lost " << rigLost << "\n"
        << dropped.lines.join('\n').toStdString();
}

} // namespace journey
