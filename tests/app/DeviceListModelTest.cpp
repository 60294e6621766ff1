// The list model of the device lists: each new list reaches the rows as
// removals, insertions and moves (as few as can be), never as a reset,
// so that every row of a device still listed keeps its index object (and a
// view its delegate); a list it cannot key (a device twice, a null) resets.
#include "DeviceListModel.h"

#include "qt_printers.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// Devices named by one letter each; "" is the empty list, '0' a null entry.
class Devices
{
public:
    QObject *operator[](QChar name)
    {
        if (name == QLatin1Char('0')) {
            return nullptr;
        }
        auto &device = made[name.unicode()];
        if (!device) {
            device = std::make_unique<QObject>();
            device->setObjectName(name);
        }
        return device.get();
    }

    QVariantList list(const QString &names)
    {
        QVariantList list;
        for (QChar name : names) {
            list.append(QVariant::fromValue((*this)[name]));
        }
        return list;
    }

private:
    std::map<ushort, std::unique_ptr<QObject>> made;
};

QString names(const DeviceListModel &model)
{
    QString text;
    for (int row = 0; row < model.rowCount(); ++row) {
        auto *device = model.data(model.index(row)).value<QObject *>();
        text += device ? device->objectName() : QStringLiteral("0");
    }
    return text;
}

struct Change
{
    const char *before;
    const char *after;
    int removed;
    int inserted;
    int moved;
    bool reset;
};

class DeviceListModelChange : public ::testing::TestWithParam<Change>
{
};

TEST_P(DeviceListModelChange, ReachesTheRowsInPlace)
{
    const Change change = GetParam();
    Devices devices;
    DeviceListModel model;
    model.setDevices(devices.list(QString::fromLatin1(change.before)));
    ASSERT_EQ(names(model), QString::fromLatin1(change.before));

    // Every row's index object, to follow each device through the change.
    std::vector<std::pair<QPersistentModelIndex, QObject *>> held;
    for (int row = 0; row < model.rowCount(); ++row) {
        held.emplace_back(QPersistentModelIndex(model.index(row)), model.data(model.index(row)).value<QObject *>());
    }
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy count(&model, &DeviceListModel::countChanged);
    QSignalSpy listChanged(&model, &DeviceListModel::devicesChanged);

    const QString after = QString::fromLatin1(change.after);
    model.setDevices(devices.list(after));

    EXPECT_EQ(names(model), after);
    EXPECT_EQ(model.count(), after.size());
    EXPECT_EQ(removed.count(), change.removed);
    EXPECT_EQ(inserted.count(), change.inserted);
    EXPECT_EQ(moved.count(), change.moved);
    EXPECT_EQ(reset.count(), change.reset ? 1 : 0);
    EXPECT_EQ(count.count(), after.size() != int(qstrlen(change.before)) ? 1 : 0);
    EXPECT_EQ(listChanged.count(), 1);
    if (!change.reset) {
        // A device still listed keeps its index object, now at its new row;
        // one no longer listed has lost it.
        for (const auto &[index, device] : held) {
            if (!device) {
                continue;
            }
            const bool listed = after.contains(device->objectName());
            ASSERT_EQ(index.isValid(), listed) << device->objectName().toStdString();
            if (listed) {
                EXPECT_EQ(index.row(), after.indexOf(device->objectName())) << device->objectName().toStdString();
                EXPECT_EQ(index.data(DeviceListModel::DeviceRole).value<QObject *>(), device);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DeviceListModelChange,
    ::testing::Values(
        // The same list again (a periodic refresh, a rename): nothing.
        Change{"ABCD", "ABCD", 0, 0, 0, false},
        // A device comes online (to the front) or goes offline (to the back):
        // one move each.
        Change{"ABCD", "CABD", 0, 0, 1, false}, Change{"ABCD", "BCDA", 0, 0, 1, false},
        Change{"ABCD", "ABDC", 0, 0, 1, false},
        // Added at either end, taken out of the middle.
        Change{"AB", "ABC", 0, 1, 0, false}, Change{"AB", "CAB", 0, 1, 0, false},
        Change{"ABC", "AC", 1, 0, 0, false},
        // From and to an empty list (sign-in, sign-out).
        Change{"", "ABC", 0, 3, 0, false}, Change{"ABC", "", 3, 0, 0, false},
        // Everything at once: two out, one in, one moved.
        Change{"ABCDE", "EBFD", 2, 1, 1, false},
        // Reversed: all but one move.
        Change{"ABCD", "DCBA", 0, 0, 3, false},
        // A list it cannot key: a device twice, a null entry.
        Change{"AB", "AAB", 0, 0, 0, true}, Change{"AB", "A0B", 0, 0, 0, true},
        // And back from such a list, keyed again.
        Change{"A0B", "AB", 1, 0, 0, false}));

TEST(DeviceListModel, OffersEachDeviceAsItsRole)
{
    Devices devices;
    DeviceListModel model;
    EXPECT_EQ(model.roleNames(), (QHash<int, QByteArray>{{DeviceListModel::DeviceRole, "device"}}));
    model.setDevices(devices.list(QStringLiteral("AB")));
    EXPECT_EQ(model.data(model.index(1)).value<QObject *>(), devices['B']);
    EXPECT_FALSE(model.data(model.index(1), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(2)).isValid());
    const QVariantList read = model.devices();
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read.at(0).value<QObject *>(), devices['A']);
}

TEST(DeviceListModel, ADeviceDestroyedWhileListedReadsNullAndGoesWithTheNextList)
{
    Devices devices;
    auto *gone = new QObject;
    DeviceListModel model;
    model.setDevices({QVariant::fromValue(devices['A']), QVariant::fromValue(gone), QVariant::fromValue(devices['B'])});
    delete gone;
    EXPECT_EQ(names(model), QStringLiteral("A0B"));

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setDevices(devices.list(QStringLiteral("BA")));
    EXPECT_EQ(names(model), QStringLiteral("BA"));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(reset.count(), 0);
}

} // namespace
