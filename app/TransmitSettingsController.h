#pragma once

#include <QObject>
#include <QStringList>

// The transmission protocol names offered for a transmit type (QML singleton
// "TransmitController"; only the earlier document tree reads it).
class TransmitSettingsController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList transmitProtocols READ transmitProtocols NOTIFY transmitProtocolsChanged)
public:
    enum TransmitType
    {
        DataTransmit = 0,
        VideoTransmit = 1
    };
    Q_ENUM(TransmitType)

    explicit TransmitSettingsController(QObject *parent = nullptr);

    // The earlier relay store's lists: ["UDP"] for data, ["UDP-RTP"] for video.
    QStringList transmitProtocols();
    // Stores the type and announces the list, also when the type is unchanged.
    Q_INVOKABLE void setTransmitType(TransmitType type);
    Q_INVOKABLE TransmitType transmitType() const { return _type; }

signals:
    void transmitProtocolsChanged();

private:
    TransmitType _type = DataTransmit;
    QStringList _protocols;
};
