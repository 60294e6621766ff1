// The relay editor as the user meets it, opened from the main window's
// transmit panel against the cloud simulator (signed in automatically as
// the account with the online "Survey drone"), worked with clicks and keys:
// for every kind of relay the editor shows each of its fields whole, with no
// scroll bar, and a description typed after a click where its field shows
// lands in it; an RTSP path typed as "/live" shows as "/live" in the field
// and on the new relay's card, as a path left as it is does. Each editor is
// pictured in both languages (views-relay-editor-<language>.png).
#include "ViewsTestSupport.h"

#include "qt_printers.h"
#include "qt_wait.h"

#include <QFontMetricsF>
#include <QScreen>

using namespace viewstest;

namespace {

QQuickWindow *mainWindow()
{
    return window(QStringLiteral("mainWindow"));
}

// The relay editor while it is shown (its windows are made on demand and
// named by their QML type).
QQuickWindow *editor()
{
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(w);
        if (quick && quick->isVisible() &&
            QString::fromLatin1(quick->metaObject()->className())
                .startsWith(QLatin1String("TransmitFormDialog"))) {
            return quick;
        }
    }
    return nullptr;
}

// Every visible item named `name` below `root`.
QList<QQuickItem *> visibleItems(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *it) {
        if (!it->isVisible()) {
            return;
        }
        if (it->objectName() == name) {
            found << it;
        }
        for (QQuickItem *child : it->childItems()) {
            walk(child);
        }
    };
    walk(root);
    return found;
}

std::string text(const QRectF &r)
{
    return QStringLiteral("(%1, %2 %3x%4)")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

QRectF sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Chooses `entry` in a combo box: a click opens its list, a click on the
// entry picks it. What the choice does to the combo box is the caller's to
// wait for.
void choose(QQuickItem *combo, const QString &entry)
{
    ASSERT_TRUE(combo);
    QQuickItem *listed = nullptr;
    const auto findEntry = [&] {
        QQuickItem *list = item(combo->property("popup").value<QObject *>(), QStringLiteral("comboList"));
        listed = nullptr;
        for (QQuickItem *it :
             list && list->isVisible() ? visibleItems(list, QString()) : QList<QQuickItem *>()) {
            if (it->property("text").toString() == entry && it->property("highlighted").isValid()) {
                listed = it;
            }
        }
        return listed != nullptr;
    };
    clickUntil(combo, findEntry);
    click(listed);
}

// Opens the editor from the panel's add button and picks the protocol.
QQuickWindow *openEditor(const QString &addButton, const QString &protocol)
{
    QQuickWindow *main = mainWindow();
    EXPECT_TRUE(main);
    if (!main) {
        return nullptr;
    }
    // The panel's two add buttons side by side, as a person sees them: a
    // click before the window has laid them out lands on the one on top.
    QQuickItem *addData = item(main, QStringLiteral("addDataButton"));
    QQuickItem *addVideo = item(main, QStringLiteral("addVideoButton"));
    EXPECT_TRUE(addData && addVideo);
    if (!addData || !addVideo) {
        return nullptr;
    }
    EXPECT_TRUE(
        kestrow_test::waitFor([&] { return sceneRect(addData).right() <= sceneRect(addVideo).left(); }, Wait))
        << "the add buttons overlap";
    clickUntil(item(main, addButton),
               [] { return editor() && item(editor(), QStringLiteral("protocolCombo")); });
    QQuickWindow *dialog = editor();
    // The editor of the kind its button adds.
    const char *title = addButton == QLatin1String("addDataButton") ? "添加数据传输" : "添加视频传输";
    EXPECT_EQ(dialog->property("dialogTitle").toString(), translated("TransmitPanel", title))
        << addButton.toStdString();
    QQuickItem *combo = item(dialog, QStringLiteral("protocolCombo"));
    if (combo->property("currentText").toString() != protocol) {
        choose(combo, protocol);
    }
    // Another protocol's form replaces the form, its combo box with it.
    const auto shown = [dialog, &protocol] {
        QQuickItem *now = item(dialog, QStringLiteral("protocolCombo"));
        return now && now->property("currentText").toString() == protocol;
    };
    EXPECT_TRUE(kestrow_test::waitFor(shown, Wait)) << protocol.toStdString();
    return dialog;
}

void closeEditor(QQuickWindow *dialog)
{
    click(item(dialog, QStringLiteral("rejectButton")));
    ASSERT_EVENTUALLY(!dialog->isVisible(), Wait);
}

// The form's fields (their labels and editors, and the description), each
// shown whole: inside the page, which is not scrolled and shows no scroll
// bar, inside the window, and the window on the screen.
void expectEveryFieldWhole(QQuickWindow *dialog, const std::string &what)
{
    QQuickItem *pages = item(dialog, QStringLiteral("pages"));
    ASSERT_TRUE(pages) << what;
    const QRectF page = sceneRect(pages);
    QList<QQuickItem *> fields = visibleItems(pages, QStringLiteral("fieldLabel")) +
                                 visibleItems(pages, QStringLiteral("fieldCell")) +
                                 visibleItems(pages, QStringLiteral("descInput"));
    EXPECT_GE(fields.size(), 9) << what;
    for (QQuickItem *field : fields) {
        const QRectF r = sceneRect(field);
        EXPECT_TRUE(page.contains(r)) << what << ": " << field->objectName().toStdString() << " at "
                                      << text(r) << " is cut by the page " << text(page);
    }
    EXPECT_TRUE(visibleItems(pages, QStringLiteral("pageScrollBar")).isEmpty()) << what;
    EXPECT_TRUE(visibleItems(pages, QStringLiteral("moreShadow")).isEmpty()) << what;
    EXPECT_TRUE(QRectF(0, 0, dialog->width(), dialog->height()).contains(page)) << what;
    const QRect screen = dialog->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(dialog->geometry()))
        << what << ": " << text(dialog->geometry()) << " on " << text(screen);
}

// A click in the middle of the description as it shows, then keys: the
// text lands in it.
void typeDescription(QQuickWindow *dialog, const QString &text, const std::string &what)
{
    QQuickItem *desc = item(dialog, QStringLiteral("descInput"));
    ASSERT_TRUE(desc) << what;
    click(desc);
    ASSERT_EVENTUALLY(hasKeyboard(desc), Wait) << what << ": the click left the keyboard elsewhere";
    typeKeys(desc, text);
}

TEST(RelayEditor, EveryFieldShowsWholeAndTakesWhatIsTyped)
{
    ASSERT_EVENTUALLY(mainWindow() && mainWindow()->isVisible(), Wait);
    struct Case
    {
        const char *button;
        const char *protocol;
        const char *sheet;
    };
    const Case cases[] = {
        {"addDataButton", "UDP", "editor-udp-mavlink"}, {"addDataButton", "TCP", "editor-tcp-mavlink"},
        {"addVideoButton", "UDP", "editor-udp-video"},  {"addVideoButton", "TCP", "editor-tcp-video"},
        {"addVideoButton", "RTSP", "editor-rtsp"},      {"addVideoButton", "RTMP", "editor-rtmp"},
    };
    for (const Case &c : cases) {
        const std::string what = c.sheet;
        QQuickWindow *dialog = openEditor(QString::fromLatin1(c.button), QString::fromLatin1(c.protocol));
        ASSERT_TRUE(dialog) << what;
        expectEveryFieldWhole(dialog, what);
        typeDescription(dialog, QStringLiteral("typed %1").arg(QLatin1String(c.protocol)), what);
        picture(dialog, QString::fromLatin1(c.sheet));
        closeEditor(dialog);
    }
}

TEST(RelayEditor, RtspPathShowsAsTyped)
{
    ASSERT_EVENTUALLY(mainWindow() && mainWindow()->isVisible(), Wait);
    QQuickWindow *dialog = openEditor(QStringLiteral("addVideoButton"), QStringLiteral("RTSP"));
    ASSERT_TRUE(dialog);
    QQuickItem *port = item(dialog, QStringLiteral("portInput"));
    click(port);
    ASSERT_EVENTUALLY(hasKeyboard(port), Wait);
    typeKeys(port, QStringLiteral("18554"));

    QQuickItem *path = item(dialog, QStringLiteral("labeledInput"));
    click(path);
    ASSERT_EVENTUALLY(hasKeyboard(path), Wait);
    // The "/" typed first stands in the field's fixed "/", which reads
    // with the rest as one path: no room a space would take between them.
    typeKeys(path, QStringLiteral("/live"), QStringLiteral("live"));
    ASSERT_EQ(path->property("text").toString(), QStringLiteral("live"));
    QQuickItem *prefix = item(path, QStringLiteral("prefixLabel"));
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->property("text").toString(), QStringLiteral("/"));
    // The text starts where the field's left padding ends.
    const qreal prefixEnds = prefix->mapToScene(QPointF(prefix->property("contentWidth").toReal(), 0)).x();
    const qreal textStarts = path->mapToScene(QPointF(path->property("leftPadding").toReal(), 0)).x();
    const qreal space =
        QFontMetricsF(path->property("font").value<QFont>()).horizontalAdvance(QLatin1Char(' '));
    EXPECT_LT(textStarts - prefixEnds, space)
        << "the field reads \"/ live\": " << textStarts - prefixEnds << " pixels between \"/\" and \"live\"";
    picture(dialog, QStringLiteral("editor-rtsp-path"));

    typeDescription(dialog, QStringLiteral("rtsp typed"), "rtsp");
    click(item(dialog, QStringLiteral("acceptButton")));
    ASSERT_EVENTUALLY(!dialog->isVisible(), Wait)
        << toastText(dialog, QStringLiteral("snakebar")).toStdString();

    // On the card: the path as typed, as the card of a relay whose path was
    // left as it is shows it.
    dialog = openEditor(QStringLiteral("addVideoButton"), QStringLiteral("RTSP"));
    ASSERT_TRUE(dialog);
    port = item(dialog, QStringLiteral("portInput"));
    click(port);
    ASSERT_EVENTUALLY(hasKeyboard(port), Wait);
    typeKeys(port, QStringLiteral("18555"));
    typeDescription(dialog, QStringLiteral("rtsp default"), "rtsp");
    click(item(dialog, QStringLiteral("acceptButton")));
    ASSERT_EVENTUALLY(!dialog->isVisible(), Wait)
        << toastText(dialog, QStringLiteral("snakebar")).toStdString();

    QQuickWindow *main = mainWindow();
    const auto pathOnCard = [main](const QString &description) {
        for (QQuickItem *card : visibleItems(main->contentItem(), QStringLiteral("relayCard"))) {
            QStringList texts;
            for (QQuickItem *it : visibleItems(card, QString())) {
                const QString text = it->property("text").toString();
                if (!text.isEmpty()) {
                    texts << text;
                }
            }
            const int at = texts.indexOf(description);
            if (at >= 0) {
                // The rows run label, ":", value; the path's row is the
                // one labelled with the path's name.
                const int row = texts.indexOf(translated("Common", "路径"));
                return row >= 0 && row + 2 < texts.size() ? texts.at(row + 2)
                                                          : QStringLiteral("<no path row>");
            }
        }
        return QStringLiteral("<no card>");
    };
    // A card is made when its list lays itself out after the relay was
    // added, a frame or more after its editor closed: each card is waited
    // for, the last relay's as well as the first's.
    for (const QString &description : {QStringLiteral("rtsp typed"), QStringLiteral("rtsp default")}) {
        SCOPED_TRACE(description.toStdString());
        ASSERT_EVENTUALLY_EQ(pathOnCard(description), QStringLiteral("/live"), Wait);
    }
    picture(main, QStringLiteral("rtsp-cards"), {QStringLiteral("latestLog"), QStringLiteral("nickname")});
}

} // namespace
