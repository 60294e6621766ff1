#include "DeviceListModel.h"

#include <QSet>

#include <algorithm>

namespace {

int indexOf(const QVector<QPointer<QObject>> &rows, const QObject *device)
{
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).data() == device) {
            return i;
        }
    }
    return -1;
}

// The entries of `positions` (distinct numbers) that form a longest
// increasing run, not necessarily contiguous: the rows that can stay where
// they are while the others move around them.
QVector<bool> longestIncreasing(const QVector<int> &positions)
{
    QVector<int> tails; // tails[k]: the entry ending the best run of length k + 1
    QVector<int> previous(positions.size(), -1);
    for (int i = 0; i < positions.size(); ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), positions.at(i),
                                         [&](int entry, int value) { return positions.at(entry) < value; });
        const int length = int(at - tails.begin());
        if (length > 0) {
            previous[i] = tails.at(length - 1);
        }
        if (at == tails.end()) {
            tails.append(i);
        } else {
            *at = i;
        }
    }
    QVector<bool> kept(positions.size(), false);
    for (int i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = previous.at(i)) {
        kept[i] = true;
    }
    return kept;
}

} // namespace

DeviceListModel::DeviceListModel(QObject *parent) : QAbstractListModel(parent) {}

QVariantList DeviceListModel::devices() const
{
    QVariantList list;
    list.reserve(rows.size());
    for (const QPointer<QObject> &device : rows) {
        list.append(QVariant::fromValue(device.data()));
    }
    return list;
}

void DeviceListModel::setDevices(const QVariantList &devices)
{
    QVector<QObject *> target;
    target.reserve(devices.size());
    QSet<QObject *> seen;
    bool keyed = true;
    for (const QVariant &v : devices) {
        QObject *device = v.value<QObject *>();
        keyed = keyed && device && !seen.contains(device);
        seen.insert(device);
        target.append(device);
    }
    const int before = rows.size();
    if (!keyed) {
        reset(target);
    } else {
        // Rows whose device left the list (or was destroyed) go first.
        for (int i = rows.size() - 1; i >= 0; --i) {
            if (!rows.at(i) || !seen.contains(rows.at(i).data())) {
                beginRemoveRows(QModelIndex(), i, i);
                rows.removeAt(i);
                endRemoveRows();
            }
        }
        // The longest run of rows already in the new order stays; every
        // other device, in the new order, moves (or is inserted) right
        // behind the device that precedes it there. Those behind which it
        // goes are in their final order by then, so the rows end up as the
        // list is, with as few moves as can be.
        QVector<int> positions;
        positions.reserve(rows.size());
        for (const QPointer<QObject> &device : rows) {
            positions.append(target.indexOf(device.data()));
        }
        const QVector<bool> kept = longestIncreasing(positions);
        QSet<QObject *> staying;
        for (int i = 0; i < rows.size(); ++i) {
            if (kept.at(i)) {
                staying.insert(rows.at(i).data());
            }
        }
        for (int i = 0; i < target.size(); ++i) {
            QObject *device = target.at(i);
            if (staying.contains(device)) {
                continue;
            }
            const int to = i == 0 ? 0 : indexOf(rows, target.at(i - 1)) + 1;
            const int from = indexOf(rows, device);
            if (from < 0) {
                beginInsertRows(QModelIndex(), to, to);
                rows.insert(to, device);
                endInsertRows();
            } else if (from != to && from + 1 != to) {
                beginMoveRows(QModelIndex(), from, from, QModelIndex(), to);
                rows.move(from, to > from ? to - 1 : to);
                endMoveRows();
            }
        }
        Q_ASSERT(std::equal(rows.cbegin(), rows.cend(), target.cbegin(), target.cend(),
                            [](const QPointer<QObject> &row, const QObject *device) { return row == device; }));
    }
    if (rows.size() != before) {
        emit countChanged();
    }
    emit devicesChanged();
}

void DeviceListModel::reset(const QVector<QObject *> &target)
{
    beginResetModel();
    rows.clear();
    for (QObject *device : target) {
        rows.append(device);
    }
    endResetModel();
}

int DeviceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows.size();
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    if (role != DeviceRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return QVariant();
    }
    return QVariant::fromValue(rows.at(index.row()).data());
}

QHash<int, QByteArray> DeviceListModel::roleNames() const
{
    return {{DeviceRole, QByteArrayLiteral("device")}};
}
