#pragma once

#include <QString>

#include <cstddef>

#include "core/TrackingFrame.h"

namespace gui {

// The window's object names, which scripts and tests find its widgets by.

// A destination row's widget: "IP_LE" for the first row, "IP_LE_2" ... "IP_LE_8" after it.
inline QString slot_widget_name(const char* stem, std::size_t slot) {
    QString name = QString::fromLatin1(stem);
    if (slot > 0) {
        name += QStringLiteral("_%1").arg(slot + 1);
    }
    return name;
}

// A channel's widget: the channel's stem and `kind`, "_CB", "_L", "_Min_SB" or "_Max_SB".
inline QString channel_widget_name(const core::Channel& channel, const char* kind) {
    return QString::fromLatin1(channel.widget_stem.data(), int(channel.widget_stem.size())) +
           QString::fromLatin1(kind);
}

}  // namespace gui
