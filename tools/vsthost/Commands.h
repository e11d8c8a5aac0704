// The audio commands of vsthost: render, analyse, generate and compare. Each returns the process exit code and
// reports a failure as one line on stderr.
#pragma once

#include <cstdio>

namespace vsthost {

int renderCommand(int argc, char** argv);    // argv[0] is "render"
int analyseCommand(int argc, char** argv);   // argv[0] is "analyse"
int generateCommand(int argc, char** argv);  // argv[0] is "generate"
int compareCommand(int argc, char** argv);   // argv[0] is "compare"
void printAudioUsage(std::FILE* to);

}  // namespace vsthost
