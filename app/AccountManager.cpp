/*
 * Keeps a most-recent-first list of account names for views and mirrors it to the settings.
 * Changes go through add() and remove(), which alter the list between the model's begin and end
 * notifications and then rewrite the stored group with save(). load() works the other way and
 * replaces the whole list, so it has to run before the first add(): otherwise that add() saves a
 * list of one over the stored accounts.
 */
#include "AccountManager.h"

#include "AppSettings.h"
#include "IniEntries.h"

#include <QSettings>

AccountModel::AccountModel(QObject *parent) : QAbstractListModel(parent) {}

int AccountModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _accounts.size();
}

QVariant AccountModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _accounts.size() ||
        (role != Qt::DisplayRole && role != AccountRole)) {
        return {};
    }
    return _accounts.at(index.row());
}

QHash<int, QByteArray> AccountModel::roleNames() const
{
    return {{AccountRole, QByteArrayLiteral("account")}};
}

void AccountModel::setMaxRememberAccountCount(int count)
{
    if (count == _maxRememberAccountCount) {
        return;
    }
    _maxRememberAccountCount = count;
    emit maxRememberAccountCountChanged(_maxRememberAccountCount);
}

bool AccountModel::add(QString account)
{
    if (account.isEmpty()) {
        return false;
    }
    const int row = indexOf(account);
    // With a limit of 3 and rows a, b, c, adding d drops c and gives d, a, b. The isEmpty() test
    // keeps removeLast() off an empty list when the limit is 0 or negative.
    if (row < 0) {
        // One row makes room, even when the capacity was lowered below the
        // count: the list shrinks only through remove().
        if (_accounts.size() >= _maxRememberAccountCount && !_accounts.isEmpty()) {
            const int last = _accounts.size() - 1;
            beginRemoveRows(QModelIndex(), last, last);
            _accounts.removeLast();
            endRemoveRows();
        }
        beginInsertRows(QModelIndex(), 0, 0);
        _accounts.prepend(account);
        endInsertRows();
    } else if (row > 0) {
        // The destination row is counted before the move. Moving up, it equals the index that
        // QList::move() expects; moving down, the two would differ by one.
        if (beginMoveRows(QModelIndex(), row, row, QModelIndex(), 0)) {
            _accounts.move(row, 0);
            endMoveRows();
        }
    }
    save();
    return true;
}

bool AccountModel::remove(int index)
{
    if (index < 0 || index >= _accounts.size()) {
        return false;
    }
    beginRemoveRows(QModelIndex(), index, index);
    _accounts.removeAt(index);
    endRemoveRows();
    save();
    return true;
}

int AccountModel::indexOf(QString account) const
{
    return _accounts.indexOf(account);
}

void AccountModel::load()
{
    QStringList entries;
    AppSettings::read([&entries](QSettings &settings) {
        settings.beginGroup(QLatin1String(AppSettings::AccountsGroup));
        bool isCount = false;
        const int count =
            IniEntries::storedInt(settings.value(QLatin1String(AppSettings::AccountsCountKey), 0), &isCount);
        // Entries 0 to count-1 in index order; the count read from the file
        // bounds nothing, the entries that are there do.
        const QString entryKey = QString::fromLatin1(AppSettings::AccountEntryKey);
        const QString prefix = entryKey.left(entryKey.indexOf(QLatin1String("%1")));
        for (const int index : IniEntries::numbers(settings.childKeys(), prefix)) {
            // With a count of 2 and stored entries 0, 1 and 2, only 0 and 1 are taken. If isCount
            // is false, nothing is.
            if (isCount && index < count) {
                entries.append(settings.value(entryKey.arg(index)).toString());
            }
        }
        settings.endGroup();
    });
    beginResetModel();
    _accounts.clear();
    for (const QString &account : qAsConst(entries)) {
        // Blank entries are dropped as add() refuses them, and later rows close the gap: a, blank,
        // b become rows 0 and 1.
        if (!account.isEmpty()) {
            _accounts.append(account);
        }
    }
    endResetModel();
}

void AccountModel::save() const
{
    const QString group = QLatin1String(AppSettings::AccountsGroup) + QLatin1Char('/');
    // Full paths of the keys the callback below writes relative to its group; two accounts give
    // three paths. Keep both loops in step.
    QStringList sets{group + QLatin1String(AppSettings::AccountsCountKey)};
    for (int i = 0; i < _accounts.size(); ++i) {
        sets.append(group + QString::fromLatin1(AppSettings::AccountEntryKey).arg(i));
    }
    AppSettings::change(
        QStringLiteral("the remembered accounts (%1)").arg(QLatin1String(AppSettings::AccountsGroup)),
        [this](QSettings &settings) {
            settings.beginGroup(QLatin1String(AppSettings::AccountsGroup));
            settings.setValue(QLatin1String(AppSettings::AccountsCountKey), _accounts.size());
            // Entries above a smaller new count stay in the file; load
            // ignores them.
            for (int i = 0; i < _accounts.size(); ++i) {
                settings.setValue(QString::fromLatin1(AppSettings::AccountEntryKey).arg(i), _accounts.at(i));
            }
            settings.endGroup();
        },
        sets);
}

AccountManager::AccountManager(QObject *parent) : QObject(parent), _rememberAccounts(new AccountModel(this))
{
}

void AccountManager::setRememberAccounts(AccountModel *rememberAccounts)
{
    if (rememberAccounts == _rememberAccounts) {
        return;
    }
    // The model is neither reparented nor is the former one deleted: the constructor's model stays
    // a child of this manager, and a model passed in must be kept alive by its owner. Null is
    // accepted, hence the test in load().
    _rememberAccounts = rememberAccounts;
    emit rememberAccountsChanged(_rememberAccounts);
}

void AccountManager::load()
{
    if (_rememberAccounts) {
        _rememberAccounts->load();
    }
}
