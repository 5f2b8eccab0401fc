// Whether an element itself is drawn: its hidden bit is clear and, for an icon, its value
// picks a picture (an icon at -1, or at no number, draws nothing). The event log's "visible",
// a scenario's "visible" expectation and a rule's visibility all mean this.
#pragma once

#include "host.h"

namespace bench {

inline bool drawn(const host::ElementNode& node) {
    return !node.hidden() && (node.kind() != kind_icon || node.values[0] >= 0.0);
}

}  // namespace bench
