#pragma once

#include <QObject>
#include <QString>

// The program's version as the windows show it (QML type "ApplicationVersion").
class ApplicationVersion : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int version READ version CONSTANT)
    Q_PROPERTY(QString versionString READ versionString CONSTANT)
public:
    explicit ApplicationVersion(QObject *parent = nullptr) : QObject(parent) {}

    int version() const { return 1; }
    QString versionString() const { return QStringLiteral("2.2.0"); }
};
