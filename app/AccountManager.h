#pragma once

#include <QAbstractListModel>
#include <QStringList>

// The accounts that signed in successfully before, most recent first, at
// most maxRememberAccountCount when adding (uncreatable QML type
// "AccountModel"). Loaded from the group "Accounts" of the settings file
// and written back after every change. GUI thread.
class AccountModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int maxRememberAccountCount READ maxRememberAccountCount WRITE setMaxRememberAccountCount
                   NOTIFY maxRememberAccountCountChanged)
public:
    enum Roles
    {
        AccountRole = Qt::UserRole + 1
    };

    explicit AccountModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int maxRememberAccountCount() const { return _maxRememberAccountCount; }
    // Takes effect at the next add; the list is not trimmed now.
    void setMaxRememberAccountCount(int count);

    // Puts the account first (new, or moved from its row); false for an
    // empty account. Saves in every other case.
    Q_INVOKABLE bool add(QString account);
    Q_INVOKABLE bool remove(int index);
    // The first row holding exactly that account; -1 when none.
    Q_INVOKABLE int indexOf(QString account) const;

    QStringList accounts() const { return _accounts; }

    void load();
    void save() const;

signals:
    void maxRememberAccountCountChanged(int maxRememberAccountCount);

private:
    int _maxRememberAccountCount = 10;
    QStringList _accounts;
};

// Owner of the remembered accounts (QML singleton "AccountManager" of
// "VELK.Account").
class AccountManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AccountModel *rememberAccounts READ rememberAccounts WRITE setRememberAccounts NOTIFY
                   rememberAccountsChanged)
public:
    explicit AccountManager(QObject *parent = nullptr);

    AccountModel *rememberAccounts() const { return _rememberAccounts; }
    void setRememberAccounts(AccountModel *rememberAccounts);

    // Reads the list from the settings file (once, at start-up).
    void load();

signals:
    void rememberAccountsChanged(AccountModel *rememberAccounts);

private:
    AccountModel *_rememberAccounts = nullptr;
};
