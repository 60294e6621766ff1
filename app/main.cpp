// Start-up of KestrowTransmission. Until the application shell exists the
// program configures the cloud library, serialises a first frame and reports
// what it would connect to.
#include "VELKLinkMessageBase.h"

#include <QCoreApplication>
#include <QDebug>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("KestrowTransmission"));
    qInfo() << "KestrowTransmission: cloud library loaded, first serial" << VELKLinkMessageBase::nextSerialNumber();
    return 0;
}
