#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QQmlEngine>
class VELKLinkUser;
class VideoViewerController;

// The earlier viewer manager (QML singleton "VideoManager" of
// "PX.Managers"): controllers per device and camera channel, each shown in
// viewer ids 0 to 7. The program builds one and never adds a viewer.
//
// Its constructor is where the process first calls the cloud facade
// (VELKCloud::instance()), which starts the library's link threads: the
// library's configuration must be set before.
class VideoManager : public QObject
{
    Q_OBJECT
public:
    explicit VideoManager(QObject *parent = nullptr);
    // For tests: the user model to follow instead of the facade's.
    explicit VideoManager(VELKLinkUser *user, QObject *parent = nullptr);
    ~VideoManager() override;

    void setEngine(QQmlEngine *engine) { _engine = engine; }
    int controllerCount() const { return _controllers.size(); }

    Q_INVOKABLE void addVideoViewerController(int vid, QString cid, uchar channel);
    Q_INVOKABLE void deleteVideoViewerController(int vid, QString cid, uchar channel);
    Q_INVOKABLE void deleteVideoViewerControllerByCID(QString cid);
    Q_INVOKABLE VideoViewerController *getVideoViewerControllerByCID(QString cid, uchar channel);
    Q_INVOKABLE VideoViewerController *getNullVideoViewerController();
    Q_INVOKABLE VideoViewerController *getVideoViewerControllerByVID(int vid);
    Q_INVOKABLE void resortVideoViewerController();

public slots:
    void observableDeviceChanged(QByteArray trmlCID, bool removed);

private:
    VideoViewerController *find(const QString &cid, uchar channel) const;

    VELKLinkUser *_user;
    QPointer<QQmlEngine> _engine;
    QList<VideoViewerController *> _controllers;
};
