// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/acquisition/link_status.h"
#include "core/app/config_file.h"
#include "core/app/display_choice.h"
#include "core/record/record_store.h"
#include "core/text/words.h"

using namespace clocktest;

namespace {

// Checks how the display language and window scale are settled: read from the command line, kept
// in the settings file, or computed from the screen's free area. The command-line test walks a
// table of OptionCase rows, where an empty optional means the option was not given and a scale of
// 0.0 means automatic. The last tests cover the core's texts: how placeholders are filled, and how
// the installed translator sees a pattern before its values go in.
struct OptionCase {
    std::vector<std::string> args;
    std::optional<Language> language;
    std::optional<double> scale;
    bool error;
};

}  // namespace

TEST(StartOptions, LanguageAndScaleFromTheCommandLine) {
    const OptionCase cases[] = {
        {{}, std::nullopt, std::nullopt, false},
        {{"--language", "en"}, Language::English, std::nullopt, false},
        {{"--language=zh"}, Language::Chinese, std::nullopt, false},
        {{"--scale", "0.8"}, std::nullopt, 0.8, false},
        {{"--scale=auto", "--language", "en"}, Language::English, 0.0, false},
        {{"--scale", "0"}, std::nullopt, 0.0, false},
        {{"--scale", "2"}, std::nullopt, 2.0, false},
        // Other readers' options are left alone.
        {{"-platform", "offscreen", "--language", "en", "--something"}, Language::English, std::nullopt, false},
        {{"--language", "fr"}, std::nullopt, std::nullopt, true},
        {{"--language", "EN"}, std::nullopt, std::nullopt, true},
        {{"--language"}, std::nullopt, std::nullopt, true},
        {{"--scale", "0.3"}, std::nullopt, std::nullopt, true},
        {{"--scale", "5"}, std::nullopt, std::nullopt, true},
        {{"--scale", "1.5x"}, std::nullopt, std::nullopt, true},
        {{"--scale", "nan"}, std::nullopt, std::nullopt, true},
    };
    for (const OptionCase& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const StartOptions o = parseStartOptions(c.args);
        // The error is a message, so only its presence is compared; its wording is printed when a
        // row disagrees.
        EXPECT_EQ(!o.error.empty(), c.error) << o.error;
        // What a rejected command line leaves in the other two fields is not checked.
        if (c.error) continue;
        EXPECT_EQ(o.language, c.language);
        EXPECT_EQ(o.scale, c.scale);
    }
}

TEST(StartOptions, SettingsFileKeysRoundTripAndBadValuesMeanTheDefaults) {
    // There is no [window] section, so both values must come from the defaults. The [units] key is
    // there to show that storing a display choice keeps other sections.
    ConfigFile config = ConfigFile::parse("[units]\npattern=^SN$\n");
    EXPECT_EQ(displayChoice(config).language, Language::Chinese);
    EXPECT_EQ(displayChoice(config).scale, 0.0);
    storeDisplayChoice(config, {Language::English, 0.85});
    // Serialized and parsed again, so the checks see what a later start would read, not the state
    // in memory.
    const ConfigFile back = ConfigFile::parse(config.serialize());
    EXPECT_EQ(back.get("window", "language"), "en");
    EXPECT_EQ(back.get("window", "scale"), "0.85");
    EXPECT_EQ(back.get("units", "pattern"), "^SN$");
    EXPECT_EQ(displayChoice(back).language, Language::English);
    EXPECT_EQ(displayChoice(back).scale, 0.85);

    storeDisplayChoice(config, {Language::Chinese, 0});
    EXPECT_EQ(config.get("window", "scale"), "auto");
    // Each bad value falls back on its own default instead of raising an error, unlike on the
    // command line.
    const ConfigFile odd = ConfigFile::parse("[window]\nlanguage=klingon\nscale=huge\n");
    EXPECT_EQ(displayChoice(odd).language, Language::Chinese);
    EXPECT_EQ(displayChoice(odd).scale, 0.0);
}

TEST(FitScale, ShrinksToTheScreenInHundredthsNeverBelowTheReadableLimitNeverAboveOne) {
    struct Case {
        double availableWidth, availableHeight, expected;
    };
    // The window as designed with its menu bar and a window manager's frame.
    const double w = 1835 + 16, h = 751 + 64;
    // The smaller of the two ratios decides, cut to hundredths: 1600 / 1851 = 0.864 and 900 / 815
    // = 1.104 give 0.86.
    const Case cases[] = {
        {1920, 1080, 1},     {3840, 2160, 1}, {1851, 815, 1},  // exactly fits
        {1366, 768, 0.73},                                     // 1366 / 1851 = 0.738
        {1366, 728, 0.73},                                     // a panel takes 40 px: width still decides
        {1600, 900, 0.86},
        {1280, 1024, kMinFitScale},                            // 0.69 would fit, but is too small to read
        {1920, 600, 0.73},                                     // height decides: 600 / 815 = 0.736
        {800, 600, kMinFitScale},                              // too small: scrolls at the limit
        {0, 0, 1},                                             // no screen known
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.availableWidth) + " x " + std::to_string(c.availableHeight));
        const double s = fitScale(w, h, c.availableWidth, c.availableHeight);
        EXPECT_DOUBLE_EQ(s, c.expected);
        // Only between the two ends must the window fit: at the lower limit it may be larger than
        // the screen, as at 800 x 600, and 1 is also the answer for an unknown screen.
        if (s < 1 && s > kMinFitScale) {
            // Hundredths are cut, not rounded, for this: on a 1366 px screen 0.74 * 1851 = 1369.7
            // would be too wide, while 0.73 gives 1351.2.
            EXPECT_LE(w * s, c.availableWidth);
            EXPECT_LE(h * s, c.availableHeight);
        }
    }
}

TEST(Words, FillReplacesNumberedPlaceholdersOnceAndLeavesArgumentsAlone) {
    EXPECT_EQ(fill("%1 → %2：", {"COM3", "/dev/ttyUSB0"}), "COM3 → /dev/ttyUSB0：");
    // A device or path that holds "%1" or "%2" stays as it is.
    EXPECT_EQ(fill("%1 and %2", {"a%2b", "c"}), "a%2b and c");
    EXPECT_EQ(fill("%1（%2），sudo rm %1", {"/run/lock/LCK..ttyS0", "root"}),
              "/run/lock/LCK..ttyS0（root），sudo rm /run/lock/LCK..ttyS0");
    // A percent sign without a number stays, and so does a placeholder whose argument is not
    // given.
    EXPECT_EQ(fill("100% of %1, %3 missing", {"x"}), "100% of x, %3 missing");
    EXPECT_EQ(fill("%", {}), "%");
}

namespace {

// Stands in for the shell's Qt translator: marks what passes through it.
std::string bracketed(const char* context, const char* text) { return std::string("[") + context + "|" + text + "]"; }

}  // namespace

TEST(Words, CoreTextsGoThroughTheInstalledTranslatorAndBackToChinese) {
    LinkStatus s;
    s.port = "COM3";
    s.device = "/dev/ttyS2";
    s.open = true;
    s.frames = 12;
    // With no translator installed the Chinese source text itself comes out.
    const std::string chinese = linkStatusText(s);
    EXPECT_EQ(chinese, "COM3 → /dev/ttyS2：已打开\n已收 12 帧 · 丢弃坏帧 0 帧 · 重同步丢弃 0 字节 · 距上一帧 —");

    setTranslator(&bracketed);
    const std::string marked = linkStatusText(s);
    const std::string recording = recordStatusText([] {
        RecordStatus r;
        r.recording = true;
        return r;
    }());
    // Taken out before the checks, because the translator is shared state that would otherwise
    // outlive this test and mark the texts of later ones.
    setTranslator(nullptr);
    // The pattern is translated, then filled: the values are never looked up.
    EXPECT_EQ(marked, "[LinkStatus|COM3 → /dev/ttyS2：][LinkStatus|已打开]\n"
                      "[LinkStatus|已收 12 帧 · 丢弃坏帧 0 帧 · 重同步丢弃 0 字节 · 距上一帧 —]");
    EXPECT_EQ(recording, "[Record|读数正在记录]");
    EXPECT_EQ(linkStatusText(s), chinese);
}
