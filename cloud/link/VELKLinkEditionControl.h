/*
 * Gives QML a fixed edition flag and, through Q_ENUM, the two server types that the accessors of
 * VELKLinkGlobal choose by.
 */
#pragma once

#include "velkcloud_export.h"

#include <QObject>

// Which server an accessor speaks of; QML reads isReleaseEdition.
class VELKCLOUD_EXPORT VELKLinkEditionControl : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isReleaseEdition READ isReleaseEdition CONSTANT)
public:
    enum LinkServerType
    {
        ServerTypeTcp = 0,
        ServerTypeUdp = 1
    };
    Q_ENUM(LinkServerType)

    explicit VELKLinkEditionControl(QObject *parent = nullptr) : QObject(parent) {}
    // The property is CONSTANT, so this value must not change during an object's life.
    bool isReleaseEdition() const { return true; }
};
