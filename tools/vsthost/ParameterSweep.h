// Automation as a host plays it back: one parameter swept up and down in a triangle, a new value before
// every block, set through the plug-in's setParameter. Used by the bench to measure a control that moves.
//
// The values are computed once, for one period, from the block index alone, so every run sets the same
// values in the same order and instruction counts repeat exactly. The sweep is linear in the normalized
// value a host automates (0..1), starts at the low end, reaches the high end after half a period and
// comes back; the period is 8 s rounded to whole blocks (1500 blocks of 256 at 48 kHz).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vsthost {

class HostedPlugin;

constexpr double kSweepPeriodSeconds = 8.0;

// ID or ID=LOW:HIGH from the command line. ID is a parameter index or name; LOW and HIGH are texts as
// the plug-in shows them (what --set takes). False for an empty ID or a range with an empty end.
struct SweepRequest {
    std::string key;
    std::string low, high;  // both empty: the parameter's whole range
};
bool parseSweepRequest(const std::string& argument, SweepRequest& request);

// The index for an index or a name in any case and spelling ("pre-delay", "PreDelay"), or -1.
int32_t findParameterByName(HostedPlugin& plugin, const std::string& key);

class ParameterSweep {
public:
    // Resolves the request against a plug-in (before its audio starts; the parameter is left as it was).
    // A text the plug-in's text entry accepts gives the normalized value it sets; for a plug-in without
    // text entry, a number is found on the parameter's display (in its displayed units) by bisection.
    // False with a one-line reason when the parameter or a text is unknown.
    static bool make(HostedPlugin& plugin, const SweepRequest& request, double rate, int32_t block,
                     ParameterSweep& sweep, std::string& error);

    int32_t index() const { return index_; }
    size_t periodBlocks() const { return values_.size(); }
    // The value set before block n (n counts from the first block the plug-in processes).
    float valueAt(int64_t n) const { return values_[static_cast<size_t>(n) % values_.size()]; }
    const std::vector<float>& values() const { return values_; }
    // "Decay 0.30 s to 30.0 s": the name and the displays at both ends, for the bench's labels.
    const std::string& description() const { return description_; }

private:
    int32_t index_ = -1;
    std::vector<float> values_;
    std::string description_;
};

}  // namespace vsthost
