#pragma once
// The viewer slots of the video view (GUI thread). Each slot is empty or
// shows a VideoViewSource of one device camera channel; slots that show the
// same device and channel share one VideoOutput, so a stream is subscribed
// and decoded once however many slots show it.
//
// QML: singleton "VideoViewManager" of "VELK.Video" 1.0 (the application's
// object, with 8 slots). videoViewList holds one entry per slot, a
// VideoViewSource or null.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>

class DeviceVideoProtocol;
class VELKLinkUser;
class VideoOutput;
class VideoViewSource;

class VideoViewManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList videoViewList READ videoViewVarList NOTIFY videoViewVarListChanged)
    Q_PROPERTY(uint videoViewCount READ videoViewCount NOTIFY videoViewCountChanged)
public:
    VideoViewManager(ushort count, QObject *parent = nullptr);
    // Releases every output (clear()).
    ~VideoViewManager() override;

    // Before the first slot is set: the H.265 frames' source and the user
    // model for the outputs made (null: the cloud's, the defaults).
    void setFrameSource(DeviceVideoProtocol *source);
    void setUserModel(VELKLinkUser *user);

    QList<VideoViewSource *> videoViewList() const { return m_slots; }
    QVariantList videoViewVarList() const;
    // The slots that are not empty.
    uint videoViewCount() const { return m_videoViewCount; }
    // The outputs in use, each with its use count (the slots showing it).
    QList<VideoOutput *> outputs() const { return m_outputs; }

    // Shows the device's camera channel in slot index (0 .. count - 1); an
    // empty deviceID empties the slot.
    Q_INVOKABLE void setVideoParameterByIndex(int index, QByteArray deviceID, uchar cameraChannel = 0);
    // Empties every slot and releases the outputs; their backends end in
    // parallel, within VideoOutput::CloseWaitMs in all (after which any that
    // has not ended is left to end on its own).
    Q_INVOKABLE void clear();
    // Moves the slots that show something to the front, in their order.
    Q_INVOKABLE void compact();
    // After a change of language: the outputs' texts in the new one.
    void retranslate();

signals:
    void videoViewListChanged(QList<VideoViewSource *> videoViewList);
    void videoViewCountChanged(uint videoViewCount);
    void videoViewVarListChanged(QVariantList videoViewVarList);

public slots:
    void setVideoViewList(const QList<VideoViewSource *> &videoViewList);
    void setVideoViewCount(uint videoViewCount);

private:
    // Takes one use of the output; when none is left the output is
    // removed and closed: requestClose() now, finished by finishReleases().
    void releaseOutput(VideoOutput *output);
    void finishReleases();
    void emitListChanged();

    QList<VideoViewSource *> m_slots;
    QList<VideoOutput *> m_outputs;
    QList<VideoOutput *> m_closing;
    uint m_videoViewCount = 0;
    QPointer<DeviceVideoProtocol> m_frameSource;
    QPointer<VELKLinkUser> m_user;
};
