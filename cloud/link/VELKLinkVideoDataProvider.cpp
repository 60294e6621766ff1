#include "VELKLinkVideoDataProvider.h"

#include "VELKLinkClientUdp.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkRelay.h"

namespace {

constexpr quint16 VideoMessageId = 0x80C1;

// The message id of a frame (bytes 4 and 5), 0 when the frame is too short.
quint16 frameMessageId(const QByteArray &frame)
{
    if (frame.size() < VELKLinkMessageBase::HeaderSize) {
        return 0;
    }
    return VELKLinkBytes::readU16(frame, 4);
}

} // namespace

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
        connect(udpClient, &VELKLinkClientUdp::messageReceived, this,
                &VELKLinkVideoDataProvider::videoReceived);
    }
}

void VELKLinkVideoDataProvider::videoReceived(QByteArray msg)
{
    // Only video frames: a network-information datagram (43-byte body) with
    // an rssi of 11 would otherwise pass the video length rule (32 + 11).
    if (frameMessageId(msg) != VideoMessageId) {
        return;
    }
    const VELKLinkUdpMessage0x80C1 video(msg);
    if (!video.isValid()) {
        return;
    }
    emit videoDataReceived(video.cid().toLatin1(), video.cameraChannel(), video.format(), video.videoData(),
                           video.timestamp());
}
