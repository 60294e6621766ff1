/*
 * Keeps an include and an exclude set of ids for each direction and decides from them whether an
 * id is allowed. Direction doubles as the list index, so methods check it before they index: Both
 * (2) would lie past the end.
 */
#include "RoleMavlinkCommandSupport.h"

RoleMavlinkCommandSupport::RoleMavlinkCommandSupport(QObject *parent)
    : QObject(parent), m_includes{{}, {}}, m_excludes{{}, {}}
{
}

bool RoleMavlinkCommandSupport::isAllowed(const Direction &direction, const uint &id) const
{
    // Exclusion wins. With includes {0, 1} and excludes {1}, only 0 is allowed; with no includes
    // and the same excludes, everything but 1 is.
    return !isExcluded(direction, id) && isIncluded(direction, id);
}

void RoleMavlinkCommandSupport::add(QList<QSet<uint>> &sets, Direction direction, uint id)
{
    if (direction == Both) {
        sets[Send].insert(id);
        sets[Recv].insert(id);
    } else if (direction == Send || direction == Recv) {
        sets[direction].insert(id);
    }
}

// True means that the direction was valid, not that the id was in the set.
bool RoleMavlinkCommandSupport::remove(QList<QSet<uint>> &sets, Direction direction, uint id)
{
    if (direction == Both) {
        sets[Send].remove(id);
        sets[Recv].remove(id);
        return true;
    }
    if (direction == Send || direction == Recv) {
        sets[direction].remove(id);
        return true;
    }
    return false;
}

void RoleMavlinkCommandSupport::addInclude(const Direction &direction, const uint &id)
{
    add(m_includes, direction, id);
}

void RoleMavlinkCommandSupport::addExclude(const Direction &direction, const uint &id)
{
    add(m_excludes, direction, id);
}

// Removing the last included id empties the set, which then lets through every id that is not
// excluded.
bool RoleMavlinkCommandSupport::removeInclude(const Direction &direction, const uint &id)
{
    return remove(m_includes, direction, id);
}

bool RoleMavlinkCommandSupport::removeExclude(const Direction &direction, const uint &id)
{
    return remove(m_excludes, direction, id);
}

bool RoleMavlinkCommandSupport::isExcluded(const Direction &direction, const uint &id) const
{
    if (direction != Send && direction != Recv) {
        return true;
    }
    return m_excludes.at(direction).contains(id);
}

bool RoleMavlinkCommandSupport::isIncluded(const Direction &direction, const uint &id) const
{
    if (direction != Send && direction != Recv) {
        return false;
    }
    const QSet<uint> &set = m_includes.at(direction);
    return set.isEmpty() || set.contains(id);
}
