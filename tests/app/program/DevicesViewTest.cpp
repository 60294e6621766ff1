// The personal devices page of the settings window as the user meets it,
// against the cloud simulator: a binding that waits for the device's key
// while the dialog counts down, one the device refuses and one the cloud
// answers only after its time ran out, an empty CID, renaming, unbinding
// an offline device, a device without a model and with a remark that looks
// like markup, and the add panel that stays at the top once many cards
// have scrolled. Each state is pictured in both languages
// (ViewsTestMain.cpp writes the sheets views-devices-<language>.png).
//
// The tests run in order in one process, signed in once as an account that
// starts without devices.
#include "VELKLinkCommonInterface.h"
#include "ViewsTestSupport.h"

#include "qt_printers.h"
#include "qt_wait.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

using namespace viewstest;

namespace {

QQuickWindow *settings = nullptr;
QQuickItem *page = nullptr;

QString translated(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

int received(int messageId)
{
    int count = 0;
    for (const QJsonValue &frame : sim->receivedFrames()) {
        count += frame.toObject().value(QStringLiteral("id")).toInt() == messageId;
    }
    return count;
}

QJsonObject simulate(const QString &command, const QJsonObject &arguments = {})
{
    const QJsonObject answer = sim->command(command, arguments);
    EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool())
        << command.toStdString() << ": " << answer.value(QStringLiteral("error")).toString().toStdString();
    return answer;
}

// A terminal free to bind.
void addTerminal(const QString &cid, const QString &remark, const QString &model, bool online = true)
{
    simulate(QStringLiteral("terminal_add"),
             {{QStringLiteral("terminal"), QJsonObject{{QStringLiteral("cid"), cid},
                                                       {QStringLiteral("remark"), remark},
                                                       {QStringLiteral("brand"), QStringLiteral("Kestrow")},
                                                       {QStringLiteral("model"), model},
                                                       {QStringLiteral("online"), online}}}});
}

void holdBindings(bool hold)
{
    simulate(QStringLiteral("bind_mode"),
             {{QStringLiteral("mode"), hold ? QStringLiteral("hold") : QStringLiteral("answer")}});
}

// Is a binding of `cid` waiting for its device's key at the simulator?
bool waiting(const QString &cid)
{
    const QJsonArray pending = sim->command(QStringLiteral("bind_mode")).value(QStringLiteral("pending")).toArray();
    return pending.contains(cid);
}

QObject *toast()
{
    return find(page, QStringLiteral("toast"));
}

QString toastText()
{
    QObject *t = toast();
    return t && t->property("visible").toBool() ? t->property("text").toString() : QString();
}

void closeToast()
{
    QMetaObject::invokeMethod(toast(), "close");
    ASSERT_EVENTUALLY(toastText().isEmpty(), Wait);
}

QQuickItem *bindButton()
{
    return item(page, QStringLiteral("bindButton"));
}

QObject *cooldown()
{
    return find(page, QStringLiteral("bindCooldownDialog"));
}

QQuickItem *card(int index)
{
    return item(page, QStringLiteral("deviceCard%1").arg(index));
}

int cards()
{
    QQuickItem *list = item(page, QStringLiteral("deviceList"));
    int n = 0;
    for (QQuickItem *child : list->childItems()) {
        n += child->objectName().startsWith(QLatin1String("deviceCard"));
    }
    return n;
}

// The card that shows the device `cid`, or null.
QQuickItem *cardOf(const QString &cid)
{
    QQuickItem *list = item(page, QStringLiteral("deviceList"));
    for (QQuickItem *child : list->childItems()) {
        if (child->objectName().startsWith(QLatin1String("deviceCard")) &&
            child->property("deviceCID").toString() == cid) {
            return child;
        }
    }
    return nullptr;
}

QString text(QQuickItem *root, const QString &name)
{
    QObject *o = find(root, name);
    return o ? o->property("text").toString() : QStringLiteral("<no %1>").arg(name);
}

void typeCID(const QString &cid)
{
    find(page, QStringLiteral("cidField"))->setProperty("text", cid);
}

// Presses the bind button with `cid` typed and waits until the page has
// sent the request.
void startBinding(const QString &cid)
{
    typeCID(cid);
    const int before = received(0x00A2);
    ASSERT_TRUE(bindButton()->isEnabled());
    click(bindButton());
    ASSERT_EVENTUALLY(received(0x00A2) == before + 1, Wait);
}

// Binds a device the simulator answers at once; its card appears.
void bindAtOnce(const QString &cid)
{
    holdBindings(false);
    startBinding(cid);
    ASSERT_EVENTUALLY(cardOf(cid) && bindButton()->isEnabled(), Wait) << cid.toStdString();
    ASSERT_EVENTUALLY(!cooldown()->property("opened").toBool(), Wait);
}

// Opens the menu of the card of `cid` and picks a row (0 rename, 1 unbind).
// Cards are looked up by their device each time: a change of the user
// model's list moves them.
void openCardMenu(const QString &cid)
{
    QQuickItem *device = cardOf(cid);
    ASSERT_TRUE(device);
    click(item(device, QStringLiteral("menuButton")));
    QObject *menu = find(device, QStringLiteral("deviceMenu"));
    ASSERT_EVENTUALLY(menu->property("opened").toBool(), Wait);
}

void pickCardMenuRow(const QString &cid, int row)
{
    QQuickItem *device = cardOf(cid);
    ASSERT_TRUE(device);
    QObject *menu = find(device, QStringLiteral("deviceMenu"));
    QQuickItem *entry = item(menu->property("contentItem").value<QQuickItem *>(), QStringLiteral("listsEntry%1").arg(row));
    ASSERT_TRUE(entry);
    // The rows are laid out at the next frame (a change of language made
    // them again).
    ASSERT_EVENTUALLY(entry->y() == 4 + row * entry->height(), Wait);
    click(entry);
    ASSERT_EVENTUALLY(!menu->property("opened").toBool(), Wait);
}

// A picture in both languages (see picture()); back in Chinese, the texts
// made again are laid out at the next frame, which is waited for before the
// test clicks anything.
void shoot(const QString &name, const QStringList &skip = {}, const std::function<void()> &redo = {})
{
    picture(settings, name, skip, redo);
    QSignalSpy swapped(settings, &QQuickWindow::frameSwapped);
    settings->contentItem()->update();
    ASSERT_TRUE(swapped.wait(Wait));
}

QObject *popupNamed(const QString &name)
{
    return find(page, name);
}

// Opens the unbinding question from the card of `cid` (*dialog: it, open)
// and reads its question.
void openUnbinding(const QString &cid, QObject **dialog, QString *question)
{
    openCardMenu(cid);
    pickCardMenuRow(cid, 1);
    ASSERT_EVENTUALLY((*dialog = popupNamed(QStringLiteral("deviceUnbindingDialog"))) &&
                          (*dialog)->property("opened").toBool(),
                      Wait);
    *question = text(qobject_cast<QQuickItem *>((*dialog)->property("contentItem").value<QObject *>()),
                     QStringLiteral("unbindingText"));
}

QQuickItem *flickable()
{
    return item(page, QStringLiteral("deviceFlickable"));
}

QQuickItem *addPanel()
{
    return item(settings, QStringLiteral("addPanel"));
}

// ---- the tests, in order ----------------------------------------------------------------------

TEST(Devices, EmptyPageAfterSigningIn)
{
    QQuickWindow *login = window(QStringLiteral("loginView"));
    ASSERT_TRUE(login);
    ASSERT_EVENTUALLY(app->serverConnected(), Wait);
    find(login, QStringLiteral("accountField"))->setProperty("text", QString::fromLatin1(Account));
    find(login, QStringLiteral("passwordField"))->setProperty("text", QString::fromLatin1(Password));
    clickToSignIn(login);
    QQuickWindow *main = nullptr;
    ASSERT_EVENTUALLY((main = window(QStringLiteral("mainWindow"))) && main->isVisible(), Wait);

    // The main window's menu, row 1: the settings window on its devices tab.
    openSettings(main, 1, &settings);
    EXPECT_EQ(settings->property("currentTabIndex").toInt(), 1);
    ASSERT_EVENTUALLY((page = item(settings, QStringLiteral("personalDeviceView"))) && shown(page), Wait);

    EXPECT_EQ(cards(), 0);
    EXPECT_EQ(text(page, QStringLiteral("bindButton")), translated("PersonalDeviceView", "绑定设备"));
    EXPECT_EQ(find(page, QStringLiteral("cidField"))->property("placeholderText").toString(),
              translated("PersonalDeviceView", "请输入设备ID"));
    EXPECT_FALSE(addPanel()->property("fixed").toBool());
    // The panel: 38 from each side, at the top of the content, 44 high.
    const QPointF panel = addPanel()->mapToItem(page, QPointF(0, 0));
    EXPECT_EQ(panel, QPointF(38, 30));
    EXPECT_EQ(addPanel()->width(), page->width() - 76);
    EXPECT_EQ(addPanel()->height(), 44);
    shoot(QStringLiteral("devices-none"));
}

TEST(Devices, EmptyCIDShowsAToastAndSendsNothing)
{
    ASSERT_TRUE(page);
    const int before = received(0x00A2);
    shoot(QStringLiteral("devices-empty-cid"), {}, [] {
        closeToast();
        typeCID(QStringLiteral("   "));
        click(bindButton());
        ASSERT_EVENTUALLY(!toastText().isEmpty(), Wait);
        EXPECT_EQ(toastText(), translated("PersonalDeviceView", "设备CID不能为空"));
    });
    EXPECT_EQ(received(0x00A2), before);
    EXPECT_TRUE(bindButton()->isEnabled());
    EXPECT_FALSE(cooldown()->property("opened").toBool());
    closeToast();
}

TEST(Devices, BindingWaitsForTheDeviceKeyAndTheCardAppears)
{
    ASSERT_TRUE(page);
    const QString cid = QStringLiteral("T-VIEW-DEVICE-000001");
    addTerminal(cid, QStringLiteral("Survey drone"), QStringLiteral("KX-4"), false);
    holdBindings(true);
    startBinding(QStringLiteral("  ") + cid + QStringLiteral(" ")); // the CID is trimmed
    ASSERT_EVENTUALLY(waiting(cid), Wait);

    // The count-down: 30 seconds, the CID, the button disabled meanwhile.
    QObject *dialog = cooldown();
    ASSERT_EVENTUALLY(dialog->property("opened").toBool(), Wait);
    EXPECT_FALSE(bindButton()->isEnabled());
    EXPECT_EQ(dialog->property("subtext").toString(),
              translated("PersonalDeviceView", "设备CID: %1").arg(cid));
    EXPECT_EQ(dialog->property("title").toString(), translated("PersonalDeviceView", "提示"));
    const int left = dialog->property("timing").toInt();
    EXPECT_TRUE(left > 20 && left <= 30) << left;
    EXPECT_TRUE(dialog->property("text").toString().contains(QStringLiteral("%1s</span>").arg(left)))
        << dialog->property("text").toString().toStdString();
    shoot(QStringLiteral("devices-binding"));
    EXPECT_EQ(cards(), 0);

    // The user presses the device's key: the cloud binds it, the card comes.
    EXPECT_EQ(simulate(QStringLiteral("bind_confirm"), {{QStringLiteral("cid"), cid}})
                  .value(QStringLiteral("result"))
                  .toInt(),
              129);
    ASSERT_EVENTUALLY(!dialog->property("opened").toBool() && bindButton()->isEnabled(), Wait);
    ASSERT_EVENTUALLY(cardOf(cid) && text(cardOf(cid), QStringLiteral("deviceName")) ==
                                         QStringLiteral("Survey drone"),
                      Wait);
    EXPECT_TRUE(toastText().isEmpty());
    QQuickItem *device = cardOf(cid);
    EXPECT_EQ(text(device, QStringLiteral("deviceModel")), QStringLiteral("KX-4"));
    EXPECT_EQ(text(device, QStringLiteral("deviceCID")), cid);
    EXPECT_EQ(device->size(), QSizeF(420, 154));
    EXPECT_EQ(find(device, QStringLiteral("deviceImage"))->property("source").toUrl(),
              QUrl(QStringLiteral("qrc:/images/device/kx-4.svg")));
    // Offline, as the cloud says, until it tells that the device came online.
    EXPECT_EQ(item(device, QStringLiteral("onlineDot"))->property("color").value<QColor>(), QColor(0x99, 0x99, 0x99));
    simulate(QStringLiteral("terminal_online"), {{QStringLiteral("cid"), cid}, {QStringLiteral("online"), true}});
    ASSERT_EVENTUALLY((device = cardOf(cid)) &&
                          item(device, QStringLiteral("onlineDot"))->property("color").value<QColor>() ==
                              QColor(0x1C, 0xDC, 0x3C),
                      Wait);
    // The list: 64 below the content's top, centred.
    const QPointF at = device->mapToItem(page, QPointF(0, 0));
    EXPECT_EQ(at, QPointF((page->width() - 420) / 2, 30 + 64));

    // A short list never scrolls.
    flickable()->setProperty("contentY", 80);
    EXPECT_EQ(flickable()->property("contentY").toReal(), -30);
    EXPECT_FALSE(addPanel()->property("fixed").toBool());
    shoot(QStringLiteral("devices-one"), {QStringLiteral("deviceName")});
}

TEST(Devices, RefusedBindingShowsTheMessageAndEnablesTheButton)
{
    ASSERT_TRUE(page);
    const QString cid = QStringLiteral("T-VIEW-DEVICE-000002");
    addTerminal(cid, QStringLiteral("Spare"), QStringLiteral("KX-2"));
    holdBindings(true);
    shoot(QStringLiteral("devices-bind-refused"), {QStringLiteral("deviceName")}, [&] {
        closeToast();
        startBinding(cid);
        ASSERT_EVENTUALLY(waiting(cid) && cooldown()->property("opened").toBool(), Wait);
        EXPECT_FALSE(bindButton()->isEnabled());
        simulate(QStringLiteral("bind_confirm"), {{QStringLiteral("cid"), cid}, {QStringLiteral("result"), 4}});
        ASSERT_EVENTUALLY(!toastText().isEmpty(), Wait);
        EXPECT_EQ(toastText(), VELKLinkCommonInterface::bindingDeviceResultDescription(4));
        ASSERT_EVENTUALLY(bindButton()->isEnabled() && !cooldown()->property("opened").toBool(), Wait);
    });
    EXPECT_EQ(cards(), 1);
    EXPECT_FALSE(cardOf(cid));
    closeToast();
}

TEST(Devices, BindingAnsweredAfterItsTimeLimitTellsTheTimeOutThenTheAnswer)
{
    ASSERT_TRUE(page);
    const QString cid = QStringLiteral("T-VIEW-DEVICE-000003");
    addTerminal(cid, QStringLiteral("Silent"), QStringLiteral("KX-4"));
    holdBindings(true);
    // The cloud's 30 seconds, shortened for the test.
    page->setProperty("bindTimeout", 1500);
    startBinding(cid);
    ASSERT_EVENTUALLY(cooldown()->property("opened").toBool(), Wait);
    ASSERT_EVENTUALLY(!toastText().isEmpty(), Wait);
    EXPECT_EQ(toastText(), QCoreApplication::translate("QObject", "操作超时"));
    EXPECT_TRUE(bindButton()->isEnabled());
    EXPECT_FALSE(cooldown()->property("opened").toBool());
    EXPECT_FALSE(cardOf(cid));
    page->setProperty("bindTimeout", 30000);
    closeToast();

    // The device refuses in the end: the page has moved on, and tells the
    // refusal all the same (the user last heard that the time ran out).
    // The toast is waited for here, so that it is not what a later test
    // finds on the page.
    QObject *answers = page->property("bindAnswers").value<QObject *>();
    ASSERT_TRUE(answers);
    EXPECT_TRUE(answers->property("awaiting").toBool());
    simulate(QStringLiteral("bind_confirm"), {{QStringLiteral("cid"), cid}, {QStringLiteral("result"), 1}});
    ASSERT_EVENTUALLY(!toastText().isEmpty(), Wait);
    EXPECT_EQ(toastText(), VELKLinkCommonInterface::bindingDeviceResultDescription(1));
    ASSERT_EVENTUALLY(!answers->property("awaiting").toBool(), Wait);
    EXPECT_TRUE(bindButton()->isEnabled());
    EXPECT_FALSE(cooldown()->property("opened").toBool());
    EXPECT_FALSE(cardOf(cid));
    closeToast();
    holdBindings(false);
}

TEST(Devices, RenameShowsTheNewNameAtOnce)
{
    ASSERT_TRUE(page);
    const QString cid = QStringLiteral("T-VIEW-DEVICE-000001");
    ASSERT_TRUE(cardOf(cid));
    openCardMenu(cid);
    shoot(QStringLiteral("devices-card-menu"), {QStringLiteral("deviceName")});
    pickCardMenuRow(cid, 0);

    QObject *dialog = nullptr;
    ASSERT_EVENTUALLY((dialog = popupNamed(QStringLiteral("editDeviceNameDialog"))) &&
                          find(dialog, QStringLiteral("textFieldDialog"))->property("opened").toBool(),
                      Wait);
    QObject *frame = find(dialog, QStringLiteral("textFieldDialog"));
    QObject *field = find(dialog, QStringLiteral("textField"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Survey drone"));
    EXPECT_EQ(field->property("selectedText").toString(), QStringLiteral("Survey drone"));
    EXPECT_EQ(frame->property("title").toString(), translated("EditDeviceNameDialog", "重命名"));
    shoot(QStringLiteral("devices-rename"), {QStringLiteral("textField")});

    // A name the controller refuses: its message, the dialog stays.
    shoot(QStringLiteral("devices-rename-refused"), {QStringLiteral("textField")}, [&] {
        closeToast();
        field->setProperty("text", QStringLiteral("A name far longer than the cloud takes"));
        click(item(dialog, QStringLiteral("acceptButton")));
        ASSERT_EVENTUALLY(!toastText().isEmpty(), Wait);
    });
    EXPECT_TRUE(frame->property("opened").toBool());
    EXPECT_TRUE(frame->property("buttonEnabled").toBool());
    closeToast();

    // The keyboard is back in the field: the new name is typed there and
    // saved with Enter.
    auto *input = qobject_cast<QQuickItem *>(field);
    ASSERT_EVENTUALLY(hasKeyboard(input), Wait);
    const int before = received(0x00A5);
    QPointer<QObject> gone(dialog);
    ASSERT_NO_FATAL_FAILURE(typeKeys(input, QStringLiteral("Field unit 7")));
    ASSERT_NO_FATAL_FAILURE(
        pressUntil(input->window(), Qt::Key_Return, [&] { return received(0x00A5) > before; }));
    ASSERT_EVENTUALLY(cardOf(cid) && text(cardOf(cid), QStringLiteral("deviceName")) == QStringLiteral("Field unit 7"),
                      Wait);
    EXPECT_EQ(received(0x00A5), before + 1);
    // The dialog closed and went.
    ASSERT_EVENTUALLY(gone.isNull(), Wait);
    EXPECT_TRUE(toastText().isEmpty());
    const QJsonArray terminals = simulate(QStringLiteral("terminals"), {{QStringLiteral("account"), QString::fromLatin1(Account)}})
                                     .value(QStringLiteral("terminals"))
                                     .toArray();
    ASSERT_EQ(terminals.size(), 1);
    EXPECT_EQ(terminals.at(0).toObject().value(QStringLiteral("remark")).toString(), QStringLiteral("Field unit 7"));
}

TEST(Devices, OfflineDeviceWithoutAModelIsUnbound)
{
    ASSERT_TRUE(page);
    const QString cid = QStringLiteral("T-VIEW-DEVICE-OFFLN1");
    // A remark that looks like markup shows as typed.
    const QString remark = QStringLiteral("<b>x</b>");
    addTerminal(cid, remark, QString(), false);
    bindAtOnce(cid);
    QQuickItem *device = cardOf(cid);
    ASSERT_EVENTUALLY((device = cardOf(cid)) && text(device, QStringLiteral("deviceName")) == remark, Wait);
    QQuickItem *nameLabel =
        find(device, QStringLiteral("deviceName"))->property("labelItem").value<QQuickItem *>();
    EXPECT_EQ(nameLabel->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(find(device, QStringLiteral("deviceImage"))->property("source").toUrl(),
              QUrl(QStringLiteral("qrc:/images/device/kx-4.svg")));
    EXPECT_EQ(item(device, QStringLiteral("onlineDot"))->property("color").value<QColor>(), QColor(0x99, 0x99, 0x99));
    EXPECT_EQ(text(device, QStringLiteral("deviceModel")), QString());
    shoot(QStringLiteral("devices-offline-no-model"), {QStringLiteral("deviceName")});

    QObject *dialog = nullptr;
    QString question;
    ASSERT_NO_FATAL_FAILURE(openUnbinding(cid, &dialog, &question));
    EXPECT_EQ(dialog->property("title").toString(), translated("PersonalDeviceView", "解绑"));
    EXPECT_EQ(question, translated("PersonalDeviceView", "您确定要解绑设备【%1】吗？").arg(remark));
    EXPECT_EQ(dialog->property("subtext").toString(), translated("PersonalDeviceView", "设备CID: %1").arg(cid));
    shoot(QStringLiteral("devices-unbind"), {QStringLiteral("deviceName"), QStringLiteral("unbindingText")});

    // No keeps the device.
    const int before = received(0x00A4);
    QPointer<QObject> gone(dialog);
    click(item(dialog->property("contentItem").value<QQuickItem *>(), QStringLiteral("rejectButton")));
    ASSERT_EVENTUALLY(gone.isNull(), Wait);
    EXPECT_EQ(received(0x00A4), before);
    EXPECT_TRUE(cardOf(cid));

    // Yes unbinds it, offline as it is.
    openCardMenu(cid);
    pickCardMenuRow(cid, 1);
    ASSERT_EVENTUALLY((dialog = popupNamed(QStringLiteral("deviceUnbindingDialog"))) &&
                          dialog->property("opened").toBool(),
                      Wait);
    gone = dialog;
    click(item(dialog->property("contentItem").value<QQuickItem *>(), QStringLiteral("acceptButton")));
    ASSERT_EVENTUALLY(received(0x00A4) == before + 1, Wait);
    ASSERT_EVENTUALLY(gone.isNull() && !cardOf(cid), Wait);
    EXPECT_EQ(cards(), 1);
    EXPECT_TRUE(toastText().isEmpty());
    const QJsonArray terminals = simulate(QStringLiteral("terminals")).value(QStringLiteral("terminals")).toArray();
    for (const QJsonValue &t : terminals) {
        if (t.toObject().value(QStringLiteral("cid")).toString() == cid) {
            EXPECT_TRUE(t.toObject().value(QStringLiteral("owner")).isNull());
        }
    }
}

TEST(Devices, ADeviceNobodyNamedGoesByItsCid)
{
    ASSERT_TRUE(page);
    const QString cid = QStringLiteral("T-VIEW-UNNAMED-00001");
    addTerminal(cid, QString(), QStringLiteral("KX-4"));
    bindAtOnce(cid);
    QQuickItem *device = nullptr;
    ASSERT_EVENTUALLY((device = cardOf(cid)) && text(device, QStringLiteral("deviceName")) == cid, Wait)
        << (device ? text(device, QStringLiteral("deviceName")).toStdString() : std::string("no card"));
    shoot(QStringLiteral("devices-unnamed"), {QStringLiteral("deviceName")});

    // The question before unbinding names it by its CID as well.
    QObject *dialog = nullptr;
    QString question;
    ASSERT_NO_FATAL_FAILURE(openUnbinding(cid, &dialog, &question));
    EXPECT_EQ(question, translated("PersonalDeviceView", "您确定要解绑设备【%1】吗？").arg(cid));
    shoot(QStringLiteral("devices-unbind-unnamed"),
          {QStringLiteral("deviceName"), QStringLiteral("unbindingText")});
    QPointer<QObject> gone(dialog);
    click(item(dialog->property("contentItem").value<QQuickItem *>(), QStringLiteral("acceptButton")));
    ASSERT_EVENTUALLY(gone.isNull() && !cardOf(cid), Wait);
    EXPECT_EQ(cards(), 1);
}

TEST(Devices, AddPanelStaysAtTheTopWhenManyCardsScroll)
{
    ASSERT_TRUE(page);
    for (int i = 1; i <= 4; ++i) {
        const QString cid = QStringLiteral("T-VIEW-DEVICE-MANY0%1").arg(i);
        addTerminal(cid, QStringLiteral("Unit %1").arg(i), i % 2 ? QStringLiteral("KX-2") : QStringLiteral("KX-4"),
                    i % 2);
        bindAtOnce(cid);
    }
    ASSERT_EVENTUALLY(cards() == 5, Wait);
    QQuickItem *list = flickable();
    EXPECT_EQ(list->property("contentY").toReal(), -30);
    shoot(QStringLiteral("devices-five"), {QStringLiteral("deviceName")});

    // Scrolled by less than the top margin: the panel scrolls with the list.
    list->setProperty("contentY", -10);
    EXPECT_FALSE(addPanel()->property("fixed").toBool());
    EXPECT_EQ(addPanel()->mapToItem(page, QPointF(0, 0)), QPointF(38, 10));
    // By the margin or more: fixed at the top of the page, over the full
    // width, with the translucent bar.
    const qreal end = list->property("contentHeight").toReal() + 30 - list->height();
    ASSERT_GT(end, 100);
    list->setProperty("contentY", end);
    ASSERT_TRUE(addPanel()->property("fixed").toBool());
    EXPECT_EQ(addPanel()->parentItem(), page);
    EXPECT_EQ(addPanel()->mapToItem(page, QPointF(0, 0)), QPointF(0, 0));
    EXPECT_EQ(addPanel()->width(), page->width());
    QQuickItem *bar = item(addPanel(), QStringLiteral("fixedPanelBackground"));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_DOUBLE_EQ(bar->opacity(), 0.2);
    const QPointF field = item(addPanel(), QStringLiteral("cidField"))->mapToItem(page, QPointF(0, 0));
    EXPECT_EQ(field.x(), 38);
    shoot(QStringLiteral("devices-fixed-panel"), {QStringLiteral("deviceName")});

    // Binding works from the fixed bar too.
    const QString last = QStringLiteral("T-VIEW-DEVICE-MANY05");
    addTerminal(last, QStringLiteral("Unit 5"), QStringLiteral("KX-4"));
    bindAtOnce(last);
    EXPECT_EQ(cards(), 6);

    // Back at the top, it returns into the list; never above the top.
    list->setProperty("contentY", -30);
    EXPECT_FALSE(addPanel()->property("fixed").toBool());
    EXPECT_FALSE(bar->isVisible());
    list->setProperty("contentY", -80);
    EXPECT_EQ(list->property("contentY").toReal(), -30);
    settings->hide();
}

} // namespace
