#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// A console for binding a terminal to the account or a team and unbinding it
// (creatable QML type "DeviceManagerController"; no live window creates
// one). A bind request counts 20 seconds down in infoString until the
// library reports its answer; messages clear themselves after 5 seconds.
// Each instance belongs to the QML engine. GUI thread.
class DeviceManagerController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString infoString READ infoString NOTIFY infoStringChanged)
    Q_PROPERTY(bool bindBtEnable READ bindBtEnable NOTIFY bindBtEnableChanged)
public:
    struct Timings
    {
        int clearDelay = 5000;    // ms a message stays
        int countdownTick = 1000; // ms per counted second
    };
    static constexpr int CountdownSeconds = 20;

    explicit DeviceManagerController(QObject *parent = nullptr);
    DeviceManagerController(const Timings &timings, QObject *parent);

    QString infoString() const { return _infoString; }
    bool bindBtEnable() const { return _bindBtEnable; }

    // type 1: to the account; 2: to the team teamID (20 characters).
    Q_INVOKABLE void bindingConsole(QString cid, uchar type, QString teamID);
    Q_INVOKABLE void disBindingConsole(QString cid);
    Q_INVOKABLE void clearInfoString();

signals:
    void infoStringChanged();
    void bindBtTextChanged(); // never emitted
    void bindBtEnableChanged();

private:
    void showInfo(const QString &text);
    void countdownTick();
    void resultReceived(bool success, const QString &text);

    int _secondsLeft = CountdownSeconds;
    const char *_moduleName = "PX.Controllers.DeviceManager";
    QTimer _clearTimer;
    QTimer _countdownTimer;
    QString _infoString;
    bool _bindBtEnable = true;
};
