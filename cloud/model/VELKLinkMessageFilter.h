#pragma once

#include "velkcloud_export.h"

#include <QList>
#include <QObject>

#include <functional>

class VELKLinkMessage;
class VELKLinkUser;

// Decides whether an inbox message is shown. The base lets every message pass.
class VELKCLOUD_EXPORT VELKLinkMessageFilter : public QObject
{
    Q_OBJECT
public:
    explicit VELKLinkMessageFilter(QObject *parent = nullptr);
    ~VELKLinkMessageFilter() override;
    virtual bool filter(VELKLinkMessage *message) const;
};

// A message passes when every predicate, called in list order, passes it; the
// first that refuses ends the evaluation. A null message never passes; an
// empty list passes every other message. Every predicate must be callable.
class VELKCLOUD_EXPORT VELKLinkMessageFuncFilter : public VELKLinkMessageFilter
{
    Q_OBJECT
public:
    using Predicate = std::function<bool(VELKLinkMessage *)>;

    explicit VELKLinkMessageFuncFilter(QObject *parent = nullptr);
    VELKLinkMessageFuncFilter(const QList<Predicate> &predicates, QObject *parent = nullptr);
    ~VELKLinkMessageFuncFilter() override;

    void addFilterFunc(const Predicate &predicate);
    void addFilterFunc(const QList<Predicate> &predicates);
    bool filter(VELKLinkMessage *message) const override;

    // The rules of the signed-in user's inbox, in order: departures (0x0103)
    // and removals (0x0104) pass when they concern the user or a team the
    // user owns; role changes (0x0105) when the user lost or gained the role;
    // renames, bindings, remark changes and new members (0x0107, 0x0108,
    // 0x010a, 0x010b) never; unbindings (0x0109) for a team the user owns.
    // Other types pass.
    static QList<Predicate> userRules(const VELKLinkUser *user);

private:
    QList<Predicate> predicates;
};
