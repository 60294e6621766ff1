// The member cards of the team page follow the team's member list in place,
// against the cloud simulator: while the owner has a member card's menu
// open, another member is removed; the other cards stay the same objects
// (the menu stays open) in the list's order and the removed member's card
// goes. Pictured in both languages (views-team-members-<language>.png).
//
// Signed in automatically as the owner of the team of
// data/team-members-teams.json, whose members are the demo's two other
// accounts.
#include "TeamController.h"
#include "VELKCloud.h"
#include "VELKLinkTeam.h"
#include "VELKLinkUser.h"
#include "ViewCollectorFactory.h"
#include "ViewsTestSupport.h"

#include "qt_printers.h"
#include "qt_wait.h"

#include <QMap>
#include <QPointer>

using namespace viewstest;

namespace {

const QString Crew = QStringLiteral("G-VIEW-MEMBERS-00001");
const QString Alice = QStringLiteral("U-DEMO-ALICE-0000001"); // the owner, signed in
const QString Bob = QStringLiteral("U-DEMO-BOB-000000002");   // removed
const QString Carol = QStringLiteral("U-DEMO-CAROL-0000003"); // her card's menu is opened

QQuickWindow *settings = nullptr;

VELKLinkTeam *crew()
{
    for (VELKLinkTeam *team : VELKCloud::instance()->velkLinkUserInstance()->velkLinkTeams()) {
        if (team->cid() == Crew) {
            return team;
        }
    }
    return nullptr;
}

// The team's members in the order of its list.
QStringList listedCIDs()
{
    QStringList cids;
    for (const QVariant &v : crew() ? crew()->members() : QVariantList()) {
        QObject *member = v.value<QObject *>();
        cids << (member ? member->property("cid").toString() : QString());
    }
    return cids;
}

// The member cards in reading order.
QList<QQuickItem *> memberCards()
{
    return cardsInReadingOrder(settings ? item(settings, QStringLiteral("memberGrid")) : nullptr,
                               QStringLiteral("teamMember"));
}

QStringList shownCIDs()
{
    return cardCIDs(memberCards(), "member");
}

QQuickItem *cardOf(const QString &cid)
{
    const QStringList cids = shownCIDs();
    return cids.contains(cid) ? memberCards().at(cids.indexOf(cid)) : nullptr;
}

TEST(TeamMembers, RemovingAMemberKeepsTheOtherCardsAndTheOpenMenu)
{
    QQuickWindow *main = nullptr;
    ASSERT_EVENTUALLY((main = window(QStringLiteral("mainWindow"))) && main->isVisible(), Wait);
    // The main window's menu, row 0: the settings window on its team page.
    openSettings(main, 0, &settings);
    ASSERT_EVENTUALLY(listedCIDs().size() == 3 && shownCIDs() == listedCIDs(), Wait)
        << shownCIDs().join(QLatin1Char(' ')).toStdString();

    QMap<QString, QPointer<QQuickItem>> cards;
    for (const QString &cid : listedCIDs()) {
        cards.insert(cid, cardOf(cid));
    }
    ASSERT_EVENTUALLY(settings->isExposed() && shown(cards.value(Carol)), Wait);
    picture(settings, QStringLiteral("team-members"));
    QPointer<QObject> menu = find(cards.value(Carol), QStringLiteral("memberMenu"));
    ASSERT_TRUE(menu);
    clickUntil(item(cards.value(Carol), QStringLiteral("memberMenuButton")),
               [&] { return menu->property("opened").toBool(); });
    picture(settings, QStringLiteral("team-members-menu"));

    // The owner removes another member (as the remove dialog does).
    ViewCollectorFactory::instance()->teamController()->removeMember(Crew.toLatin1(), Bob.toLatin1());
    ASSERT_EVENTUALLY(!listedCIDs().contains(Bob) && shownCIDs() == listedCIDs(), Wait)
        << "shown " << shownCIDs().join(QLatin1Char(' ')).toStdString() << ", listed "
        << listedCIDs().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(shownCIDs(), (QStringList{Alice, Carol}));
    EXPECT_EQ(cardOf(Alice), cards.value(Alice).data());
    EXPECT_EQ(cardOf(Carol), cards.value(Carol).data());
    EXPECT_FALSE(cardOf(Bob));
    ASSERT_FALSE(menu.isNull());
    EXPECT_TRUE(menu->property("opened").toBool());
    picture(settings, QStringLiteral("team-members-removed"));
    settings->hide();
}

} // namespace
