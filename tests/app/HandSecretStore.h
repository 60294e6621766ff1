#pragma once

#include "DesktopSecretStore.h"

#include <QStringList>

// A secret store that answers when the test says (its signals, emitted by
// the test), in the order it chooses: what it was asked, in order.
class HandSecretStore : public DesktopSecretStore
{
public:
    HandSecretStore() : DesktopSecretStore(QStringLiteral("KestrowTransmission")) {}
    void read(const QString &) override { asked.append(QStringLiteral("read")); }
    void write(const QString &, const QByteArray &data) override
    {
        asked.append(QStringLiteral("write ") + QString::fromLatin1(data));
    }
    void remove(const QString &) override { asked.append(QStringLiteral("remove")); }
    void checkLock(const QString &, int) override { asked.append(QStringLiteral("check")); }
    QStringList asked;
};
