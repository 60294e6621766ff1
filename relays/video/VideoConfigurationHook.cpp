/*
 * Chooses the framer a video relay subscribes to from the encoder name alone. instance() hands out
 * a shared hook for a known name, and subscribe() compares the stored name again to pass topic and
 * subscriber on to the matching framer.
 */
#include "VideoConfigurationHook.h"

#include "CloudDeviceVideoH265Framer.h"
#include "DeviceVideoH264MpegTSFramer.h"

namespace {
const QString H265Encoder = QStringLiteral("H265-MPEG-TS");
const QString H264Encoder = QStringLiteral("H264-MPEG-TS");
} // namespace

VideoConfigurationHook::VideoConfigurationHook(const QString &encoderName) : m_encoderName(encoderName) {}

VideoConfigurationHook *VideoConfigurationHook::instance(const QString &encoderName)
{
    if (encoderName == H265Encoder) {
        // A local static is initialised once even if several threads arrive together.
        static auto *h265 = new VideoConfigurationHook(H265Encoder);
        return h265;
    }
    if (encoderName == H264Encoder) {
        static auto *h264 = new VideoConfigurationHook(H264Encoder);
        return h264;
    }
    return nullptr;
}

koq::broker::Subscriber *VideoConfigurationHook::subscribe(int, const koq::broker::Topic &topic,
                                                           LinkInterface *,
                                                           koq::broker::Subscriber *subscriber)
{
    if (m_encoderName == H264Encoder) {
        return DeviceVideoH264MpegTSFramer::instance()->subscribe(topic, subscriber);
    }
    if (m_encoderName == H265Encoder) {
        return CloudDeviceVideoH265Framer::instance()->subscribe(topic, subscriber);
    }
    // Reached only by a hook constructed directly with another name, since instance() makes none.
    return nullptr;
}
