/*
 * Keeps a flat list of relay pointers in display order and tells attached views about each change.
 * insertionRow() picks the place for a relay, and both add() and addNotNotify() rely on it. Single
 * changes are announced row by row, while a batch or clear() is announced as one model reset.
 */
#include "RemoverConfigurationListModel.h"

#include "RemoverConfiguration.h"

RemoverConfigurationListModel::RemoverConfigurationListModel(QObject *parent) : QAbstractListModel(parent) {}

int RemoverConfigurationListModel::rowCount(const QModelIndex &parent) const
{
    // The list has no nested levels, so a valid parent has no children.
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant RemoverConfigurationListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size()) {
        return {};
    }
    if (role != Qt::DisplayRole && role != ConfigurationRole) {
        return {};
    }
    return QVariant::fromValue(m_rows.at(index.row()));
}

QHash<int, QByteArray> RemoverConfigurationListModel::roleNames() const
{
    return {{ConfigurationRole, QByteArrayLiteral("configuration")}};
}

// Works for online and offline relays alike, looking only at the rows already there. With rows A
// online, B online, C offline, another relay of B gets row 1, and one of a new device D gets row
// 2.
int RemoverConfigurationListModel::insertionRow(RemoverConfiguration *configuration) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        RemoverConfiguration *row = m_rows.at(i);
        if (row->deviceID() == configuration->deviceID() || !row->online()) {
            return i;
        }
    }
    return m_rows.size();
}

void RemoverConfigurationListModel::add(RemoverConfiguration *configuration)
{
    if (!configuration) {
        return;
    }
    const int row = insertionRow(configuration);
    beginInsertRows(QModelIndex(), row, row);
    m_rows.insert(row, configuration);
    endInsertRows();
}

void RemoverConfigurationListModel::addNotNotify(RemoverConfiguration *configuration)
{
    if (configuration) {
        // Views are not told of this row, so the call belongs between beginBatch() and endBatch().
        m_rows.insert(insertionRow(configuration), configuration);
    }
}

void RemoverConfigurationListModel::remove(RemoverConfiguration *configuration)
{
    const int row = m_rows.indexOf(configuration);
    // indexOf() gives -1 for a relay not in the list, which must not reach beginRemoveRows().
    if (row < 0) {
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

void RemoverConfigurationListModel::updateOnlineStatus(QByteArray deviceID, bool)
{
    // Take the device's rows out, then put each back where it belongs now.
    QList<RemoverConfiguration *> moving;
    // Going backwards keeps the indexes still to be visited valid after takeAt(), and prepend()
    // restores the original order.
    for (int i = m_rows.size() - 1; i >= 0; --i) {
        if (m_rows.at(i)->deviceID() == deviceID) {
            beginRemoveRows(QModelIndex(), i, i);
            moving.prepend(m_rows.takeAt(i));
            endRemoveRows();
        }
    }
    // From the last: a row goes in before the device's rows already back,
    // so the device's rows keep their order.
    for (auto it = moving.crbegin(); it != moving.crend(); ++it) {
        add(*it);
    }
}

void RemoverConfigurationListModel::beginBatch()
{
    beginResetModel();
}

void RemoverConfigurationListModel::endBatch()
{
    endResetModel();
}

void RemoverConfigurationListModel::clear()
{
    beginResetModel();
    // Only the pointers are dropped; the relays themselves are not deleted here.
    m_rows.clear();
    endResetModel();
}
