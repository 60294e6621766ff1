#pragma once

#include <QCoreApplication>
#include <QMetaType>
#include <QObject>
#include <QString>

// The codes with which a service-channel request fails. A reply emits
// error(code) once; toString() gives the text the user sees (an English
// source text, translated in the context "QObject": the Chinese catalogue
// turns it into Chinese).
class ASErrorCode
{
    Q_GADGET
public:
    enum ECode : qint32
    {
        Ok = 0,                            // never raised
        Timeout = 1001001,                 // no answer within the request's time-out
        NetworkError = 1001002,            // link not usable when sent, or lost while waiting
        ServiceAlreadyClosed = 1001003,    // route removed, or its router destroyed
        TypeCastError = 1002001,           // the routed value is no message reference
        MessagePermissionDenied = 1003001, // refused by the sign-in gate
        RouteRejected = 1004001,           // a router refused the request's route
    };
    Q_ENUM(ECode)

    // The text of a code; the empty string for RouteRejected and for any code
    // not listed above.
    static QString toString(int code);
};

Q_DECLARE_METATYPE(ASErrorCode::ECode)
