// The cards of the personal devices page follow every change of the device
// list in place, against the cloud simulator: while the user has a card's
// menu open, other devices go offline and online, one is renamed, one is
// bound and one unbound, and the menu's own device comes online and goes
// offline again. Each card of a device still listed stays the same object
// (the menu stays open), moves to where the list puts it and shows the
// change; a bound device adds exactly one card, an unbound one takes
// exactly its own. The video view's device tiles keep theirs too, with the
// chosen tile's choice, and so do a team's device cards on the team page.
// Pictured in both languages (views-device-cards-<language>.png).
//
// The tests run in order in one process, signed in automatically as the
// account that owns the devices of data/device-cards-terminals.json and two
// of the demo data.
#include "DeviceController.h"
#include "TeamController.h"
#include "VELKCloud.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkTeam.h"
#include "VELKLinkTeamsManager.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkTerminalsManager.h"
#include "VELKLinkUser.h"
#include "ViewCollectorFactory.h"
#include "ViewsTestSupport.h"

#include "qt_printers.h"
#include "qt_wait.h"

#include <QMap>
#include <QSignalSpy>

#include <algorithm>
#include <memory>

using namespace viewstest;

namespace {

const QString Mast = QStringLiteral("T-VIEW-CARDS-0000001"); // online
const QString Boat = QStringLiteral("T-VIEW-CARDS-0000002"); // offline; its menu is opened
const QString Kite = QStringLiteral("T-VIEW-CARDS-0000003"); // nobody's until bound
const QString Drone = QStringLiteral("T-DEMO-ALICE-0000001"); // online
const QString Spare = QStringLiteral("T-DEMO-ALICE-0000002"); // offline

const QColor Online(0x1C, 0xDC, 0x3C);
const QColor Offline(0x99, 0x99, 0x99);

QQuickWindow *settings = nullptr;
QQuickItem *page = nullptr;

VELKLinkUser *user()
{
    return VELKCloud::instance()->velkLinkUserInstance();
}

void simulate(const QString &command, const QJsonObject &arguments)
{
    const QJsonObject answer = sim->command(command, arguments);
    EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool())
        << command.toStdString() << ": " << answer.value(QStringLiteral("error")).toString().toStdString();
}

void setOnline(const QString &cid, bool online)
{
    simulate(QStringLiteral("terminal_online"), {{QStringLiteral("cid"), cid}, {QStringLiteral("online"), online}});
}

// The cards in the order the page shows them, top to bottom.
QList<QQuickItem *> shownCards()
{
    QList<QQuickItem *> cards;
    QQuickItem *list = item(page, QStringLiteral("deviceList"));
    for (QQuickItem *child : list->childItems()) {
        if (child->objectName().startsWith(QLatin1String("deviceCard"))) {
            cards.append(child);
        }
    }
    std::sort(cards.begin(), cards.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    return cards;
}

QStringList shownCIDs()
{
    QStringList cids;
    for (QQuickItem *card : shownCards()) {
        cids << card->property("deviceCID").toString();
    }
    return cids;
}

// The user model's list, which the page shows in its order.
QStringList listedCIDs()
{
    QStringList cids;
    for (VELKLinkTerminal *terminal : user()->velkLinkDevices()) {
        cids << terminal->cid();
    }
    return cids;
}

QQuickItem *cardOf(const QString &cid)
{
    for (QQuickItem *card : shownCards()) {
        if (card->property("deviceCID").toString() == cid) {
            return card;
        }
    }
    return nullptr;
}

QColor dot(const QString &cid)
{
    QQuickItem *card = cardOf(cid);
    return card ? item(card, QStringLiteral("onlineDot"))->property("color").value<QColor>() : QColor();
}

QString name(const QString &cid)
{
    QQuickItem *card = cardOf(cid);
    return card ? find(card, QStringLiteral("deviceName"))->property("text").toString() : QString();
}

QObject *menuOf(const QString &cid)
{
    return find(cardOf(cid), QStringLiteral("deviceMenu"));
}

void shoot(const QString &picture)
{
    viewstest::picture(settings, picture);
    QSignalSpy swapped(settings, &QQuickWindow::frameSwapped);
    settings->contentItem()->update();
    ASSERT_TRUE(swapped.wait(Wait));
}

DeviceController *devices()
{
    return ViewCollectorFactory::instance()->deviceController();
}

TEST(Cards, ThePageShowsOneCardPerDevice)
{
    QQuickWindow *main = nullptr;
    ASSERT_EVENTUALLY((main = window(QStringLiteral("mainWindow"))) && main->isVisible(), Wait);
    // The main window's menu, row 1: the settings window on its devices tab.
    openSettings(main, 1, &settings);
    ASSERT_EVENTUALLY((page = item(settings, QStringLiteral("personalDeviceView"))) && shown(page), Wait);

    ASSERT_EVENTUALLY(listedCIDs().size() == 4 && shownCIDs() == listedCIDs() && name(Boat) == QStringLiteral("Boat") &&
                          dot(Mast) == Online && dot(Drone) == Online,
                      Wait)
        << shownCIDs().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(dot(Boat), Offline);
    EXPECT_EQ(dot(Spare), Offline);
}

struct Step
{
    const char *what;
    std::function<void()> act;
    std::function<bool()> shows; // the change is on the page
};

TEST(Cards, ChangesOfTheListKeepEveryCardAndTheOpenMenu)
{
    ASSERT_TRUE(page);
    QQuickItem *boat = cardOf(Boat);
    ASSERT_TRUE(boat);
    click(item(boat, QStringLiteral("menuButton")));
    QPointer<QObject> menu = menuOf(Boat);
    ASSERT_EVENTUALLY(menu->property("opened").toBool(), Wait);
    shoot(QStringLiteral("device-cards-menu"));

    // Every card as it is now, by its device.
    QMap<QString, QPointer<QQuickItem>> cards;
    for (const QString &cid : listedCIDs()) {
        cards.insert(cid, cardOf(cid));
    }

    const Step steps[] = {
        {"another device goes offline", [] { setOnline(Mast, false); }, [] { return dot(Mast) == Offline; }},
        {"another device comes online", [] { setOnline(Spare, true); }, [] { return dot(Spare) == Online; }},
        {"another device is renamed",
         [] {
             // The cloud takes the name; the next listing reports it.
             devices()->rename(Drone.toLatin1(), QStringLiteral("Drone two"));
             user()->velkLinkDevicesManagerInstance()->queryTrmlInfo();
         },
         [] { return name(Drone) == QStringLiteral("Drone two"); }},
        {"the menu's device comes online", [] { setOnline(Boat, true); }, [] { return dot(Boat) == Online; }},
        {"a device is bound",
         [] { devices()->bind(Kite.toLatin1(), VELKLinkDataStruct::BindingTypeUser); },
         [] { return cardOf(Kite) != nullptr && name(Kite) == QStringLiteral("Kite"); }},
        {"a device is unbound", [] { devices()->unbind(Spare.toLatin1()); }, [] { return !listedCIDs().contains(Spare); }},
        {"the menu's device goes offline", [] { setOnline(Boat, false); }, [] { return dot(Boat) == Offline; }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        ASSERT_EVENTUALLY(step.shows() && shownCIDs() == listedCIDs(), Wait)
            << "shown " << shownCIDs().join(QLatin1Char(' ')).toStdString() << ", listed "
            << listedCIDs().join(QLatin1Char(' ')).toStdString();

        // The menu is still open on the same card.
        ASSERT_FALSE(menu.isNull());
        EXPECT_TRUE(menu->property("opened").toBool());
        EXPECT_EQ(menuOf(Boat), menu.data());
        // Each device still listed has the card it had; a bound one has a
        // new card, an unbound one lost its own; no other card came.
        const QStringList listed = listedCIDs();
        EXPECT_EQ(shownCards().size(), listed.size());
        for (const QString &cid : listed) {
            if (!cards.contains(cid)) {
                cards.insert(cid, cardOf(cid));
            }
            EXPECT_EQ(cardOf(cid), cards.value(cid).data()) << cid.toStdString();
        }
        for (auto it = cards.begin(); it != cards.end();) {
            if (!listed.contains(it.key())) {
                EXPECT_FALSE(cardOf(it.key())) << it.key().toStdString();
                it = cards.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Where the list put them: online devices first, the menu's device last.
    EXPECT_EQ(shownCIDs().last(), Boat);
    EXPECT_EQ(shownCIDs().size(), 4);
    EXPECT_EQ(name(Drone), QStringLiteral("Drone two"));
    shoot(QStringLiteral("device-cards-menu-after"));
    EXPECT_TRUE(menu->property("opened").toBool());
    settings->hide();
}

// ---- the video view's device tiles ---------------------------------------------------------

QQuickWindow *videoView()
{
    return window(QStringLiteral("videoView"));
}

QObject *selectPanel()
{
    return find(videoView(), QStringLiteral("videoDeviceSelectPanel"));
}

// The tile of the device `cid` in the selection, or null.
QQuickItem *tileOf(const QString &cid)
{
    QQuickItem *grid = item(selectPanel(), QStringLiteral("deviceGrid"));
    for (QQuickItem *tile : grid ? grid->childItems() : QList<QQuickItem *>()) {
        auto *device = tile->property("device").value<QObject *>();
        if (tile->objectName().startsWith(QLatin1String("deviceTile")) && device &&
            device->property("cid").toString() == cid) {
            return tile;
        }
    }
    return nullptr;
}

// The devices of the selection in the order its tiles show them (two to a
// row).
QStringList tileCIDs()
{
    QList<QQuickItem *> tiles;
    QQuickItem *grid = item(selectPanel(), QStringLiteral("deviceGrid"));
    for (QQuickItem *tile : grid ? grid->childItems() : QList<QQuickItem *>()) {
        if (tile->objectName().startsWith(QLatin1String("deviceTile"))) {
            tiles << tile;
        }
    }
    std::sort(tiles.begin(), tiles.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->y() < b->y() || (a->y() == b->y() && a->x() < b->x());
    });
    QStringList cids;
    for (QQuickItem *tile : tiles) {
        cids << tile->property("deviceCID").toString();
    }
    return cids;
}

QStringList observableCIDs()
{
    QStringList cids;
    for (const QVariant &v : devices()->observableDevices()) {
        cids << v.value<QObject *>()->property("cid").toString();
    }
    return cids;
}

QString chosenCID()
{
    auto *device = selectPanel()->property("currentDevice").value<QObject *>();
    return device ? device->property("cid").toString() : QString();
}

TEST(Cards, TheVideoViewsTilesKeepTheChoiceWhileOtherDevicesChange)
{
    QQuickWindow *main = window(QStringLiteral("mainWindow"));
    ASSERT_TRUE(main);
    click(item(main, QStringLiteral("videoViewButton")));
    ASSERT_EVENTUALLY(videoView() && videoView()->isExposed(), Wait);
    QObject *selection = find(videoView(), QStringLiteral("videoDeviceSelectView"));
    ASSERT_EVENTUALLY(selection->property("opened").toBool() && tileOf(Drone) && tileCIDs() == observableCIDs(),
                      Wait);
    ASSERT_EQ(observableCIDs().size(), 4);
    click(tileOf(Drone));
    ASSERT_EVENTUALLY(chosenCID() == Drone, Wait);
    QPointer<QQuickItem> chosen = tileOf(Drone);
    EXPECT_TRUE(chosen->property("chosen").toBool());
    QMap<QString, QPointer<QQuickItem>> tiles;
    for (const QString &cid : observableCIDs()) {
        tiles.insert(cid, tileOf(cid));
    }

    // Another device comes online: it moves to the front, every tile stays
    // and the choice follows its tile to its new place.
    setOnline(Mast, true);
    ASSERT_EVENTUALLY(observableCIDs().first() == Mast && tileCIDs() == observableCIDs(), Wait)
        << tileCIDs().join(QLatin1Char(' ')).toStdString();
    for (auto it = tiles.cbegin(); it != tiles.cend(); ++it) {
        EXPECT_EQ(tileOf(it.key()), it.value().data()) << it.key().toStdString();
    }
    EXPECT_EQ(chosenCID(), Drone);
    EXPECT_EQ(selectPanel()->property("currentIndex").toInt(), observableCIDs().indexOf(Drone));
    ASSERT_FALSE(chosen.isNull());
    EXPECT_TRUE(chosen->property("chosen").toBool());
    viewstest::picture(videoView(), QStringLiteral("device-cards-video-tiles"));

    // The chosen device goes offline: the choice is cleared on the same tile.
    setOnline(Drone, false);
    ASSERT_EVENTUALLY(chosenCID().isEmpty() && tileCIDs() == observableCIDs() && observableCIDs().last() == Drone,
                      Wait);
    ASSERT_FALSE(chosen.isNull());
    EXPECT_EQ(tileOf(Drone), chosen.data());
    EXPECT_FALSE(chosen->property("chosen").toBool());
    EXPECT_EQ(selectPanel()->property("currentIndex").toInt(), -1);
    click(item(videoView(), QStringLiteral("cancelButton")));
    ASSERT_EVENTUALLY(!selection->property("opened").toBool(), Wait);
    videoView()->hide();
}

// ---- a team's device cards -------------------------------------------------------------------

const QString Free = QStringLiteral("T-DEMO-FREE-00000001"); // online, nobody's
const QString Hexa = QStringLiteral("T-VIEWS-FREE-0000002"); // offline, nobody's; its menu is opened

VELKLinkTeam *team()
{
    const QList<VELKLinkTeam *> teams = user()->velkLinkTeams();
    return teams.isEmpty() ? nullptr : teams.first();
}

QStringList teamCIDs()
{
    QStringList cids;
    for (VELKLinkTerminal *terminal : team() ? team()->teamDevices() : QList<VELKLinkTerminal *>()) {
        cids << terminal->cid();
    }
    return cids;
}

// The team page's device cards in reading order.
QList<QQuickItem *> teamCards()
{
    return cardsInReadingOrder(item(item(settings, QStringLiteral("teamDevicePanel")), QStringLiteral("deviceGrid")),
                               QStringLiteral("teamDevice"));
}

QStringList teamCardCIDs()
{
    return cardCIDs(teamCards(), "device");
}

QQuickItem *teamCardOf(const QString &cid)
{
    const QStringList cids = teamCardCIDs();
    return cids.contains(cid) ? teamCards().at(cids.indexOf(cid)) : nullptr;
}

QColor teamDot(const QString &cid)
{
    QQuickItem *card = teamCardOf(cid);
    return card ? item(card, QStringLiteral("onlineDot"))->property("color").value<QColor>() : QColor();
}

TEST(Cards, ATeamsDeviceCardsStayWhileItsDevicesChange)
{
    ASSERT_TRUE(settings);
    ViewCollectorFactory::instance()->teamController()->createTeam(QStringLiteral("Cards"));
    ASSERT_EVENTUALLY(team() && !team()->cid().isEmpty(), Wait);
    const QByteArray teamCID = team()->cid().toLatin1();
    for (const QString &cid : {Free, Hexa}) {
        devices()->bind(cid.toLatin1(), VELKLinkDataStruct::BindingTypeTeam, teamCID);
    }
    ASSERT_EVENTUALLY(teamCIDs().size() == 2, Wait);

    // The settings window on its team page (menu row 0).
    openSettings(window(QStringLiteral("mainWindow")), 0, &settings);
    ASSERT_EVENTUALLY(teamCardCIDs() == teamCIDs() && teamDot(Free) == Online && teamDot(Hexa) == Offline, Wait)
        << "cards " << teamCardCIDs().join(QLatin1Char(' ')).toStdString() << "; team "
        << teamCIDs().join(QLatin1Char(' ')).toStdString() << "; dots " << teamDot(Free).name().toStdString()
        << ' ' << teamDot(Hexa).name().toStdString() << "; online in the model "
        << (team() && team()->getTerminalByCID(Free.toLatin1()) ? team()->getTerminalByCID(Free.toLatin1())->onlineStatus() : -1)
        << ' '
        << (team() && team()->getTerminalByCID(Hexa.toLatin1()) ? team()->getTerminalByCID(Hexa.toLatin1())->onlineStatus() : -1);
    QPointer<QQuickItem> hexa = teamCardOf(Hexa);
    QPointer<QQuickItem> free = teamCardOf(Free);
    click(item(hexa, QStringLiteral("deviceMenuButton")));
    QPointer<QObject> menu = find(hexa, QStringLiteral("deviceMenu"));
    ASSERT_EVENTUALLY(menu->property("opened").toBool(), Wait);

    // The answer to the team's query lists its devices again, which gives
    // each its remark again.
    auto listed = std::make_shared<QSignalSpy>(team()->getTerminalByCID(Hexa.toLatin1()),
                                               &VELKLinkTerminal::remarkChanged);
    const Step steps[] = {
        {"the other device goes offline", [] { setOnline(Free, false); }, [] { return teamDot(Free) == Offline; }},
        {"the menu's device comes online", [] { setOnline(Hexa, true); }, [] { return teamDot(Hexa) == Online; }},
        {"the team is asked for again",
         [teamCID, listed] {
             listed->clear();
             user()->velkLinkTeamsManagerInstance()->queryTeamByTeamCID(teamCID);
         },
         [listed] { return !listed->isEmpty(); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        ASSERT_EVENTUALLY(step.shows() && teamCardCIDs() == teamCIDs(), Wait)
            << "shown " << teamCardCIDs().join(QLatin1Char(' ')).toStdString() << ", listed "
            << teamCIDs().join(QLatin1Char(' ')).toStdString();
        ASSERT_FALSE(menu.isNull());
        EXPECT_TRUE(menu->property("opened").toBool());
        EXPECT_EQ(teamCardOf(Hexa), hexa.data());
        EXPECT_EQ(teamCardOf(Free), free.data());
        EXPECT_EQ(teamCards().size(), 2);
    }
    // The device that came online leads.
    EXPECT_EQ(teamCardCIDs().first(), Hexa);
    shoot(QStringLiteral("device-cards-team"));
    EXPECT_TRUE(menu->property("opened").toBool());
    settings->hide();
}

} // namespace
