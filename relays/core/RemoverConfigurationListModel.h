#pragma once
// The relays of one kind as a list model for the transmit panel: one role,
// "configuration" (Qt::UserRole + 1), holding the RemoverConfiguration*.
// Online relays come first: a relay is inserted before the first row of the
// same device or the first offline row.
#include <QAbstractListModel>
#include <QList>

class RemoverConfiguration;

class RemoverConfigurationListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles
    {
        ConfigurationRole = Qt::UserRole + 1
    };

    explicit RemoverConfigurationListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    QList<RemoverConfiguration *> configurations() const { return m_rows; }

    Q_INVOKABLE void add(RemoverConfiguration *configuration);
    Q_INVOKABLE void remove(RemoverConfiguration *configuration);
    // The rows of the device move to where an insertion of them would go
    // now: online devices before offline ones.
    Q_INVOKABLE void updateOnlineStatus(QByteArray deviceID, bool online);
    // A batch of addNotNotify between beginBatch and endBatch is one reset.
    Q_INVOKABLE void beginBatch();
    Q_INVOKABLE void addNotNotify(RemoverConfiguration *configuration);
    Q_INVOKABLE void endBatch();
    void clear();

private:
    int insertionRow(RemoverConfiguration *configuration) const;

    QList<RemoverConfiguration *> m_rows;
};
