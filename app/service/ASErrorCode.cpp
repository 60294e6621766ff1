#include "ASErrorCode.h"

#include <QObject>

// The texts are translated in the context "QObject", where the catalogues
// keep them.
QString ASErrorCode::toString(int code)
{
    switch (code) {
    case Ok:
        return QObject::tr("ok");
    case Timeout:
        return QObject::tr("timeout");
    case NetworkError:
        return QObject::tr("network error");
    case ServiceAlreadyClosed:
        return QObject::tr("service already closed");
    case TypeCastError:
        return QObject::tr("type cast error");
    case MessagePermissionDenied:
        return QObject::tr("message permission denied");
    default: // RouteRejected has no text of its own
        return QString();
    }
}
