#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>

class AccountManager;
class CloudSimulator;
class I18n;
class PersonalCenterController;
class QMLPromiseAsyncTaskController;
class QQmlEngine;
class QTemporaryDir;
class QTranslator;
class VELKJSResponserHelper;

// The program's QML set-up for the Qt Quick tests and the screenshot tool:
// the program's resources and font, its real C++ types registered with
// QML, its catalogues through the real language selector, and the cloud
// library pointed at a cloud simulator on loopback. Documents reach it as
// the singleton "Stage" of "Kestrow.Stage" 1.0 (language switching, the
// simulator's verification codes).
//
//   QmlStage::startPrivateDisplay();       // optional, first of all
//   QmlStage::prepareProcess();            // before the application object
//   QApplication app(argc, argv);
//   QmlStage::instance()->start({});       // once
//   QmlStage::instance()->attach(&engine); // every engine
//
// One per process, GUI thread.
class QmlStage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool cloudReady READ cloudReady NOTIFY cloudReadyChanged)
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
public:
    struct Options
    {
        // Start a cloud simulator (demo data) and point the library at it;
        // otherwise the library's links try a closed port.
        bool cloud = true;
        // "zh_CN", "en_US", or empty for no catalogue at all.
        QString language = QStringLiteral("zh_CN");
    };

    static QmlStage *instance();

    // Starts an X server of the process's own (Xvfb, picking a free display
    // itself) and points DISPLAY at it, so that no window of another process
    // takes the keyboard focus from this one's windows while they are
    // typed into. It ends with the process. False, with the environment
    // unchanged, when Xvfb is not installed, it does not start, or
    // KESTROW_SHARED_DISPLAY is set (to watch the windows on the display
    // the process was given).
    static bool startPrivateDisplay();

    // A private HOME (settings, data folder) for the process and the
    // display settings the pictures are made with (scale factor 1, no
    // automatic screen scaling). Call before the application object.
    static void prepareProcess();

    // Resources, font, cloud, language selector, types. False with
    // errorString() set when something failed; a second call does nothing.
    bool start(const Options &options);
    // Adds the import path "qrc:/qml" and has the engine retranslate on
    // every language change.
    void attach(QQmlEngine *engine);

    // "zh_CN" or "en_US" through the language selector, "" for none (the
    // source texts). False for anything else.
    Q_INVOKABLE bool setLanguage(const QString &language);
    // The newest verification code the simulator issued to an account, -1
    // when none (or no simulator).
    Q_INVOKABLE qint64 lastVerificationCode(const QString &account);
    // One control command of the simulator (its answer; empty without a
    // simulator): a test that has the cloud keep, script or release its
    // answers ("script").
    Q_INVOKABLE QVariantMap cloudCommand(const QString &name, const QVariantMap &arguments);

    // A running AsyncTask for the promise tests, owned by C++ (the promise
    // bridge or the task itself deletes it once it has finished), and its
    // two endings.
    Q_INVOKABLE QObject *newTask();
    Q_INVOKABLE void finishTask(QObject *task, const QString &message, const QVariant &data);
    Q_INVOKABLE void failTask(QObject *task, const QString &message, int code);

    // The relay store made unwritable (a folder takes the file's place,
    // which is kept aside) or writable again, for documents that show what
    // the user sees when a change cannot be stored. False when it cannot.
    Q_INVOKABLE bool setRelayStoreWritable(bool writable);

    bool cloudReady() const;
    QString language() const { return _language; }
    QString fontFamily() const { return _fontFamily; }
    CloudSimulator *simulator() const { return _simulator.get(); }
    QString errorString() const { return _error; }

signals:
    void cloudReadyChanged();
    void languageChanged();

private:
    QmlStage();
    ~QmlStage() override;
    void registerTypes();
    void retranslate();

    bool _started = false;
    QString _error;
    QString _language;
    QString _fontFamily;
    std::unique_ptr<CloudSimulator> _simulator;
    std::unique_ptr<QTranslator> _sourceTexts;
    I18n *_i18n = nullptr;
    QString _relayStorePath;
    QList<QPointer<QQmlEngine>> _engines;
};
