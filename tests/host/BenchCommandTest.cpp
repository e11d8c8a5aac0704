// The bench command's command line: a paired run prints a line per plug-in and a ratio line per peer;
// automation and instances name the run and report per instance and together;
// a bad command line is refused with the usage and exit code 2, a peer that cannot be loaded with
// exit code 1. Timings themselves are not checked.
#include <gtest/gtest.h>

#ifdef VSTHOST_AUDIO

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct BenchRun {
    int code = -1;
    std::string output;  // stdout and stderr together
};

BenchRun bench(const std::string& arguments) {
    const std::string command = std::string("'") + VSTHOST_PATH + "' bench " + arguments + " 2>&1";
    BenchRun result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

const std::string plugin = std::string("'") + VELTRANE_SO_PATH + "'";

TEST(BenchCommand, PairedRunPrintsEachPluginAndTheRatioPerPeer) {
    const BenchRun r = bench(plugin + " --program 0 --seconds 0.02 --rounds 4 --against " + plugin);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("Concert Hall     noise  best"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Veltrane                     -                noise  best"), std::string::npos)
        << r.output;  // the peer runs at its defaults, with no program chosen
    EXPECT_NE(r.output.find("Veltrane (Concert Hall) / Veltrane: median of 4 paired rounds "), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("x, best against best "), std::string::npos) << r.output;
}

TEST(BenchCommand, SettingsGoThroughTextEntryAndNameTheRun) {
    const BenchRun r = bench(plugin + " --program 0 --seconds 0.02 --rounds 1 --set quality=Eco --set Pre-Delay=40");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("Concert Hall, Quality Eco, Pre-Delay 40"), std::string::npos) << r.output;
}

TEST(BenchCommand, AutomationAndInstancesNameTheRunAndReportEachInstanceAndAll) {
    const BenchRun r = bench(plugin + " --program 0 --seconds 0.02 --rounds 2 --instances 3 --automate decay=1:5 "
                                      "--automate OUTPUT --against " + plugin);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("Concert Hall, Decay 1.00 s to 5.00 s moving, Output -24.0 dB to +12.0 dB moving noise  best"),
              std::string::npos) << r.output;
    EXPECT_NE(r.output.find("continuous noise, per instance of 3)"), std::string::npos) << r.output;
    size_t together = 0;
    for (size_t at = r.output.find("3 instances together  best"); at != std::string::npos;
         at = r.output.find("3 instances together  best", at + 1))
        ++together;
    EXPECT_EQ(together, 2u) << r.output;  // the plug-in and the peer, each with its three instances
    EXPECT_NE(r.output.find("moving) / Veltrane: median of 2 paired rounds "), std::string::npos) << r.output;
}

TEST(BenchCommand, RefusesBadCommandLines) {
    const struct {
        std::string arguments;
        int code;
    } cases[] = {
        {plugin + " --against", 2},                       // no peer after --against
        {plugin + " --against --rounds 3", 2},            // an option where the peer belongs
        {plugin + " --rounds 0", 2},
        {plugin + " --rounds 1001", 2},
        {plugin + " --rounds 2.5", 2},
        {plugin + " --seconds 0.01 --against /nonexistent/peer.so", 1},
        {plugin + " --seconds 0.01 --program 99", 1},
        {plugin + " --set quality", 2},                   // a setting without a value
        {plugin + " --seconds 0.01 --set nosuch=1", 1},   // a parameter the plug-in does not have
        {plugin + " --automate", 2},                      // no parameter after --automate
        {plugin + " --automate --rounds 3", 2},
        {plugin + " --automate decay=1", 2},              // a range without its other end
        {plugin + " --instances 0", 2},
        {plugin + " --instances 65", 2},
        {plugin + " --instances 1.5", 2},
        {plugin + " --seconds 0.01 --automate nosuch", 1},
        {plugin + " --seconds 0.01 --automate decay=abc:5", 1},
    };
    for (const auto& c : cases) {
        const BenchRun r = bench(c.arguments);
        EXPECT_EQ(r.code, c.code) << c.arguments << "\n" << r.output;
        if (c.code == 2) {
            EXPECT_NE(r.output.find("usage: vsthost bench"), std::string::npos) << c.arguments;
        } else {
            EXPECT_NE(r.output.find("vsthost: "), std::string::npos) << c.arguments;  // a reason, not the usage
            EXPECT_EQ(r.output.find("usage:"), std::string::npos) << c.arguments;
        }
    }
}

}  // namespace

#endif  // VSTHOST_AUDIO
