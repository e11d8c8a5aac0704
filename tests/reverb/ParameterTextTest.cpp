// The reverb's value texts: the switch points the engine uses, the rounding rules, and the three
// parameters shown from their normalized cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cctype>
#include <cmath>

#include <clocale>
#include <string>

#include "reverb/Veltrane.h"

namespace veltrane {
namespace {

struct PlainCase { int32_t index; float plain; const char* text; };

const PlainCase kPlainCases[] = {
    {kOutput, 0.0f, "+0.0 dB"}, {kOutput, -24.0f, "-24.0 dB"}, {kOutput, 11.96f, "+12.0 dB"},
    // the format is chosen from the value, the rounding happens in printing
    {kDecay, 2.6f, "2.60 s"}, {kDecay, 12.5f, "12.5 s"}, {kDecay, 9.996f, "10.00 s"},
    {kPreDelay, 0.5f, "0 ms"}, {kPreDelay, 0.55f, "0 ms"}, {kPreDelay, 0.56f, "0.6 ms"},
    {kPreDelay, 5.0f, "5.0 ms"}, {kPreDelay, 18.0f, "18 ms"}, {kPreDelay, 500.0f, "500 ms"},
    {kSize, 100.0f, "100 %"}, {kDamping, 20.0f, "20 %"},
    {kBalance, -0.4f, "Even"}, {kBalance, 0.4f, "Even"}, {kBalance, -40.0f, "Early 40"},
    {kBalance, 25.0f, "Late 25"}, {kBalance, -100.0f, "Early 100"},
    {kMix, 98.6f, "99 %"}, {kMix, 99.0f, "100 %"}, {kMix, 99.7f, "100 %"}, {kMix, 0.0f, "0 %"},
    {kLowMult, 1.25f, "x1.25"}, {kHighMult, 0.595238f, "x0.60"},
    {kHighX, 4500.0f, "4.5 kHz"}, {kLowX, 250.0f, "250 Hz"}, {kHighX, 999.7f, "1000 Hz"},
    {kHighX, 16000.0f, "16.0 kHz"},
    {kInputHp, 10.0f, "Off"}, {kInputHp, 10.5f, "Off"}, {kInputHp, 11.0f, "11 Hz"},
    {kInputHp, 1000.0f, "1000 Hz"},
    {kInputLp, 16000.0f, "16.0 kHz"}, {kInputLp, 19899.0f, "19.9 kHz"}, {kInputLp, 19900.0f, "Off"},
    {kInputLp, 20000.0f, "Off"},
    {kDiffusion, 75.0f, "75 %"}, {kBuildUp, 35.0f, "35 %"}, {kErSize, 64.4f, "64 %"}, {kSpread, 60.0f, "60 %"},
    {kErLevel, -24.0f, "Off"}, {kErLevel, -23.95f, "Off"}, {kErLevel, -23.9f, "-23.9 dB"},
    {kErLevel, -6.9f, "-6.9 dB"}, {kErLevel, 0.83f, "+0.8 dB"}, {kLateLevel, 0.0f, "+0.0 dB"},
    {kWidth, 150.0f, "150 %"}, {kModRate, 0.45f, "0.45 Hz"}, {kModDepth, 30.0f, "30 %"},
    {kMeterInL, -60.0f, "-INF"}, {kMeterInR, -59.95f, "-INF"}, {kMeterOutL, -59.9f, "-59.9"},
    {kMeterOutR, -12.34f, "-12.3"}, {kMeterOutR, 0.0f, "0.0"},
};

TEST(ParameterText, PlainValues) {
    Veltrane plugin;
    for (const PlainCase& c : kPlainCases) {
        std::string text;
        EXPECT_TRUE(plugin.parameterText(c.index, text, c.plain));
        EXPECT_EQ(text, c.text) << "parameter " << c.index << " at " << c.plain;
    }
}

// Algorithm, quality and power are shown from the cell with the engine's reading, which differs from
// rounding between the steps (the chunk would store 2 for algorithm 0.6, the engine runs 3).
TEST(ParameterText, ReadFromTheNormalizedCell) {
    struct Case { int32_t index; float normalized; const char* text; };
    const Case cases[] = {
        {kAlgorithm, 0.0f, "Concert Hall"}, {kAlgorithm, 0.39f, "Scoring Stage"},
        {kAlgorithm, 0.5f, "Vocal Chamber"}, {kAlgorithm, 0.6f, "Studio Room"},
        {kAlgorithm, 1.0f, "Studio Plate"},
        {kQuality, 0.0f, "Eco"}, {kQuality, 0.4999f, "Eco"}, {kQuality, 0.5f, "HD"}, {kQuality, 1.0f, "HD"},
        {kPower, 0.0f, "Off"}, {kPower, 0.4999f, "Off"}, {kPower, 0.5f, "On"}, {kPower, 1.0f, "On"},
    };
    Veltrane plugin;
    for (const Case& c : cases) {
        plugin.storeValue(c.index, c.normalized);
        EXPECT_EQ(plugin.parameterDisplay(c.index), c.text) << "parameter " << c.index << " at " << c.normalized;
        // the plain value handed in is not what decides
        std::string text;
        EXPECT_TRUE(plugin.parameterText(c.index, text, 1.0f - c.normalized));
        EXPECT_EQ(text, c.text);
    }
}

TEST(ParameterText, DisplayOfDefaults) {
    Veltrane plugin;
    const char* const expected[kParamCount] = {
        "+0.0 dB", "Concert Hall", "2.60 s", "18 ms", "100 %", "20 %", "Even", "30 %", "x1.25", "x0.60",
        "250 Hz", "4.5 kHz", "40 Hz", "16.0 kHz", "75 %", "35 %", "65 %", "60 %", "-6.9 dB", "+0.0 dB",
        "100 %", "0.45 Hz", "30 %", "HD", "-INF", "-INF", "-INF", "-INF", "On",
    };
    for (int32_t i = 0; i < kParamCount; ++i) EXPECT_EQ(plugin.parameterDisplay(i), expected[i]) << i;
}

// Typed values mean what their unit says; a unit that does not fit is refused and changes nothing.
TEST(ParameterText, TypedUnitsMeanWhatTheySay) {
    const struct {
        int32_t index;
        const char* text;
        bool accepted;
        const char* shown;  // the display afterwards
    } cases[] = {
        {kHighX, "6 kHz", true, "6.0 kHz"},
        {kHighX, "6000", true, "6.0 kHz"},
        {kHighX, "6000hz", true, "6.0 kHz"},
        {kInputLp, "16 kHz", true, "16.0 kHz"},
        {kInputLp, "off", true, "Off"},
        {kInputHp, "Off", true, "Off"},
        {kPreDelay, "0.04 s", true, "40 ms"},
        {kPreDelay, "40", true, "40 ms"},
        {kPreDelay, "40 dB", false, "18 ms"},
        {kDecay, "3500ms", true, "3.50 s"},
        {kDecay, "3.5 sec", false, "2.60 s"},
        {kLowMult, "x1.5", true, "x1.50"},
        {kLowMult, "1.5x", true, "x1.50"},
        {kLowMult, "x", false, "x1.25"},
        {kBalance, "Early 40", true, "Early 40"},
        {kBalance, "late 25 %", true, "Late 25"},
        {kBalance, "even", true, "Even"},
        {kBalance, "Early", false, "Even"},
        {kErLevel, "OFF", true, "Off"},
        {kMix, "100%", true, "100 %"},
        {kAlgorithm, "studio plate", true, "Studio Plate"},
        {kQuality, "eco", true, "Eco"},
        {kPower, "off", true, "Off"},
        {kOutput, "-6 dB", true, "-6.0 dB"},
        {kOutput, "-6 Hz", false, "+0.0 dB"},
    };
    for (const auto& c : cases) {
        Veltrane plugin;
        EXPECT_EQ(plugin.setParameterFromText(c.index, c.text), c.accepted) << c.text;
        EXPECT_EQ(plugin.parameterDisplay(c.index), c.shown) << c.text;
    }
}

// A text with each number written in one form, so that "10.0 s" and "10.00 s" compare equal.
std::string canonical(const std::string& text) {
    std::string out;
    const char* p = text.c_str();
    while (*p != '\0') {
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            char* end = nullptr;
            const double v = std::strtod(p, &end);
            char number[32];
            std::snprintf(number, sizeof number, "%g", v);
            out += number;
            p = end;
        } else {
            out += *p++;
        }
    }
    return out;
}

// Every text the plug-in shows reads back as the value it shows, across each parameter's range. The
// value read may be stored a rounding step away and then shown in the neighbouring format ("10.0 s" as
// "10.00 s"), so the texts are compared with their numbers in one form.
TEST(ParameterText, EveryShownTextReadsBack) {
    Veltrane plugin;
    for (int32_t i = 0; i < kParamCount; ++i) {
        for (int step = 0; step <= 20; ++step) {
            plugin.storeValue(i, static_cast<float>(step) / 20.0f);
            const std::string shown = plugin.parameterDisplay(i);
            Veltrane reader;
            ASSERT_TRUE(reader.setParameterFromText(i, shown.c_str())) << i << " '" << shown << "'";
            EXPECT_EQ(canonical(reader.parameterDisplay(i)), canonical(shown)) << i;
        }
    }
}

TEST(ParameterText, IndicesOutsideTheSetAreLeftToTheGenericText) {
    Veltrane plugin;
    std::string text = "unchanged";
    EXPECT_FALSE(plugin.parameterText(29, text, 0.5f));
    EXPECT_FALSE(plugin.parameterText(-1, text, 0.5f));
    EXPECT_EQ(text, "unchanged");
}

// Extreme plain values stay within the 48-byte text.
TEST(ParameterText, HugeValuesStayBounded) {
    Veltrane plugin;
    for (int32_t i = 0; i < kParamCount; ++i) {
        for (float x : {3.0e38f, -3.0e38f}) {
            std::string text;
            EXPECT_TRUE(plugin.parameterText(i, text, x));
            EXPECT_LT(text.size(), 48u) << i;
        }
    }
}

// A host may run with a locale whose decimal separator is a comma; the texts keep the point.
TEST(ParameterText, CommaLocaleDoesNotChangeTexts) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "ru_RU.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr && std::localeconv()->decimal_point[0] == ',') {
            comma = name;
            break;
        }
    }
    if (comma == nullptr) {
        std::setlocale(LC_ALL, previous.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    Veltrane plugin;
    for (const PlainCase& c : kPlainCases) {
        std::string text;
        plugin.parameterText(c.index, text, c.plain);
        EXPECT_EQ(text, c.text) << "parameter " << c.index << " in " << comma;
    }
    std::setlocale(LC_ALL, previous.c_str());
}

}  // namespace
}  // namespace veltrane
