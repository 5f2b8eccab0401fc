// The platform library is the system on Linux: it reports the modules' message boxes and
// sound activity to the sinks of the host's observation interface (observe.h), which it
// implements.
#pragma once

#include "observe.h"
