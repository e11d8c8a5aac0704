// A short test signal made on the spot: a drum-like pattern (kick, snare, hi-hat) and a held chord,
// followed by silence, in stereo. The same arguments always give the same samples.
#pragma once

#include "tools/vsthost/AudioFile.h"

namespace vsthost {

AudioData makeTestSignal(double sampleRate, double seconds);

}  // namespace vsthost
