#pragma once
// What every journey starts from: a display of its own, a user's home, the
// cloud simulator with the journeys' data (data/journeys-data.json: the demo
// accounts, Carol's devices and a free one; accounts without a nickname,
// Fiona and Gus in the team Quiet Crew, Hana and Ivan), and the program
// started on them as a user starts it, with helpers for the steps every
// journey takes (signing in through the sign-in window, the main window's
// menu). A journey fails when a program wrote a QML warning (it reaches the
// user's log) or, in a sanitizer build, a sanitizer's report as it ended.
// When a journey fails, the program's log and a picture of the screen go to
// <build>/journeys/<journey>.log and .png (a second program's:
// <journey>-second.log and .png).
#include "CloudSimulator.h"
#include "JourneyDriver.h"

#include <QColor>
#include <QPair>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace journey {

// The journeys' account: signs in through the sign-in window.
constexpr const char *Carol = "carol@example.com";
constexpr const char *CarolPassword = "Carol-Pass3";
constexpr const char *CarolCid = "U-DEMO-CAROL-0000003";
// Carol's devices in the journeys' data (online, with a camera each), and
// a free one to bind.
constexpr const char *Drone = "T-JOURNEY-DRONE-0001";
constexpr const char *DroneName = "Survey drone";
constexpr const char *FreeDevice = "T-JOURNEY-FREE-00001";
constexpr const char *FreeDeviceName = "Hexa";

class JourneyTest : public ::testing::Test
{
public:
    // The colour the screen shows in the middle of the item.
    QColor colourAt(const Item &item);

protected:
    void SetUp() override;
    void TearDown() override;

    // The simulator with the journeys' data (once per journey).
    void startCloud();
    // A window manager on the journey's display (Display::startWindowManager),
    // started before the program: empty when it runs, else why the journey
    // skips (none installed). One that is installed and does not start
    // fails the journey.
    QString startWindowManager();
    // The settings a new user's program starts with: Chinese, no update
    // server.
    void firstSettings();
    void firstSettings(Program &user);
    // The program against the simulator (its start: the sign-in window, or
    // the main window when a token is kept for automatic sign-in); the
    // first start with firstSettings().
    void startProgram(const QStringList &extraArguments = {});
    void startProgram(Program &user, const QStringList &extraArguments = {});
    // Closes the program with the main window's close button (it ends in
    // order, code 0) and starts it again on the same home.
    void closeAndStartAgain();
    // Signs in through the sign-in window and waits until the main window
    // has drawn; the screen must show a window of the program throughout.
    void signIn(const QString &account = QString::fromLatin1(Carol),
                const QString &password = QString::fromLatin1(CarolPassword));
    void signIn(Program &user, const QString &account, const QString &password);
    // Signs out from the personal centre and waits for the sign-in window of
    // the run that follows (the program starts again in place).
    void signOut();
    // Opens an entry of the main window's menu (its title icon) by its text.
    void openMenu(const QString &entry);
    void openMenu(Program &user, const QString &entry);

    // A second user's program on a display and home of its own (made on
    // first use), against the same simulator; signIn() and the like act on
    // `program`.
    Program &secondProgram();
    // Two users at once: the program started and signed in as `account`,
    // then the second user's program (secondProgram()) as `otherAccount`,
    // both main windows moved aside; the second user's program.
    Program &signInBoth(const QString &account, const QString &password, const QString &otherAccount,
                        const QString &otherPassword);

    Display display;
    QTemporaryDir home;
    std::unique_ptr<CloudSimulator> cloud;
    std::unique_ptr<Program> program;

private:
    Display m_secondDisplay;
    QTemporaryDir m_secondHome;
    std::unique_ptr<Program> m_second;
};

// Clicks `button`, which signs in from the window `from` (the sign-in,
// registration or recovery window), and waits until the main window has
// drawn and `from` is gone. From the click on, a window of the program is on
// the screen at every moment: the user sees that the click took, and a
// click in that time lands on the program. `what` names the step.
void handOverToMainWindow(Program &user, const Query &button, const QString &from, const char *what);

// The user drags the main window by its header to the screen's right and
// sees it there.
void moveMainWindowAside(Program &program);

// The screen shows the toast whose text is `label` where the probe finds
// it: its dark band above the text, not another window of the program over
// it.
bool toastOnScreen(Program &program, const Item &label);

// Waits until a toast of the program's main, settings or inbox window tells
// one of `texts`, and the screen shows that toast (a failure of the journey
// when it does not within the toast's life); the window and the text.
// Stuck when no such toast comes.
QPair<QString, QString> seenToast(Program &program, const QStringList &texts, const QString &what);

// Drags the window `window` by its title until it lies over `other`'s place
// (its centre on `other`'s, moved by `offset`).
void dragOver(Program &program, const QString &window, const QString &other, const QPoint &offset = QPoint());

// Chooses `entry` from the drop-down list of the combo box.
void choose(Program &program, const Query &combo, const QString &entry);

// A colour of the green family (an online dot), not grey.
bool greenish(const QColor &colour);

// The texts a window shows in the other language: in Chinese, the English
// translations of the program's catalogues (every layer's en_US .ts file;
// a translation that equals its source, "UDP" say, is no fault); in
// English, any text with Chinese characters. Texts in `userData` (names
// the user gave) are left out. Empty when the window speaks the language.
QStringList wrongLanguage(Program &program, const QString &window, bool chinese,
                          const QStringList &userData = QStringList());

// A picture of what the window shows, kept beside the journeys' logs
// (<build>/journeys/<name>.png) for a person to look at, once the screen
// shows what the probe saw.
void keepPicture(Program &program, const QString &window, const QString &name);

// What the program's log says it dropped of what stations sent, and the
// lines that say it: each station's summary (what waited when the relay
// stopped or the session ended, what came after it left), what came while a
// session could not take it, what the cloud library had been handed as the
// session ended, what a connection read as it closed, and the bytes a close
// cut off unread (node-mavlink's PARAM_SET: 35 bytes each).
struct DroppedSaid
{
    qint64 count = 0;
    QStringList lines;
};
DroppedSaid droppedSaid(Program &program);

// Every message of the `sent` reached the device (`reached`) or was said
// dropped, within 1 % either way; what the rig itself lost (`rigLost`) may
// be neither.
bool reachedOrSaidDropped(qint64 sent, qint64 reached, qint64 dropped, qint64 rigLost);
// The same as a failure of the test that says the counts and the lines.
void expectReachedOrSaidDropped(qint64 sent, qint64 reached, const DroppedSaid &dropped, qint64 rigLost);

} // namespace journey
