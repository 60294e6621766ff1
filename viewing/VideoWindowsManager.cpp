/*
 * A requested count is first checked against the playing viewers, then the viewer slots are
 * compacted, and only then is the grid looked up and stored. The constructor takes the same path
 * before a view manager can be set, so neither the check nor the compaction applies to it.
 */
#include "VideoWindowsManager.h"

#include "AppSettings.h"
#include "VideoViewManager.h"

Q_LOGGING_CATEGORY(lcVideoWindowsManager, "PX.Manager.VideoWindowsManager")

VideoWindowsManager::VideoWindowsManager(QObject *parent) : QObject(parent)
{
    // The program starts with one window, whatever was chosen last time.
    setWindowsCount(Windows1x1);
}

void VideoWindowsManager::setVideoViewManager(VideoViewManager *manager)
{
    m_viewManager = manager;
}

void VideoWindowsManager::setWindowsCount(int count)
{
    // Equality passes: with 2 viewers playing, 2 windows are accepted and 1 is refused. A refusal
    // returns before any change signal.
    if (m_viewManager && m_viewManager->videoViewCount() > uint(count)) {
        emit error(tr("窗口数小于正在播放的视频数，不能修改"));
        return;
    }
    if (m_viewManager) {
        m_viewManager->compact();
    }
    struct Grid
    {
        int count;
        int rows;
        int columns;
    };
    static constexpr Grid Grids[] = {
        {Windows1x1, 1, 1}, {Windows1x2, 1, 2}, {Windows2x2, 2, 2}, {Windows2x4, 2, 4}};
    const Grid *grid = nullptr;
    for (const Grid &g : Grids) {
        if (g.count == count) {
            grid = &g;
        }
    }
    if (grid) {
        m_windowsCount = grid->count;
        m_rows = grid->rows;
        m_columns = grid->columns;
        // The members are already set here, so a failed save still leaves the new grid in use.
        if (!AppSettings::setWindowsCount(count)) {
            emit error(tr("视频窗口数未能保存：设置文件无法写入"));
        }
    } else {
        qCWarning(lcVideoWindowsManager) << "Not supported windows count!";
    }
    emit windowsCountChanged();
    emit rowsChanged();
    emit columnsChanged();
}
