// What pointing GNOME's proxy at ours changes, recorded in the store before the first key is
// written and forgotten only once the user's values are back: whatever a crash interrupts (the
// switch on, or the switch back), the next start finds in the record what to put back.
//
// The record is matched key by key against the desktop as it stands, so that it never puts back
// a value older than the user's own later change: a key that still holds ours goes back to the
// user's value, a key holding anything else is the user's and stays. The mode counts as ours only
// together with an http proxy that the switch left.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/linux/gnome_proxy.h"

namespace fernway::platform {

struct DesktopSwitch {
    DesktopValues before;   // the user's value of each key
    DesktopValues applied;  // ours

    bool operator==(const DesktopSwitch&) const = default;
};

// The record as the store keeps it (JSON text).
std::string switchText(const DesktopSwitch& record);
// Reads what switchText writes. A record kept before ours was recorded with it holds the user's
// values alone: those were switched to `legacyApplied`. Fails on anything else.
base::Result<DesktopSwitch> parseSwitch(std::string_view text, const DesktopValues& legacyApplied);

// The switch to `ours` from the desktop's `current` values. Where the desktop still holds what an
// earlier switch wrote (a run that ended before putting the user's values back), the user's value
// is the one recorded then; everywhere else it is the current one.
DesktopSwitch switchTo(const DesktopValues& ours, const DesktopValues& current,
                       const std::optional<DesktopSwitch>& earlier);

// What to write to put the user's values back: the recorded value of each key that still holds ours.
DesktopValues restoration(const DesktopSwitch& record, const DesktopValues& current);

}  // namespace fernway::platform
