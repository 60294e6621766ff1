#pragma once

#include <QObject>

class QSettings;

// How often the team views refresh their lists (uncreatable QML type
// "TeamConfiguration" of "VELK.Config"). The setters take any value.
class TeamConfiguration : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int refreshRate READ refreshRate WRITE setRefreshRate NOTIFY refreshRateChanged)
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled WRITE setRefreshEnabled NOTIFY refreshEnabledChanged)
public:
    static constexpr int DefaultRefreshRate = 5000;       // ms
    static constexpr int MinimumStoredRefreshRate = 1000; // ms, applied when loading

    explicit TeamConfiguration(QObject *parent = nullptr) : QObject(parent) {}

    int refreshRate() const { return _refreshRate; }
    bool refreshEnabled() const { return _refreshEnabled; }

public slots:
    void setRefreshRate(int refreshRate);
    void setRefreshEnabled(bool refreshEnabled);

signals:
    void refreshRateChanged(int refreshRate);
    void refreshEnabledChanged(bool refreshEnabled);

private:
    int _refreshRate = DefaultRefreshRate;
    bool _refreshEnabled = true;
};

// The team list refresh settings (QML singleton "Configuration" of
// "VELK.Config"), read from the group "Team" once at start-up and written
// back at once; later changes are not kept.
class Configuration : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TeamConfiguration *team READ team WRITE setTeam NOTIFY teamChanged)
public:
    explicit Configuration(QObject *parent = nullptr);

    TeamConfiguration *team() const { return _team; }

    // Null settings: nothing. A stored rate below 1000 ms is read as 1000.
    void load(QSettings *settings);
    void save(QSettings *settings) const;

public slots:
    // Neither takes the new object nor deletes the old one.
    void setTeam(TeamConfiguration *team);

signals:
    void teamChanged(TeamConfiguration *team);

private:
    TeamConfiguration *_team = nullptr;
};
