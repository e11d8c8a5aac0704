// The worst command of vsthost: the costliest processReplacing call of a plug-in under a hostile host.
#pragma once

namespace vsthost {

int worstCommand(int argc, char** argv);  // argv[0] is "worst"

}  // namespace vsthost
