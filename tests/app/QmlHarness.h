#pragma once
// A QML engine running one small inline document, for the request results
// and controllers as QML sees them (no window: QtQml only).
#include "VELKResponser.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QVariant>
#include <gtest/gtest.h>

#include <memory>

// The one responser helper of the process, registered as the QML singleton
// "VELKJSResponserHelper" of "VELK.Async" 1.0 on the first call.
inline VELKJSResponserHelper *responserHelper()
{
    static VELKJSResponserHelper *helper = [] {
        auto *h = new VELKJSResponserHelper;
        registerResponserQmlTypes(h);
        return h;
    }();
    return helper;
}

class QmlDocument
{
public:
    explicit QmlDocument(const QByteArray &source) : engine(std::make_unique<QQmlEngine>())
    {
        responserHelper();
        QQmlComponent component(engine.get());
        component.setData(source, QUrl(QStringLiteral("qrc:/test.qml")));
        root.reset(component.create());
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
        }
    }
    ~QmlDocument()
    {
        root.reset();
        engine.reset();
    }

    // Calls a function of the document's root object; its return value.
    QVariant call(const char *function, const QVariant &a = QVariant(), const QVariant &b = QVariant(),
                  const QVariant &c = QVariant())
    {
        QVariant result;
        const int count = c.isValid() ? 3 : b.isValid() ? 2 : a.isValid() ? 1 : 0;
        bool ok = false;
        switch (count) {
        case 0:
            ok = QMetaObject::invokeMethod(root.get(), function, Q_RETURN_ARG(QVariant, result));
            break;
        case 1:
            ok = QMetaObject::invokeMethod(root.get(), function, Q_RETURN_ARG(QVariant, result),
                                           Q_ARG(QVariant, a));
            break;
        case 2:
            ok = QMetaObject::invokeMethod(root.get(), function, Q_RETURN_ARG(QVariant, result),
                                           Q_ARG(QVariant, a), Q_ARG(QVariant, b));
            break;
        default:
            ok = QMetaObject::invokeMethod(root.get(), function, Q_RETURN_ARG(QVariant, result),
                                           Q_ARG(QVariant, a), Q_ARG(QVariant, b), Q_ARG(QVariant, c));
            break;
        }
        if (!ok) {
            ADD_FAILURE() << "no function " << function << " in the document";
        }
        return result;
    }

    // The document's "calls" list, each entry a text.
    QStringList calls() const { return root ? root->property("calls").toStringList() : QStringList(); }

    void destroyEngine()
    {
        root.reset();
        engine.reset();
    }

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
};

// A document that follows responsers and records each call back as
// "success|<message>|<typeof data>|<data>" or "error|...".
inline const QByteArray FollowerDocument = R"(
import QtQml 2.15
import VELK.Async 1.0
QtObject {
    property var calls: []
    function record(kind, v) {
        calls.push(kind + "|" + v.message + "|" + typeof v.data + "|" + v.data)
    }
    function follow(resp) {
        VELKJSResponserHelper.createCallback(resp,
            function(v) { record("success", v) }, function(e) { record("error", e) })
    }
    function followWithout(resp, which) {
        var f = function(v) { record("called", v) }
        if (which === "error")
            VELKJSResponserHelper.createCallback(resp, f, undefined)
        else if (which === "success")
            VELKJSResponserHelper.createCallback(resp, undefined, f)
        else
            VELKJSResponserHelper.createCallback(resp, 42, "not a function")
    }
    function followThrowing(resp) {
        VELKJSResponserHelper.createCallback(resp,
            function(v) { throw new Error("callback broke") }, function(e) {})
    }
    function standalone() {
        return VELKJSResponserHelper.create(function(v) { record("success", v) },
                                            function(e) { record("error", e) })
    }
}
)";
