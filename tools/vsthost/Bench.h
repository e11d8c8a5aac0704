// The bench command of vsthost: how many seconds of audio a plug-in processes per second of CPU time.
#pragma once

namespace vsthost {

int benchCommand(int argc, char** argv);  // argv[0] is "bench"

}  // namespace vsthost
