// The journeys' eyes inside the program: a Qt "generic" plugin that the
// journey tests load into the real program through the environment
//
//   QT_PLUGIN_PATH=<build>/tests/app/program/journeys/plugins
//   QT_QPA_GENERIC_PLUGINS=kestrowprobe
//   KESTROW_PROBE_DIR=<a folder of the test's>
//
// and that answers, on the local socket <KESTROW_PROBE_DIR>/probe-<pid>,
// what the program shows: its windows, and the visible items of its Qt Quick
// windows by object name or text, with where they are on the screen. It only
// looks: it sets no property, calls no QML function and sends no event (the
// tests act through the X server's input, see JourneyDriver.h). A program
// that replaces itself in place (same process id) serves the socket again.
//
// One JSON object per line in each direction:
//   {"op":"hello"}    -> {"pid", "instance"} (a new instance per start)
//   {"op":"windows"}  -> {"windows": [{name, class, title, visible, active,
//                         x, y, w, h, xid}]} (top-level windows, screen
//                         pixels; xid: the X window)
//   {"op":"find", "name"?, "text"?, "textContains"?, "placeholder"?,
//    "className"?, "window"?, "within"?, "props"?: [..], "hidden"?: bool}
//                     -> {"items": [{name, class, text, window, x, y, w, h,
//                         ox, oy, scale, enabled, props: {..}}]} in reading
//                         order. A window goes by its object name or its
//                         type's name; "within" names an ancestor (object
//                         name), "withinShowing" a text that ancestor (the
//                         nearest of that name) shows somewhere, "showing"
//                         one the item itself shows somewhere; a name that
//                         ends with "*" is a prefix (of "deviceCard0",
//                         "deviceCard1" ...); "hidden"
//                         lists items that are not visible as well (then
//                         without x..h). x, y, w, h: the visible part; ox,
//                         oy: the item's top left; fw, fh: its whole size;
//                         all in screen pixels. Rectangles among the props
//                         are in the item's units (times scale for pixels).
//   {"op":"texts", "window"?} -> {"texts": [..]} every visible text.
//   {"op":"focus"}    -> {"window", "windowClass", "item": {..}, "chain":
//                         [names of the item and its ancestors]}: where
//                         the keys go.
//   {"op":"clicks"}   -> {"clicks": n} mouse button releases the program's
//                         windows have taken in from the window system (a
//                         click the test sent has landed once it counts).
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QWindow>
#include <QtGui/QGenericPlugin>

#include <algorithm>
#include <functional>

#include <unistd.h>

namespace {

QString className(const QObject *o)
{
    QString name = QString::fromLatin1(o->metaObject()->className());
    const int qmlType = name.indexOf(QLatin1String("_QMLTYPE_"));
    if (qmlType >= 0) {
        name.truncate(qmlType);
    }
    const int qmlLoose = name.indexOf(QLatin1String("_QML_"));
    if (qmlLoose >= 0) {
        name.truncate(qmlLoose);
    }
    return name;
}

// The name an item goes by: its own, or (the item of a pop-up) its pop-up's.
QString nameOf(const QQuickItem *item)
{
    if (!item->objectName().isEmpty()) {
        return item->objectName();
    }
    // A pop-up (QQuickPopup) is no item: the item it shows is its child.
    const QObject *owner = item->parent();
    if (owner && className(item) == QLatin1String("QQuickPopupItem")) {
        return owner->objectName();
    }
    return QString();
}

QString stringProperty(const QObject *o, const char *name)
{
    const QVariant value = o->property(name);
    return value.userType() == QMetaType::QString ? value.toString() : QString();
}

// What the user reads on an item: its text, else a combo box's, else (the
// item of a pop-up, a toast) its pop-up's.
QString textOf(const QQuickItem *item)
{
    QString text = stringProperty(item, "text");
    if (text.isEmpty()) {
        text = stringProperty(item, "displayText");
    }
    if (text.isEmpty() && item->parent() && className(item) == QLatin1String("QQuickPopupItem")) {
        text = stringProperty(item->parent(), "text");
    }
    return text;
}

QJsonValue jsonOf(const QVariant &value)
{
    if (auto *object = value.value<QObject *>()) {
        return object->objectName();
    }
    switch (value.userType()) {
    case QMetaType::QRectF:
    case QMetaType::QRect: {
        const QRectF r = value.toRectF();
        return QJsonObject{{"x", r.x()}, {"y", r.y()}, {"w", r.width()}, {"h", r.height()}};
    }
    case QMetaType::QColor:
        return value.value<QColor>().name(QColor::HexArgb);
    case QMetaType::QUrl:
        return value.toUrl().toString();
    default:
        break;
    }
    const QJsonValue json = QJsonValue::fromVariant(value);
    return json.isNull() && value.isValid() ? QJsonValue(value.toString()) : json;
}

// The part of `item` the user can see, in the window's coordinates: none
// when it or an ancestor is hidden or transparent, cut by every clipping
// ancestor and by the window.
QRectF visibleRect(const QQuickItem *item)
{
    if (!item->isVisible() || !item->window()) {
        return {};
    }
    qreal opacity = 1;
    for (const QQuickItem *p = item; p; p = p->parentItem()) {
        opacity *= p->opacity();
    }
    if (opacity < 0.01) {
        return {};
    }
    QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (const QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (p->clip()) {
            rect &= p->mapRectToScene(p->clipRect());
        }
    }
    rect &= QRectF(QPointF(0, 0), item->window()->size());
    return rect.isValid() && rect.width() >= 1 && rect.height() >= 1 ? rect : QRectF();
}

QString windowName(const QWindow *w)
{
    return w ? w->objectName() : QString();
}

// Whether the name fits the pattern: the name itself, or a prefix
// followed by "*" ("deviceCard*": every card of a list).
bool fits(const QString &name, const QString &pattern)
{
    return pattern.endsWith(QLatin1Char('*')) ? name.startsWith(pattern.chopped(1)) : name == pattern;
}

class JourneyProbe : public QObject
{
public:
    JourneyProbe()
    {
        const QString folder = qEnvironmentVariable("KESTROW_PROBE_DIR");
        if (folder.isEmpty()) {
            qWarning("kestrowprobe: KESTROW_PROBE_DIR is not set; the probe stays off");
            return;
        }
        m_instance = QString::number(QRandomGenerator::global()->generate64(), 16);
        qApp->installEventFilter(this);
        const QString path = QDir(folder).filePath(QStringLiteral("probe-%1").arg(::getpid()));
        // The socket file of this process's image before an in-place restart.
        QLocalServer::removeServer(path);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(path)) {
            qWarning("kestrowprobe: cannot listen on %s: %s", qPrintable(path), qPrintable(m_server.errorString()));
            return;
        }
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && event->spontaneous() && watched->isWindowType()) {
            ++m_clicks;
        }
        return false;
    }

private:
    void serve(QLocalSocket *socket)
    {
        while (socket->canReadLine()) {
            const QJsonObject request = QJsonDocument::fromJson(socket->readLine()).object();
            const QJsonObject answer = handle(request);
            socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
        }
    }

    QJsonObject handle(const QJsonObject &request)
    {
        const QString op = request.value(QLatin1String("op")).toString();
        if (op == QLatin1String("hello")) {
            return {{"pid", qint64(::getpid())}, {"instance", m_instance}};
        }
        if (op == QLatin1String("windows")) {
            return {{"windows", windows()}};
        }
        if (op == QLatin1String("find")) {
            return {{"items", find(request)}};
        }
        if (op == QLatin1String("texts")) {
            return {{"texts", texts(request.value(QLatin1String("window")).toString())}};
        }
        if (op == QLatin1String("clicks")) {
            return {{"clicks", m_clicks}};
        }
        if (op == QLatin1String("focus")) {
            QWindow *w = QGuiApplication::focusWindow();
            auto *quick = qobject_cast<QQuickWindow *>(w);
            QQuickItem *item = quick ? quick->activeFocusItem() : nullptr;
            QJsonArray chain;
            for (QQuickItem *p = item; p; p = p->parentItem()) {
                chain.append(nameOf(p));
            }
            return {{"window", windowName(w)},
                    {"windowClass", w ? className(w) : QString()},
                    {"item", item ? record(item, visibleRect(item), {}) : QJsonValue()},
                    {"chain", chain}};
        }
        return {{"error", QStringLiteral("unknown op %1").arg(op)}};
    }

    static QJsonArray windows()
    {
        QJsonArray list;
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (!w->isVisible()) {
                continue;
            }
            const QRect frame = nativeRect(w, QRectF(QPointF(0, 0), w->size()));
            list.append(QJsonObject{{"name", w->objectName()},
                                    {"class", className(w)},
                                    {"title", w->title()},
                                    {"visible", w->isVisible()},
                                    {"exposed", w->isExposed()},
                                    {"active", w->isActive()},
                                    {"x", frame.x()},
                                    {"y", frame.y()},
                                    {"w", frame.width()},
                                    {"h", frame.height()},
                                    {"xid", double(w->winId())}});
        }
        return list;
    }

    // A rectangle of the window's scene in the screen's pixels.
    static QRect nativeRect(QWindow *w, const QRectF &scene)
    {
        const qreal ratio = w->devicePixelRatio();
        const QPointF topLeft = QPointF(w->mapToGlobal(QPoint(0, 0))) + scene.topLeft();
        return QRectF(topLeft * ratio, scene.size() * ratio).toAlignedRect();
    }

    static QJsonObject record(QQuickItem *item, const QRectF &shown, const QJsonArray &props)
    {
        QJsonObject r{{"name", nameOf(item)},
                      {"class", className(item)},
                      {"text", textOf(item)},
                      {"window", windowName(item->window())},
                      {"enabled", item->isEnabled()},
                      {"visible", !shown.isEmpty()}};
        // Where the item's own top left is on the screen, clipped or not,
        // and the screen's pixels per unit of the window (for the rectangles
        // among the properties, which are in the item's units).
        const QRect origin = nativeRect(item->window(), QRectF(item->mapToScene(QPointF(0, 0)), QSizeF(1, 1)));
        r.insert(QLatin1String("ox"), origin.x());
        r.insert(QLatin1String("oy"), origin.y());
        r.insert(QLatin1String("scale"), item->window()->devicePixelRatio());
        r.insert(QLatin1String("fw"), qRound(item->width() * item->window()->devicePixelRatio()));
        r.insert(QLatin1String("fh"), qRound(item->height() * item->window()->devicePixelRatio()));
        if (!shown.isEmpty()) {
            const QRect rect = nativeRect(item->window(), shown);
            r.insert(QLatin1String("x"), rect.x());
            r.insert(QLatin1String("y"), rect.y());
            r.insert(QLatin1String("w"), rect.width());
            r.insert(QLatin1String("h"), rect.height());
        }
        QJsonObject values;
        for (const QJsonValue &p : props) {
            const QByteArray name = p.toString().toUtf8();
            values.insert(p.toString(), jsonOf(item->property(name.constData())));
        }
        if (!values.isEmpty()) {
            r.insert(QLatin1String("props"), values);
        }
        return r;
    }

    // Every item of every shown Qt Quick window (or of the one named), the
    // items of open pop-ups included, depth first.
    static void walk(const QString &window, const std::function<void(QQuickItem *)> &visit)
    {
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            auto *quick = qobject_cast<QQuickWindow *>(w);
            if (!quick || !quick->isVisible() ||
                (!window.isEmpty() && w->objectName() != window && className(w) != window)) {
                continue;
            }
            QQuickItem *root = quick->contentItem();
            while (root && root->parentItem()) {
                root = root->parentItem();
            }
            std::function<void(QQuickItem *)> down = [&](QQuickItem *item) {
                visit(item);
                for (QQuickItem *child : item->childItems()) {
                    down(child);
                }
            };
            if (root) {
                down(root);
            }
        }
    }

    // Whether an item below `item` shows `text` (or would, scrolled into
    // sight: it is visible and not transparent).
    static bool shows(QQuickItem *item, const QString &text)
    {
        if (!item->isVisible() || item->opacity() < 0.01) {
            return false;
        }
        if (textOf(item).trimmed() == text.trimmed()) {
            return true;
        }
        const QList<QQuickItem *> children = item->childItems();
        return std::any_of(children.begin(), children.end(), [&text](QQuickItem *c) { return shows(c, text); });
    }

    // Whether `item` lies in an item named `ancestor`; with `showing`, the
    // nearest such ancestor must show that text (one card among cards).
    static bool inside(const QQuickItem *item, const QString &ancestor, const QString &showing)
    {
        for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
            if (fits(nameOf(p), ancestor)) {
                return showing.isEmpty() || shows(p, showing);
            }
        }
        return false;
    }

    static QJsonArray find(const QJsonObject &q)
    {
        const auto text = [&q](const char *key) { return q.value(QLatin1String(key)).toString(); };
        const bool hasName = q.contains(QLatin1String("name"));
        const bool hasText = q.contains(QLatin1String("text"));
        const QString name = text("name");
        const QString wanted = text("text");
        const QString part = text("textContains");
        const QString placeholder = text("placeholder");
        const QString kind = text("className");
        const QString within = text("within");
        const QString showing = text("withinShowing");
        const QString itselfShowing = text("showing");
        const bool hidden = q.value(QLatin1String("hidden")).toBool();
        const QJsonArray props = q.value(QLatin1String("props")).toArray();
        struct Found
        {
            QQuickItem *item;
            QRectF shown;
            QPointF place;
        };
        QList<Found> found;
        walk(text("window"), [&](QQuickItem *item) {
            if ((hasName && !fits(nameOf(item), name)) || (!kind.isEmpty() && className(item) != kind)) {
                return;
            }
            const QString shownText = textOf(item);
            if ((hasText && shownText.trimmed() != wanted.trimmed()) ||
                (!part.isEmpty() && !shownText.contains(part)) ||
                (!placeholder.isEmpty() && stringProperty(item, "placeholderText") != placeholder)) {
                return;
            }
            if ((!within.isEmpty() && !inside(item, within, showing)) ||
                (!itselfShowing.isEmpty() && !shows(item, itselfShowing))) {
                return;
            }
            const QRectF shown = visibleRect(item);
            if (shown.isEmpty() && !hidden) {
                return;
            }
            const QPointF place = item->window()->mapToGlobal(QPoint(0, 0)) +
                                  item->mapToScene(QPointF(0, 0));
            found.append({item, shown, place});
        });
        std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
            return qFuzzyCompare(a.place.y(), b.place.y()) ? a.place.x() < b.place.x() : a.place.y() < b.place.y();
        });
        QJsonArray list;
        for (const Found &f : found) {
            list.append(record(f.item, f.shown, props));
        }
        return list;
    }

    static QJsonArray texts(const QString &window)
    {
        QJsonArray list;
        QStringList seen;
        walk(window, [&](QQuickItem *item) {
            // A field's placeholder shows only while the field is empty.
            const QString placeholder = stringProperty(item, "text").isEmpty()
                                            ? stringProperty(item, "placeholderText") : QString();
            for (const QString &shown : {textOf(item), placeholder, stringProperty(item, "displayText")}) {
                const QString value = shown.trimmed();
                if (!value.isEmpty() && !seen.contains(value) && !visibleRect(item).isEmpty()) {
                    seen << value;
                    list.append(value);
                }
            }
        });
        return list;
    }

    QLocalServer m_server;
    QString m_instance;
    qint64 m_clicks = 0;
};

} // namespace

class JourneyProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "probe.json")
public:
    QObject *create(const QString &key, const QString &) override
    {
        return key.compare(QLatin1String("kestrowprobe"), Qt::CaseInsensitive) == 0 ? new JourneyProbe : nullptr;
    }
};

#include "JourneyProbe.moc"
