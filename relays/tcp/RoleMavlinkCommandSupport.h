#pragma once

#include <QList>
#include <QObject>
#include <QSet>

// What one role may do under one policy ("message" ids or "command" ids):
// an id is allowed when it is not excluded and the include set is empty or
// holds it. Kept per direction.
class RoleMavlinkCommandSupport : public QObject
{
    Q_OBJECT
public:
    // Any number is a value: a direction that is none of these is neither
    // allowed, added nor removed.
    enum Direction : int
    {
        Send = 0, // "send": what the client sends
        Recv = 1, // "recv": what the client receives
        Both = 2, // "both": either (adding and removing only)
    };
    Q_ENUM(Direction)

    explicit RoleMavlinkCommandSupport(QObject *parent = nullptr);

    virtual bool isAllowed(const Direction &direction, const uint &id) const;
    virtual void addInclude(const Direction &direction, const uint &id);
    virtual void addExclude(const Direction &direction, const uint &id);
    virtual bool removeInclude(const Direction &direction, const uint &id);
    virtual bool removeExclude(const Direction &direction, const uint &id);
    // True for Both: an id is never allowed for an undivided direction.
    virtual bool isExcluded(const Direction &direction, const uint &id) const;
    // True when the set is empty or holds the id; false for Both.
    virtual bool isIncluded(const Direction &direction, const uint &id) const;

private:
    static void add(QList<QSet<uint>> &sets, Direction direction, uint id);
    static bool remove(QList<QSet<uint>> &sets, Direction direction, uint id);

    QList<QSet<uint>> m_includes; // index Send, Recv
    QList<QSet<uint>> m_excludes;
};
