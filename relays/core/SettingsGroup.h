#pragma once
// Enters a QSettings group and leaves it when it goes out of scope, so that
// an early return leaves the settings in the group it found them in (not
// exported).
#include <QSettings>

class SettingsGroup
{
public:
    SettingsGroup(QSettings *settings, const QString &group) : m_settings(settings)
    {
        m_settings->beginGroup(group);
    }
    ~SettingsGroup() { m_settings->endGroup(); }
    SettingsGroup(const SettingsGroup &) = delete;
    SettingsGroup &operator=(const SettingsGroup &) = delete;

private:
    QSettings *m_settings;
};
