#pragma once

#include "VELKLinkDataStruct.h"
#include "velkcloud_export.h"

#include <QObject>
#include <QString>

class VELKLinkUser;

// One notice of the signed-in user's inbox: its head, the parsed content of
// its type and the texts QML shows (a title, a sentence and, for an open
// invitation, the labels of its two buttons). Created by the user model with
// the user as parent; lives in the GUI thread.
//
// Setting the content of a message that arrived as a live push also applies
// the change it reports to the team model (members, terminals, roles, names),
// and may ask the server for a team's or terminal's details.
class VELKCLOUD_EXPORT VELKLinkMessage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quint64 timestamp READ timestamp NOTIFY timestampChanged)
    Q_PROPERTY(quint64 messageID READ messageID NOTIFY messageIDChanged)
    Q_PROPERTY(ushort messageType READ messageType NOTIFY messageTypeChanged)
    Q_PROPERTY(uchar messagePriority READ messagePriority NOTIFY messagePriorityChanged)
    Q_PROPERTY(bool read READ read NOTIFY readChanged)
    Q_PROPERTY(QString notificationType READ notificationType NOTIFY notificationTypeChanged)
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString acceptedLabel READ acceptedLabel WRITE setAcceptedLabel NOTIFY acceptedLabelChanged)
    Q_PROPERTY(QString rejectedLabel READ rejectedLabel WRITE setRejectedLabel NOTIFY rejectedLabelChanged)
    Q_PROPERTY(QString teamCID READ teamCID NOTIFY teamCIDChanged)
    Q_PROPERTY(bool submitted READ submitted WRITE setSubmitted NOTIFY submittedChanged)
public:
    VELKLinkMessage(VELKLinkDataStruct::MessageBase base, QObject *parent);

    VELKLinkDataStruct::MessageBase messageBase() const { return base; }
    quint64 timestamp() const { return base.timestamp; }
    quint64 messageID() const { return base.messageID; }
    ushort messageType() const { return base.messageType; }
    uchar messagePriority() const { return base.messagePriority; }
    bool read() const { return base.read; }
    // The inbox manager is the only writer of the read flag; it emits
    // readChanged() itself.
    void setReadFlag(bool read) { base.read = read; }

    VELKLinkDataStruct::MessageContent0x0101 messageContent0x0101() const { return content0x0101; }
    VELKLinkDataStruct::MessageContent0x0102 messageContent0x0102() const { return content0x0102; }
    VELKLinkDataStruct::MessageContent0x0103 messageContent0x0103() const { return content0x0103; }
    VELKLinkDataStruct::MessageContent0x0104 messageContent0x0104() const { return content0x0104; }
    VELKLinkDataStruct::MessageContent0x0105 messageContent0x0105() const { return content0x0105; }
    VELKLinkDataStruct::MessageContent0x0106 messageContent0x0106() const { return content0x0106; }
    VELKLinkDataStruct::MessageContent0x0107 messageContent0x0107() const { return content0x0107; }
    VELKLinkDataStruct::MessageContent0x0108 messageContent0x0108() const { return content0x0108; }
    VELKLinkDataStruct::MessageContent0x0109 messageContent0x0109() const { return content0x0109; }
    VELKLinkDataStruct::MessageContent0x010a messageContent0x010a() const { return content0x010a; }
    VELKLinkDataStruct::MessageContent0x010b messageContent0x010b() const { return content0x010b; }

    // Store the record, rebuild the texts and, for a live push (push true),
    // apply the change to the team model; then messageBodyChanged(push).
    void setMessageContent0x0101(VELKLinkDataStruct::MessageContent0x0101 content, bool push);
    void setMessageContent0x0102(VELKLinkDataStruct::MessageContent0x0102 content, bool push);
    void setMessageContent0x0103(VELKLinkDataStruct::MessageContent0x0103 content, bool push);
    void setMessageContent0x0104(VELKLinkDataStruct::MessageContent0x0104 content, bool push);
    void setMessageContent0x0105(VELKLinkDataStruct::MessageContent0x0105 content, bool push);
    void setMessageContent0x0106(VELKLinkDataStruct::MessageContent0x0106 content, bool push);
    void setMessageContent0x0107(VELKLinkDataStruct::MessageContent0x0107 content, bool push);
    void setMessageContent0x0108(VELKLinkDataStruct::MessageContent0x0108 content, bool push);
    void setMessageContent0x0109(VELKLinkDataStruct::MessageContent0x0109 content, bool push);
    void setMessageContent0x010a(VELKLinkDataStruct::MessageContent0x010a content, bool push);
    void setMessageContent0x010b(VELKLinkDataStruct::MessageContent0x010b content, bool push);

    QString notificationType() const { return _notificationType; }
    QString content() const { return _content; }
    QString acceptedLabel() const { return _acceptedLabel; }
    QString rejectedLabel() const { return _rejectedLabel; }
    QString teamCID() const { return _teamCID; }
    bool submitted() const { return _submitted; }

    // Assign and notify, also when the value is unchanged.
    void setNotificationType(const QString &text);
    void setContent(const QString &text);
    void setAcceptedLabel(const QString &text);
    void setRejectedLabel(const QString &text);
    void setTeamCID(const QString &cid);

    // Rebuilds the texts of the message's own type, in the current language.
    Q_INVOKABLE void resetMessageContent();

public slots:
    void setSubmitted(bool submitted);

signals:
    void timestampChanged();
    void messageIDChanged();
    void messageTypeChanged();
    void messagePriorityChanged();
    void readChanged();
    void notificationTypeChanged();
    void contentChanged();
    void acceptedLabelChanged();
    void rejectedLabelChanged();
    void teamCIDChanged();
    void messageBodyChanged(bool push);
    void submittedChanged(bool submitted);

protected:
    void setMessageDisplayContent(ushort type);

private:
    // The signed-in user whose model the message belongs to.
    VELKLinkUser *user() const;
    bool isUser(const QByteArray &cid) const;
    // What names a person in a text: the nickname, or while they have none
    // the account they sign in with (`account`, when the content carries
    // it; the user's own for the user), else their CID.
    QString personName(const QString &nickname, const QByteArray &cid,
                       const QString &account = QString()) const;
    void clearLabels();
    void sendTeamDetailRequest(const QByteArray &teamCID);

    VELKLinkDataStruct::MessageBase base;
    VELKLinkDataStruct::MessageContent0x0101 content0x0101;
    VELKLinkDataStruct::MessageContent0x0102 content0x0102;
    VELKLinkDataStruct::MessageContent0x0103 content0x0103;
    VELKLinkDataStruct::MessageContent0x0104 content0x0104;
    VELKLinkDataStruct::MessageContent0x0105 content0x0105;
    VELKLinkDataStruct::MessageContent0x0106 content0x0106;
    VELKLinkDataStruct::MessageContent0x0107 content0x0107;
    VELKLinkDataStruct::MessageContent0x0108 content0x0108;
    VELKLinkDataStruct::MessageContent0x0109 content0x0109;
    VELKLinkDataStruct::MessageContent0x010a content0x010a;
    VELKLinkDataStruct::MessageContent0x010b content0x010b;
    QString _notificationType;
    QString _content;
    QString _acceptedLabel;
    QString _rejectedLabel;
    QString _teamCID;
    bool _submitted = false;
};

Q_DECLARE_METATYPE(VELKLinkMessage *)
