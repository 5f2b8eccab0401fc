// The platform library is the system on Linux: it reports the modules' message boxes and
// sound activity to the sinks of the host's observation interface (observe.h), which it
// implements. The platform's own code and its tests know the same functions by these names.
#pragma once

#include "observe.h"

namespace platform {

using observe::MessageSink;
using observe::set_message_sink;
using observe::SoundActivity;
using observe::SoundEvent;
using observe::SoundSink;
using observe::set_sound_sink;

}  // namespace platform
