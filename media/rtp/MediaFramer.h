/*
 * Interface between a source of units and a consumer of frames: write takes one unit with its
 * timestamp, and frame delivers the joined result.
 */
#pragma once
// A stage that gathers elementary-stream units into whole frames.
#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QtGlobal>

class MediaFramer : public QObject
{
    Q_OBJECT
public:
    struct FrameParams
    {
        // Nonzero marks a key frame.
        quint8 keyFrame = 0;
        quint32 timestamp = 0; // RTP timestamp
    };

    explicit MediaFramer(QObject *parent = nullptr);
    ~MediaFramer() override;

signals:
    void frame(QByteArray data, MediaFramer::FrameParams params);

public slots:
    virtual void write(QByteArray data, MediaFramer::FrameParams params) = 0;
    virtual void flush() = 0;
};

Q_DECLARE_METATYPE(MediaFramer::FrameParams)
