#pragma once

#include "Controller.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

class VELKLinkTerminal;
class VELKResponser;

// QML singleton "DeviceController" of "View.Controller": binds a terminal to
// the user or a team, unbinds it and renames it (its remark), and keeps the
// two device lists the transmit panel, the relay forms and the video picker
// show: every terminal the user may observe (online ones first) and those
// online (in the order they came online).
//
// The lists hold each CID once, as the terminal the user model answers for
// it; a terminal the library deletes (at sign-out, say) leaves them.
// GUI thread.
class DeviceController : public Controller
{
    Q_OBJECT
    Q_PROPERTY(QVariantList observableDevices READ observableDevices NOTIFY observableDevicesChanged)
    Q_PROPERTY(QVariantList onlineObservableDevices READ onlineObservableDevices NOTIFY
                   onlineObservableDevicesChanged)
public:
    explicit DeviceController(ShellHost *host, QObject *parent = nullptr);

    QVariantList observableDevices() const { return observable; }
    QVariantList onlineObservableDevices() const { return online; }

    // bindingType 1: to the signed-in user; 2: to the team teamCID.
    Q_INVOKABLE VELKResponser *bind(QByteArray cid, quint8 bindingType);
    Q_INVOKABLE VELKResponser *bind(QByteArray cid, quint8 bindingType, QByteArray teamCID);
    Q_INVOKABLE VELKResponser *bind(QByteArray cid, quint8 bindingType, QByteArray teamCID, int timeout);
    Q_INVOKABLE VELKResponser *unbind(QByteArray cid);
    Q_INVOKABLE VELKResponser *unbind(QByteArray cid, QByteArray teamCID);
    Q_INVOKABLE VELKResponser *unbind(QByteArray cid, QByteArray teamCID, int timeout);
    // The name is trimmed and must be 1 to 24 bytes of UTF-8.
    Q_INVOKABLE VELKResponser *rename(QByteArray cid, QString name);
    Q_INVOKABLE VELKResponser *rename(QByteArray cid, QString name, int timeout);

signals:
    void observableDevicesChanged(QVariantList observableDevices);
    void onlineObservableDevicesChanged(QVariantList onlineObservableDevices);

public slots:
    void userObservableDeviceChanged(QByteArray cid, bool removed);
    void onlineStatusChanged();

private:
    static void onRenameReply(VELKResponser *responser, const QByteArray &frame);

    void follow(VELKLinkTerminal *terminal);
    void place(VELKLinkTerminal *terminal);
    void take(VELKLinkTerminal *terminal);
    void terminalGone(QObject *terminal);
    void emitLists();

    QVariantList observable;
    QVariantList online;
};
