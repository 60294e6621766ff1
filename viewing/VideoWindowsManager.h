#pragma once
// The grid of the video view: 1, 2, 4 or 8 windows (rows x columns 1x1,
// 1x2, 2x2, 2x4), kept in the settings as "General/windowsCount". A grid
// smaller than the number of viewers playing is refused with `error`.
//
// QML: singleton "VideoWindowsManager" of "PX.Managers" 1.0 (the
// application's object). GUI thread.
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

Q_DECLARE_LOGGING_CATEGORY(lcVideoWindowsManager)

class VideoViewManager;

class VideoWindowsManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int windowsCount READ windowsCount WRITE setWindowsCount NOTIFY windowsCountChanged)
    Q_PROPERTY(int rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(int columns READ columns NOTIFY columnsChanged)
public:
    enum WindowsCount
    {
        Windows1x1 = 1,
        Windows1x2 = 2,
        Windows2x2 = 4,
        Windows2x4 = 8
    };
    Q_ENUM(WindowsCount)

    // Starts with one window (and stores 1).
    explicit VideoWindowsManager(QObject *parent = nullptr);

    // The viewer slots whose playing count bounds the grid, and which a new
    // grid compacts (the application's manager; none: no bound).
    void setVideoViewManager(VideoViewManager *manager);

    int windowsCount() const { return m_windowsCount; }
    int rows() const { return m_rows; }
    int columns() const { return m_columns; }

    // Refused (error) below the number of viewers playing. Only 1, 2, 4 and
    // 8 change the grid and are stored; any other count is logged and
    // changes nothing, but the change signals are emitted all the same, so
    // that a view shows the grid that stands.
    void setWindowsCount(int count);

signals:
    void windowsCountChanged();
    void rowsChanged();
    void columnsChanged();
    // The refusal, or a count the settings file did not take, translated,
    // for the view to show.
    void error(QString msg);

private:
    int m_windowsCount = 1;
    int m_rows = 1;
    int m_columns = 1;
    QPointer<VideoViewManager> m_viewManager;
};
