#pragma once

#include "VELKCloud.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the program is started with: the cloud endpoint from the settings
// file with the command line over it, and the console sign-in.
//
// Settings, group "Cloud" of the settings file (absent keys: the defaults,
// which point at the local cloud simulator):
//
//   key          type   default                 command line
//   host         text   127.0.0.1               --cloud-host HOST
//   tcpPort      int    4341                    --cloud-port N (both ports)
//   udpPort      int    4341
//   appKey       text   QZ7TX2LW5NB0R8YH3MVE    --app-key KEY
//   certificate  path   (none: the certificate built into the cloud library)
//                                               --cloud-certificate FILE
//
// The certificate is the cloud server's X.509 certificate, DER or PEM,
// whose public key checks the server's key-exchange signature.
//
// Console sign-in (until the sign-in view exists): --account ACCOUNT signs
// in with a password read from KESTROW_PASSWORD or standard input, never
// from the command line; --remember turns automatic sign-in on, so that the
// next start signs in with the token the cloud hands out.
struct ProgramOptions
{
    static constexpr const char *Group = "Cloud";
    static constexpr const char *HostKey = "host";
    static constexpr const char *TcpPortKey = "tcpPort";
    static constexpr const char *UdpPortKey = "udpPort";
    static constexpr const char *AppKeyKey = "appKey";
    static constexpr const char *CertificateKey = "certificate";

    static constexpr const char *DefaultHost = "127.0.0.1";
    static constexpr quint16 DefaultPort = 4341;
    // The application key every sign-in of this program carries: it names
    // the application to the cloud and is no secret.
    static constexpr const char *DefaultAppKey = "QZ7TX2LW5NB0R8YH3MVE";

    VELKCloud::Config cloud;
    QString certificatePath;
    QString account;
    bool remember = false;
    bool help = false;
    // What a restarted program is given: these arguments without the
    // console sign-in (a restart opens at the sign-in view).
    QStringList restartArguments;
    // Empty when the options are usable; otherwise what is wrong, naming
    // the setting or option.
    QString error;

    // arguments: the whole command line, the program first. Reads the
    // settings file (Application::settingsFilePath). Needs no application
    // object.
    static ProgramOptions read(const QStringList &arguments);

    // Hands the cloud endpoint to the cloud library (before its first use),
    // and the same application key, host, TCP port and certificate to the
    // earlier link client's edition control (legacy/client), which nothing
    // starts.
    void configureCloud() const;

    // The options explained; needs the application object (a plain
    // QCoreApplication will do).
    static QString helpText();

    // The certificate of the file as DER; empty (with error set) when the
    // file cannot be read or holds no certificate.
    static QByteArray readCertificate(const QString &path, QString *error);
};
