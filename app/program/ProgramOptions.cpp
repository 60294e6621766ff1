/*
 * Turns the stored settings and the command line into one ProgramOptions, and hands its cloud part
 * to the libraries. read() starts from built-in defaults, lays the settings over them and the
 * arguments over those, then checks the result and fills the cloud configuration last.
 * configureCloud() belongs after a read() that ended with neither error nor help, since an early
 * return leaves that configuration unfilled. The option table is built in one place for both
 * read() and helpText(), so the help and the parser agree.
 */
#include "ProgramOptions.h"

#include "AppSettings.h"
#include "LegacyLinkGlobal.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// Exactly 20 characters from A-Z and 0-9: a lower-case letter or a 19-character key is refused.
// The caller trims blanks first.
bool validAppKey(const QString &key)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9]{20}$"));
    return pattern.match(key).hasMatch();
}

// A port from a setting or an option: 1 to 65535.
bool readPort(const QVariant &value, quint16 *port)
{
    // Text that is no number, "0" and "65536" all fail, and *port then keeps what it held.
    bool ok = false;
    const uint number = value.toString().trimmed().toUInt(&ok);
    if (!ok || number == 0 || number > 65535) {
        return false;
    }
    *port = quint16(number);
    return true;
}

// The registered options, handed back so that read() can query the parser with the same objects.
// addOptions fills the fields by position and they share one type, so a changed order here would
// compile and silently swap options.
struct Options
{
    QCommandLineOption help;
    QCommandLineOption host;
    QCommandLineOption port;
    QCommandLineOption key;
    QCommandLineOption certificate;
    QCommandLineOption account;
    QCommandLineOption remember;
};

Options addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Kestrow Transmission"));
    Options o{parser.addHelpOption(),
              {QStringLiteral("cloud-host"), QStringLiteral("Cloud service host."), QStringLiteral("host")},
              {QStringLiteral("cloud-port"), QStringLiteral("Cloud service port (TCP and UDP)."),
               QStringLiteral("port")},
              {QStringLiteral("app-key"), QStringLiteral("Application key of this client."), QStringLiteral("key")},
              {QStringLiteral("cloud-certificate"),
               QStringLiteral("The cloud server's certificate (DER or PEM) that checks its key exchange."),
               QStringLiteral("file")},
              {QStringLiteral("account"),
               QStringLiteral("Sign in with this phone number or e-mail address (password from "
                              "KESTROW_PASSWORD or standard input)."),
               QStringLiteral("account")},
              {QStringLiteral("remember"),
               QStringLiteral("Turn automatic sign-in on: later starts sign in by themselves.")}};
    // The help option is missing from this list because addHelpOption() has already registered it.
    parser.addOptions({o.host, o.port, o.key, o.certificate, o.account, o.remember});
    // The toolkit's own options (-platform xcb, -style ...) are read by the
    // application object later; here they are only let through.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // These take a value: in "-style fusion" the parser consumes "fusion" too. An unregistered
    // option would make parse() fail and stop the start.
    for (const char *name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                             "qwindowtitle", "qwindowicon", "style", "stylesheet", "session", "display",
                             "geometry", "qmljsdebugger"}) {
        QCommandLineOption toolkit(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        toolkit.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(toolkit);
    }
    // These are bare switches. Given a value name, "-reverse" would swallow the argument after it,
    // for instance --remember.
    for (const char *name : {"reverse", "nograb", "dograb", "widgetcount"}) {
        QCommandLineOption toolkit(QString::fromLatin1(name));
        toolkit.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(toolkit);
    }
    return o;
}

} // namespace

// Both the global configuration and the legacy link control get the key, TCP address and
// certificate; the UDP address goes only into the former. toLatin1() loses nothing for a key that
// read() accepted.
void ProgramOptions::configureCloud() const
{
    VELKCloud::setGlobalConfig(cloud);
    legacy::VELKLinkEditionControl::setApplicationKey(cloud.appKey.toLatin1());
    legacy::VELKLinkEditionControl::setServerHost(cloud.tcpHost);
    legacy::VELKLinkEditionControl::setServerPort(cloud.tcpPort);
    legacy::VELKLinkEditionControl::setServerCertificate(cloud.serverCertificate);
}

QString ProgramOptions::helpText()
{
    QCommandLineParser parser;
    addOptions(parser);
    return parser.helpText();
}

// On failure it returns an empty array and sets *error, which must not be null. Success leaves
// *error alone, so a caller that tests it must pass it in empty.
QByteArray ProgramOptions::readCertificate(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the cloud certificate %1: %2").arg(path, file.errorString());
        return QByteArray();
    }
    // The memory BIO reads this array in place, without a copy, so the array must outlive it.
    const QByteArray data = file.readAll();
    // PEM or DER in, DER out: the library reads DER.
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(data.constData(), int(data.size())),
                                                       &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(nullptr, &X509_free);
    if (in) {
        if (data.trimmed().startsWith("-----BEGIN")) {
            certificate.reset(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
        } else {
            certificate.reset(d2i_X509_bio(in.get(), nullptr));
        }
    }
    // Given a null pointer, i2d_X509 allocates the buffer itself. A file that did not parse gets
    // -1 and shares the error path with a failed encoding.
    unsigned char *der = nullptr;
    const int size = certificate ? i2d_X509(certificate.get(), &der) : -1;
    if (size <= 0) {
        *error = QStringLiteral("the cloud certificate %1 holds no X.509 certificate").arg(path);
        return QByteArray();
    }
    // QByteArray copies the bytes, so OpenSSL's buffer can be freed at once.
    QByteArray result(reinterpret_cast<const char *>(der), size);
    OPENSSL_free(der);
    return result;
}

// A filled error or a set help flag means the rest may be incomplete; callers look at those first.
ProgramOptions ProgramOptions::read(const QStringList &arguments)
{
    ProgramOptions options;

    // The settings first.
    QString host = QString::fromLatin1(DefaultHost);
    quint16 tcpPort = DefaultPort;
    quint16 udpPort = DefaultPort;
    QString appKey = QString::fromLatin1(DefaultAppKey);
    AppSettings::read([&](QSettings &settings) {
        settings.beginGroup(QLatin1String(Group));
        host = settings.value(QLatin1String(HostKey), host).toString().trimmed();
        // An absent setting keeps the default without complaint. One that is present but no port
        // keeps the default too, yet records an error that is acted on only after the command line
        // is read.
        const auto portSetting = [&](const char *key, quint16 *port) {
            const QVariant value = settings.value(QLatin1String(key));
            if (value.isValid() && !readPort(value, port)) {
                options.error = QStringLiteral("the setting %1/%2 must be a port 1..65535, not \"%3\"")
                                    .arg(QLatin1String(Group), QLatin1String(key), value.toString());
            }
        };
        portSetting(TcpPortKey, &tcpPort);
        portSetting(UdpPortKey, &udpPort);
        appKey = settings.value(QLatin1String(AppKeyKey), appKey).toString().trimmed();
        options.certificatePath = settings.value(QLatin1String(CertificateKey)).toString().trimmed();
        settings.endGroup();
    });

    // Then the command line over them.
    QCommandLineParser parser;
    const Options o = addOptions(parser);
    const QCommandLineOption &help = o.help;
    const QCommandLineOption &hostOption = o.host;
    const QCommandLineOption &portOption = o.port;
    const QCommandLineOption &keyOption = o.key;
    const QCommandLineOption &certificateOption = o.certificate;
    const QCommandLineOption &accountOption = o.account;
    const QCommandLineOption &rememberOption = o.remember;

    // parse() only reports a failure, whereas process() would end the program itself.
    const bool parsed = parser.parse(arguments);
    if (!parsed) {
        options.error = parser.errorText();
        return options;
    }
    // Help comes before the checks below, so a bad setting does not prevent it.
    if (parser.isSet(help)) {
        options.help = true;
        return options;
    }
    if (parser.isSet(hostOption)) {
        host = parser.value(hostOption).trimmed();
    }
    if (parser.isSet(portOption)) {
        quint16 port = 0;
        if (!readPort(parser.value(portOption), &port)) {
            options.error = QStringLiteral("--cloud-port must be 1..65535, not \"%1\"").arg(parser.value(portOption));
            return options;
        }
        // One option sets both ports: with settings of 7000 for TCP and 7001 for UDP, --cloud-port
        // 9000 makes both 9000.
        tcpPort = udpPort = port;
    }
    if (parser.isSet(keyOption)) {
        appKey = parser.value(keyOption).trimmed();
    }
    if (parser.isSet(certificateOption)) {
        options.certificatePath = parser.value(certificateOption);
    }
    options.account = parser.value(accountOption).trimmed();
    options.remember = parser.isSet(rememberOption);

    // An unusable port setting ends the reading here, even when --cloud-port gave a valid one.
    if (!options.error.isEmpty()) {
        return options;
    }
    if (host.isEmpty()) {
        options.error = QStringLiteral("the cloud host is empty (setting %1/%2 or --cloud-host)")
                            .arg(QLatin1String(Group), QLatin1String(HostKey));
        return options;
    }
    if (!validAppKey(appKey)) {
        options.error = QStringLiteral("the application key must be 20 upper-case letters and digits "
                                       "(setting %1/%2 or --app-key)")
                            .arg(QLatin1String(Group), QLatin1String(AppKeyKey));
        return options;
    }
    // The path is optional; without one the certificate keeps its initial value. The check above
    // guarantees that error is empty here, so any text in it afterwards comes from
    // readCertificate.
    if (!options.certificatePath.isEmpty()) {
        options.cloud.serverCertificate = readCertificate(options.certificatePath, &options.error);
        if (!options.error.isEmpty()) {
            return options;
        }
    }
    options.cloud.appKey = appKey;
    options.cloud.tcpHost = host;
    options.cloud.tcpPort = tcpPort;
    options.cloud.udpHost = host;
    options.cloud.udpPort = udpPort;

    // A restart keeps everything but the console sign-in.
    const QStringList dropped{QStringLiteral("--account"), QStringLiteral("-account"),
                              QStringLiteral("--remember"), QStringLiteral("-remember")};
    // Works on the raw arguments, so toolkit options survive as typed. Index 0 is the program
    // itself and is left out.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Cutting at "=" lets "--account=VALUE" match the same entry as "--account".
        const QString name = argument.section(QLatin1Char('='), 0, 0);
        if (!dropped.contains(name)) {
            options.restartArguments << argument;
            continue;
        }
        // "--account VALUE" takes the next argument with it.
        if (name.endsWith(QLatin1String("account")) && !argument.contains(QLatin1Char('=')) &&
            i + 1 < arguments.size()) {
            // For "--account VALUE --cloud-port 9000" this skips VALUE, and "--cloud-port 9000" is
            // kept. --remember has no value, so its neighbour stays.
            ++i;
        }
    }
    return options;
}
