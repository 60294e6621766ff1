#include "VELKLinkVideoDataProvider.h"

#include "VELKLinkClientUdp.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkRelay.h"

VELKLinkVideoDataProvider::VELKLinkVideoDataProvider(QObject *parent)
    : QThread(parent), udpClient(VELKLinkRelay::instance()->udpClient())
{
    moveToThread(this);
}

VELKLinkVideoDataProvider::~VELKLinkVideoDataProvider()
{
    // A QThread destroyed while it runs aborts the process.
    quit();
    wait();
}

void VELKLinkVideoDataProvider::moveObjectToThread(QObject *object)
{
    if (object) {
        object->moveToThread(this);
    }
}

void VELKLinkVideoDataProvider::run()
{
    init();
    exec();
}

void VELKLinkVideoDataProvider::init()
{
    if (udpClient) {
        // Sorted in the UDP link's thread: only video datagrams wake this
        // thread (telemetry may come ten thousand times a second).
        connect(
            udpClient, &VELKLinkClientUdp::messageReceived, this,
            [this](const QByteArray &msg) {
                if (VELKLinkMessageBase::messageIdOf(msg) == VideoMessageId) {
                    QMetaObject::invokeMethod(
                        this, [this, msg] { videoReceived(msg); }, Qt::QueuedConnection);
                }
            },
            Qt::DirectConnection);
    }
}

void VELKLinkVideoDataProvider::videoReceived(QByteArray msg)
{
    // Only video frames: a network-information datagram (43-byte body) with
    // an rssi of 11 would otherwise pass the video length rule (32 + 11).
    if (VELKLinkMessageBase::messageIdOf(msg) != VideoMessageId) {
        return;
    }
    const VELKLinkUdpMessage0x80C1 video(msg);
    if (!video.isValid()) {
        return;
    }
    emit videoDataReceived(video.cid().toLatin1(), video.cameraChannel(), video.format(), video.videoData(),
                           video.timestamp());
}
