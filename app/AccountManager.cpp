#include "AccountManager.h"

#include "AppSettings.h"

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
    auto settings = AppSettings::open();
    settings->beginGroup(QLatin1String(AppSettings::AccountsGroup));
    const int count = settings->value(QLatin1String(AppSettings::AccountsCountKey), 0).toInt();
    beginResetModel();
    _accounts.clear();
    for (int i = 0; i < count; ++i) {
        const QString account =
            settings->value(QString::fromLatin1(AppSettings::AccountEntryKey).arg(i)).toString();
        if (!account.isEmpty()) {
            _accounts.append(account);
        }
    }
    settings->endGroup();
    endResetModel();
}

void AccountModel::save() const
{
    auto settings = AppSettings::open();
    settings->beginGroup(QLatin1String(AppSettings::AccountsGroup));
    settings->setValue(QLatin1String(AppSettings::AccountsCountKey), _accounts.size());
    // Entries above a smaller new count stay in the file; load ignores them.
    for (int i = 0; i < _accounts.size(); ++i) {
        settings->setValue(QString::fromLatin1(AppSettings::AccountEntryKey).arg(i), _accounts.at(i));
    }
    settings->endGroup();
}

AccountManager::AccountManager(QObject *parent) : QObject(parent), _rememberAccounts(new AccountModel(this))
{
}

void AccountManager::setRememberAccounts(AccountModel *rememberAccounts)
{
    if (rememberAccounts == _rememberAccounts) {
        return;
    }
    _rememberAccounts = rememberAccounts;
    emit rememberAccountsChanged(_rememberAccounts);
}

void AccountManager::load()
{
    if (_rememberAccounts) {
        _rememberAccounts->load();
    }
}
