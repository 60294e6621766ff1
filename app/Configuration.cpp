/*
 * Keeps the team refresh settings and copies them between the live object and QSettings under one
 * group. Loading goes through the setters, so listeners hear of a value only when it differs from
 * the current one.
 */
#include "Configuration.h"

#include "AppSettings.h"

#include <QSettings>

void TeamConfiguration::setRefreshRate(int refreshRate)
{
    if (refreshRate == _refreshRate) {
        return;
    }
    _refreshRate = refreshRate;
    emit refreshRateChanged(_refreshRate);
}

void TeamConfiguration::setRefreshEnabled(bool refreshEnabled)
{
    if (refreshEnabled == _refreshEnabled) {
        return;
    }
    _refreshEnabled = refreshEnabled;
    emit refreshEnabledChanged(_refreshEnabled);
}

// The first team object is a child, so it stays until this object goes even if setTeam replaces
// it.
Configuration::Configuration(QObject *parent) : QObject(parent), _team(new TeamConfiguration(this)) {}

void Configuration::setTeam(TeamConfiguration *team)
{
    if (team == _team) {
        return;
    }
    _team = team;
    emit teamChanged(_team);
}

void Configuration::load(QSettings *settings)
{
    if (!settings || !_team) {
        return;
    }
    settings->beginGroup(QLatin1String(AppSettings::TeamGroup));
    // A missing key gives 5000; text that is no number gives 0, which the next step raises to
    // 1000.
    const int rate =
        settings->value(QLatin1String(AppSettings::TeamRefreshRateKey), TeamConfiguration::DefaultRefreshRate)
            .toInt();
    _team->setRefreshRate(qMax(rate, int(TeamConfiguration::MinimumStoredRefreshRate)));
    _team->setRefreshEnabled(
        settings->value(QLatin1String(AppSettings::TeamRefreshEnabledKey), true).toBool());
    settings->endGroup();
}

void Configuration::save(QSettings *settings) const
{
    if (!settings || !_team) {
        return;
    }
    settings->beginGroup(QLatin1String(AppSettings::TeamGroup));
    // Written without the minimum: a rate of 200 is stored as 200 and loads as 1000.
    settings->setValue(QLatin1String(AppSettings::TeamRefreshRateKey), _team->refreshRate());
    settings->setValue(QLatin1String(AppSettings::TeamRefreshEnabledKey), _team->refreshEnabled());
    settings->endGroup();
}
