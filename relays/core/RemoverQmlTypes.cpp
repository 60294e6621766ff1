/*
 * Makes the relay classes known to QML under the given module name, version 1.0, and registers
 * their pointer types with Qt's meta-type system. It has to run before QML that imports the module
 * is loaded.
 */
#include "RemoverQmlTypes.h"

#include "LinkConfiguration.h"
#include "LinkInterface.h"
#include "RemoverConfiguration.h"
#include "RemoverConfigurationListModel.h"
#include "TransmissionProtocol.h"

#include <QtQml>

void registerRemoverQmlTypes(const char *uri)
{
    // Uncreatable types still give QML their enums, such as RemoverConfiguration.OpenedStatus; the
    // last argument is the error text shown when QML tries to create one.
    qmlRegisterUncreatableType<RemoverConfiguration>(uri, 1, 0, "RemoverConfiguration",
                                                     QStringLiteral("RemoverConfiguration Instance"));
    qmlRegisterUncreatableType<LinkConfiguration>(uri, 1, 0, "LinkConfiguration",
                                                  QStringLiteral("LinkConfiguration Instance"));
    qmlRegisterUncreatableType<TransmissionProtocol>(uri, 1, 0, "TransmissionProtocol",
                                                     QStringLiteral("TransmissionProtocol Instance"));
    qmlRegisterUncreatableType<LinkInterface>(uri, 1, 0, "LinkInterface",
                                              QStringLiteral("LinkInterface Instance"));
    qmlRegisterUncreatableType<RemoverConfigurationListModel>(uri, 1, 0, "RemoverConfigurationListModel",
                                                              QStringLiteral("Uncreatable the Component!"));
    // Registered pointer types can be carried as arguments of queued signals.
    qRegisterMetaType<RemoverConfiguration *>();
    qRegisterMetaType<LinkConfiguration *>();
    qRegisterMetaType<TransmissionProtocol *>();
    qRegisterMetaType<LinkInterface *>();
    qRegisterMetaType<RemoverConfigurationListModel *>();
}
