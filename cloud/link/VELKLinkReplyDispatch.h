#pragma once

#include "VELKLinkMessageBase.h"

#include <QByteArray>

// Every manager receives every frame of its link and answers the message ids
// it files in its handler table (a QHash or QMap from id to member function).
// A frame whose header does not parse reaches no handler; a manager that
// answers only while the user is online passes `accepting` false otherwise,
// which drops the frame. `seen` runs first for every frame that parses,
// handled or not.
//
// Internal to the library.
template<typename Manager, typename Handlers, typename Seen>
void dispatchReply(Manager *manager, const Handlers &handlers, const QByteArray &frame, bool accepting,
                   Seen &&seen)
{
    const VELKLinkMessageBase header(frame);
    if (!header.isValid()) {
        return;
    }
    seen(header);
    const typename Handlers::mapped_type handler = handlers.value(header.messageId, nullptr);
    if (handler && accepting) {
        (manager->*handler)(frame);
    }
}

template<typename Manager, typename Handlers>
void dispatchReply(Manager *manager, const Handlers &handlers, const QByteArray &frame, bool accepting = true)
{
    dispatchReply(manager, handlers, frame, accepting, [](const VELKLinkMessageBase &) {});
}
