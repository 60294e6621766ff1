#pragma once
// How a video relay over a video TCP link subscribes: to the H.265 framer
// for "H265-MPEG-TS", to the MPEG-TS framer for "H264-MPEG-TS". One
// process-wide hook per encoder name, made on first use, never deleted.
#include "ConfigurationHook.h"

#include <QString>

class VideoConfigurationHook : public DeviceConfigurationHook
{
public:
    explicit VideoConfigurationHook(const QString &encoderName);

    // The hook of an encoder name; null for a name that is no encoder.
    static VideoConfigurationHook *instance(const QString &encoderName);

    QString encoderName() const { return m_encoderName; }

    // The framer's subscribe(topic, subscriber) (the first call makes the
    // framer); null for a name that is no encoder. removerType and link are
    // not looked at.
    koq::broker::Subscriber *subscribe(int removerType, const koq::broker::Topic &topic, LinkInterface *link,
                                       koq::broker::Subscriber *subscriber) override;

private:
    const QString m_encoderName;
};
