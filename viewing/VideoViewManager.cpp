/*
 * Fills and empties the viewer slots and shares the outputs behind them by use count. A slot's
 * source points to an output; setting a slot reuses the output with the same device and channel or
 * opens a new one, then gives up the old one. Giving up takes two steps: releaseOutput() asks
 * unused outputs to close and collects them in m_closing, and finishReleases() waits for them and
 * deletes them. Slots are changed before the change signals go out, so receivers read the new
 * state.
 */
#include "VideoViewManager.h"

#include "DeviceVideoProtocol.h"
#include "VELKLinkUser.h"
#include "VideoOutput.h"
#include "VideoViewSource.h"

#include <QDeadlineTimer>

VideoViewManager::VideoViewManager(ushort count, QObject *parent) : QObject(parent)
{
    qRegisterMetaType<VideoViewSource *>("VideoViewSource*");
    for (ushort i = 0; i < count; ++i) {
        m_slots.append(nullptr);
    }
}

// Unlike clear() this emits nothing and leaves the slots as they are; the sources made here are
// children of the manager and go with it.
VideoViewManager::~VideoViewManager()
{
    for (VideoViewSource *source : qAsConst(m_slots)) {
        if (source && source->output()) {
            releaseOutput(source->output());
        }
    }
    finishReleases();
}

// Reaches only outputs made afterwards; those already open keep the source they were given.
void VideoViewManager::setFrameSource(DeviceVideoProtocol *source)
{
    m_frameSource = source;
}

void VideoViewManager::setUserModel(VELKLinkUser *user)
{
    m_user = user;
}

// An empty slot becomes an entry holding a null pointer, so that positions in the list remain slot
// numbers.
QVariantList VideoViewManager::videoViewVarList() const
{
    QVariantList list;
    for (VideoViewSource *source : m_slots) {
        list.append(QVariant::fromValue(source));
    }
    return list;
}

void VideoViewManager::setVideoParameterByIndex(int index, QByteArray deviceID, uchar cameraChannel)
{
    if (index < 0 || index >= m_slots.size()) {
        return;
    }
    VideoViewSource *old = m_slots.at(index);
    VideoOutput *oldOutput = old ? old->output() : nullptr;
    // The slot already shows this camera: its stream goes on undisturbed and no signal is emitted.
    if (oldOutput && oldOutput->deviceID() == deviceID && oldOutput->channel() == cameraChannel) {
        return;
    }
    if (!old && deviceID.isEmpty()) {
        return;
    }

    VideoOutput *output = nullptr;
    if (!deviceID.isEmpty()) {
        for (VideoOutput *candidate : qAsConst(m_outputs)) {
            if (candidate->deviceID() == deviceID && candidate->channel() == cameraChannel) {
                output = candidate;
                output->ref();
                break;
            }
        }
        if (!output) {
            output = new VideoOutput(this);
            output->setFrameSource(m_frameSource);
            output->setUserModel(m_user);
            output->setDeviceID(deviceID);
            output->setChannel(cameraChannel);
            output->open();
            m_outputs.append(output);
        }
    }

    if (old) {
        if (oldOutput) {
            releaseOutput(oldOutput);
        }
        old->deleteLater();
    }
    m_slots[index] = output ? new VideoViewSource(output, this) : nullptr;
    // The count changes only when a slot goes from empty to filled or back; replacing one camera
    // by another leaves it the same.
    if (!old && output) {
        ++m_videoViewCount;
    } else if (old && !output && m_videoViewCount > 0) {
        --m_videoViewCount;
    }
    finishReleases();
    emitListChanged();
    emit videoViewCountChanged(m_videoViewCount);
}

// With an output shown in two slots, the first release leaves one use and changes nothing else;
// the second leaves none and starts the closing.
void VideoViewManager::releaseOutput(VideoOutput *output)
{
    if (output->deref() > 0) {
        return;
    }
    m_outputs.removeAll(output);
    output->requestClose();
    m_closing.append(output);
}

void VideoViewManager::finishReleases()
{
    // The backends were all asked to end first; here they get one shared
    // time limit, so that eight close together in the time of one.
    const QDeadlineTimer deadline(VideoOutput::CloseWaitMs);
    // The member is emptied before the waiting starts, so a nested call would not find, and
    // delete, the same outputs again.
    const QList<VideoOutput *> closing = m_closing;
    m_closing.clear();
    for (VideoOutput *output : closing) {
        // Each output gets what the earlier ones left of the limit: after one that took 300 ms,
        // the next has 300 ms less.
        output->finishClose(int(deadline.remainingTime()));
        delete output;
    }
}

void VideoViewManager::clear()
{
    for (int i = 0; i < m_slots.size(); ++i) {
        VideoViewSource *source = m_slots.at(i);
        if (!source) {
            continue;
        }
        if (VideoOutput *output = source->output()) {
            releaseOutput(output);
        }
        source->deleteLater();
        m_slots[i] = nullptr;
    }
    finishReleases();
    if (m_videoViewCount != 0) {
        m_videoViewCount = 0;
        emit videoViewCountChanged(0);
    }
    emitListChanged();
}

void VideoViewManager::retranslate()
{
    for (VideoOutput *output : qAsConst(m_outputs)) {
        output->retranslate();
    }
}

// Slots a, empty, b, empty become a, b, empty, empty. The list is filled up again because its
// length is the number of slots.
void VideoViewManager::compact()
{
    QList<VideoViewSource *> list;
    for (VideoViewSource *source : qAsConst(m_slots)) {
        if (source) {
            list.append(source);
        }
    }
    while (list.size() < m_slots.size()) {
        list.append(nullptr);
    }
    setVideoViewList(list);
}

// Only the pointers are replaced: no output gains or loses a use and videoViewCount stays, which
// fits a new order of the same sources, as from compact().
void VideoViewManager::setVideoViewList(const QList<VideoViewSource *> &videoViewList)
{
    if (m_slots == videoViewList) {
        return;
    }
    m_slots = videoViewList;
    emitListChanged();
}

void VideoViewManager::setVideoViewCount(uint videoViewCount)
{
    if (m_videoViewCount == videoViewCount) {
        return;
    }
    m_videoViewCount = videoViewCount;
    emit videoViewCountChanged(videoViewCount);
}

void VideoViewManager::emitListChanged()
{
    emit videoViewListChanged(m_slots);
    emit videoViewVarListChanged(videoViewVarList());
}
