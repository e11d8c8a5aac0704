// Number text must not follow a comma locale that a host may have set.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <locale.h>
#include <unistd.h>

#include "framework/CNumeric.h"
#include "framework/ParamDesc.h"

namespace {

// Switches the whole process to a locale with a decimal comma for one test.
class CommaLocale {
public:
    CommaLocale() {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        saved = previous != nullptr ? previous : "C";
        if (tryInstalled()) return;
        // None installed: build one in a private directory when the locale sources are there (about 2 s).
        if (access("/usr/bin/localedef", X_OK) != 0 || access("/usr/share/i18n/locales/de_DE", R_OK) != 0) return;
        char pattern[] = "/tmp/comma-locale-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        directory = pattern;
        const std::string command =
            "localedef -i de_DE -f UTF-8 " + directory + "/de_DE.UTF-8 > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        setenv("LOCPATH", directory.c_str(), 1);
        tryInstalled();
    }
    ~CommaLocale() {
        std::setlocale(LC_ALL, saved.c_str());
        if (!directory.empty()) {
            unsetenv("LOCPATH");
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        }
    }
    bool active = false;

private:
    bool tryInstalled() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
            if (std::setlocale(LC_ALL, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0)
                return active = true;
        std::setlocale(LC_ALL, saved.c_str());
        return false;
    }
    std::string saved;
    std::string directory;
};

void checkPointTexts() {
    char text[32];
    zyk::formatNumber(text, sizeof text, "%.2f s", 2.5);
    EXPECT_STREQ(text, "2.50 s");
    double value = 0.0;
    EXPECT_TRUE(zyk::parseNumber(" 2.5 s", value));
    EXPECT_EQ(value, 2.5);
    zyk::ParamDesc d;
    d.minValue = -10.0f;
    d.maxValue = 10.0f;
    d.decimals = 1;
    EXPECT_EQ(d.formatValue(-0.04f), "0.0");
    EXPECT_EQ(d.formatValue(1.25f), "1.2");
}

TEST(CNumeric, PointTextsAndBounds) {
    checkPointTexts();
    char small[4];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(zyk::formatNumber(small, sizeof small, "%.3f", 123.456), 7);
    EXPECT_STREQ(small, "123");
    double value = 7.0;
    EXPECT_FALSE(zyk::parseNumber("", value));
    EXPECT_FALSE(zyk::parseNumber("abc", value));
    EXPECT_FALSE(zyk::parseNumber(nullptr, value));
    EXPECT_EQ(value, 7.0);
    EXPECT_EQ(zyk::formatNumber(nullptr, 0, "%f", 1.0), 0);
}

TEST(CNumeric, IgnoresCommaLocale) {
    CommaLocale comma;
    if (!comma.active) GTEST_SKIP() << "no locale with a decimal comma is installed";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    ASSERT_STREQ(probe, "2,5");  // the process really formats with a comma now
    checkPointTexts();
    double value = 0.0;
    EXPECT_TRUE(zyk::parseNumber("2,5", value));
    EXPECT_EQ(value, 2.0);  // the comma ends the number
}

}  // namespace
