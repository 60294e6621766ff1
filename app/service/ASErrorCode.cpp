#include "ASErrorCode.h"

QString ASErrorCode::toString(int code)
{
    switch (code) {
    case Ok:
        return tr("ok");
    case Timeout:
        return tr("timeout");
    case NetworkError:
        return tr("network error");
    case ServiceAlreadyClosed:
        return tr("service already closed");
    case TypeCastError:
        return tr("type cast error");
    case MessagePermissionDenied:
        return tr("message permission denied");
    default: // RouteRejected has no text of its own
        return QString();
    }
}
