#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVector>

// QML type "DeviceListModel" of "View.Controller": a list of device objects
// (the terminals of a QVariantList such as VELKLinkUser.devices, a team's
// devices or DeviceController.observableDevices) as a list model whose rows
// follow each new value of `devices` by removing, inserting and moving rows,
// never by a reset. A view's delegate of a device that stays in the list is
// kept across any change of the list: an open menu stays open, a half-typed
// text stays, the picture is not loaded again; the delegate follows the
// device's own changes (name, online state) through the device's properties.
//
// Rows are keyed by object identity; the one role "device" is the object.
// A list that holds an object twice, or a null entry, replaces the rows
// with a reset. GUI thread.
class DeviceListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QVariantList devices READ devices WRITE setDevices NOTIFY devicesChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role
    {
        DeviceRole = Qt::UserRole + 1
    };

    explicit DeviceListModel(QObject *parent = nullptr);

    QVariantList devices() const;
    void setDevices(const QVariantList &devices);
    int count() const { return rows.size(); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = DeviceRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void devicesChanged();
    void countChanged();

private:
    void reset(const QVector<QObject *> &target);

    // A device destroyed while still listed reads as null until the next
    // value of `devices` takes its row out.
    QVector<QPointer<QObject>> rows;
};
