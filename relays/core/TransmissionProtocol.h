#pragma once
// One entry of the relay editor's choice of link: the text shown and the
// link type it stands for.
#include <QObject>
#include <QString>

class TransmissionProtocol : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(int value READ value CONSTANT)
public:
    TransmissionProtocol(const QString &text, int value, QObject *parent = nullptr)
        : QObject(parent), m_text(text), m_value(value)
    {
    }

    QString text() const { return m_text; }
    // A LinkConfiguration::LinkType.
    int value() const { return m_value; }

private:
    QString m_text;
    int m_value;
};
