// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "core/app/banner.h"
#include "core/acquisition/channels.h"
#include "core/display/channel_panel.h"
#include "support/virtual_clock.h"

using namespace clocktest;
using clocktest::testing::VirtualClock;

namespace {

// Checks what a channel shows for a reading. The reading is turned into text, judged against the
// limit and given to a ChannelPanel, which writes to its view and runs two timers: the flash tick
// whitens the indicator, the later hold tick blanks the value. RecordingView takes the place of
// the widgets, and time moves only when a test advances the virtual clock, so ticks can be pinned
// to the millisecond. The remaining tests cover the parsing of typed numbers and the banner's
// position.
struct RecordingView : ChannelView {
    std::string value;
    // Empty until a panel sets a colour, so a test can tell an untouched view from a black one, or
    // reset it to catch any later write.
    std::optional<ColourValue> indicator;
    std::optional<ColourValue> verdictBar;
    std::string verdictText = "PASS";
    std::string log;
    void setValueText(const std::string& text) override { value = text; }
    void setIndicatorColour(ColourValue colour) override { indicator = colour; }
    void setVerdict(ColourValue bar, std::string_view label) override {
        verdictBar = bar;
        // Copied into a string, since the label's characters belong to the caller.
        verdictText = label;
    }
    void appendLogLine(const std::string& line) override { log += line; }
};

// Five panels on a virtual clock, wired the way the pipeline wires them.
struct PanelRig {
    // Declared first and so destroyed last: the panels work on timers that this clock created.
    VirtualClock clock;
    LocalTime time{10, 4, 33};
    LimitText limit;
    PerChannel<RecordingView> views;
    PerChannel<std::unique_ptr<ChannelPanel>> panels;

    PanelRig() {
        limit.set("100");
        // The first five are flash timers and the last five hold timers: channel 2 gets timers[1]
        // and timers[6].
        std::array<Timer*, 10> timers{};
        for (auto& t : timers) t = &clock.createTimer();
        for (int k = 1; k <= 5; ++k)
            panels[k] = std::make_unique<ChannelPanel>(k, *timers[k - 1], *timers[k + 4], views[k]);
    }
    ChannelPanel& panel(int k) { return *panels[k]; }
    RecordingView& view(int k) { return views[k]; }
    // Judges with the limit and time the rig holds at this moment, so tests change those before
    // calling. The returned value points into the two members below, so the next read() on any
    // channel changes what an earlier result refers to.
    JudgedReading read(int k, const char* sign, const char* magnitude) {
        reading = Reading{static_cast<std::uint8_t>(k), sign, magnitude};
        shownValue(reading, shown);
        const JudgedReading judged = judgeReading(reading, shown, limit, WallTime::fromLocal(time));
        panel(k).show(judged);
        return judged;
    }
    Reading reading;    // the judged reading points here
    std::string shown;  // and here
};

}  // namespace

TEST(ChannelPanel, SecondReadingRestartsTheIndicatorSequence) {
    PanelRig rig;
    rig.read(2, "+", "12");
    rig.clock.advance(500);
    // Both delays start again from here: the flash moves from 660 to 500 + 660 = 1160, the hold
    // from 2460 to 500 + 2460 = 2960.
    rig.read(2, "-", "3");
    EXPECT_EQ(rig.view(2).indicator, colours::kBlue);

    rig.clock.advance(659);  // t = 1159
    EXPECT_EQ(rig.view(2).indicator, colours::kBlue);
    rig.clock.advance(1);  // t = 1160: flash tick
    EXPECT_EQ(rig.view(2).indicator, colours::kWhite);
    EXPECT_EQ(rig.view(2).value, "-3");

    rig.clock.advance(1799);  // t = 2959
    EXPECT_EQ(rig.view(2).value, "-3");
    rig.clock.advance(1);  // t = 2960: hold tick
    EXPECT_EQ(rig.view(2).indicator, colours::kBlack);
    EXPECT_EQ(rig.view(2).value, "  ");

    // Both timers stopped: nothing changes however long we wait.
    rig.view(2).indicator.reset();
    rig.clock.advance(2'000'000);
    EXPECT_FALSE(rig.view(2).indicator.has_value());
}

TEST(ChannelPanel, ChannelsKeepTheirOwnTimersAndValues) {
    PanelRig rig;
    rig.read(1, "+", "5");
    rig.clock.advance(600);
    rig.read(2, "-", "7");
    rig.clock.advance(100);  // t = 700: channel 1 flashed, channel 2 still fresh
    EXPECT_EQ(rig.view(1).indicator, colours::kWhite);
    EXPECT_EQ(rig.view(2).indicator, colours::kBlue);
    rig.clock.advance(1760);  // t = 2460: channel 1 cleared
    EXPECT_EQ(rig.view(1).value, "  ");
    // Channel 2 was read at 600, so its own hold tick is not due before 600 + 2460 = 3060.
    EXPECT_EQ(rig.view(2).value, "-7");
    for (int k = 3; k <= 5; ++k) EXPECT_FALSE(rig.view(k).indicator.has_value()) << k;
}

TEST(ChannelPanel, RunningFlashTimerWithoutAReadingFadesTheChannel) {
    // At start-up channel 1's flash timer already runs at 660 ms with no reading.
    VirtualClock clock;
    RecordingView view;
    Timer& flash = clock.createTimer();
    Timer& hold = clock.createTimer();
    ChannelPanel panel(1, flash, hold, view);
    // Starts the flash timer alone; the hold timer gets its period from the flash tick.
    panel.startFlash();

    clock.advance(660);
    EXPECT_EQ(view.indicator, colours::kWhite);
    // The flash tick does not stop its own timer but parks it at another period and sets the hold
    // going; the hold tick then stops both, which shows as period 0.
    EXPECT_EQ(flash.period(), ChannelPanel::kFlashParkedMs);
    EXPECT_EQ(hold.period(), ChannelPanel::kHoldDelayAfterFlashMs);
    clock.advance(1800);
    EXPECT_EQ(view.indicator, colours::kBlack);
    EXPECT_EQ(view.value, "  ");
    EXPECT_EQ(flash.period(), 0);
    EXPECT_EQ(hold.period(), 0);
    EXPECT_TRUE(view.log.empty());
}

// The panel's flash and hold ticks capture the panel; the timers belong to the factory
// and outlive it. A panel that goes with both pending must take its ticks with it.
TEST(ChannelPanel, GoneWithItsTimersPendingItIsNeverTickedAgain) {
    VirtualClock clock;
    Timer& flash = clock.createTimer();
    Timer& hold = clock.createTimer();
    RecordingView view;
    auto panel = std::make_unique<ChannelPanel>(1, flash, hold, view);
    const Reading reading{1, "+", "12"};
    std::string shown;
    shownValue(reading, shown);
    panel->show(judgeReading(reading, shown, LimitText{}, WallTime{}));
    // Both timers must be pending here, or the checks after the panel is gone would pass without
    // proving anything.
    ASSERT_EQ(flash.period(), ChannelPanel::kFlashDelayMs);
    ASSERT_EQ(hold.period(), ChannelPanel::kHoldDelayAtReadingMs);

    panel.reset();
    // Cleared by assignment, so the view stays the same object: a stray tick would still write
    // here and be seen.
    view = RecordingView{};
    clock.advance(10 * ChannelPanel::kHoldDelayAtReadingMs);
    EXPECT_EQ(flash.period(), 0);
    EXPECT_EQ(hold.period(), 0);
    // A dead panel's flash tick would turn the view's indicator white, its hold blank the value.
    EXPECT_FALSE(view.indicator.has_value());
    EXPECT_EQ(view.value, "");
}

// The sign comes from the reading's own text and not from its numeric value, which is how a
// negative zero keeps its minus.
TEST(ChannelPanel, ValueBoxCarriesTheSignEvenForZero) {
    PanelRig rig;
    rig.read(4, "+", "0");
    EXPECT_EQ(rig.view(4).value, "+0");
    rig.read(4, "-", "0.0");
    EXPECT_EQ(rig.view(4).value, "-0.0");
}

// The bar colour is expected apart from the label because a pass is yellow on channel 1 and green
// on the other channels listed, while a fail is red on all of them.
struct VerdictCase {
    int channel;
    const char* sign;
    const char* magnitude;
    const char* limit;
    ColourValue bar;
    const char* label;
};

class VerdictTable : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTable, JudgesTheMagnitudeAgainstTheLimit) {
    const auto& c = GetParam();
    PanelRig rig;
    // Replaces the rig's limit of 100, and must come before the reading, which is judged at once.
    rig.limit.set(c.limit);
    rig.read(c.channel, c.sign, c.magnitude);
    EXPECT_EQ(rig.view(c.channel).verdictBar, c.bar);
    EXPECT_EQ(rig.view(c.channel).verdictText, c.label);
    // The panel's stored verdict has to agree with the label it sent to the view.
    EXPECT_EQ(rig.panel(c.channel).verdict() == Verdict::Fail, std::string(c.label) == "FAIL");
}

// The limit is text and counts by its leading number: " 4000 PPM" is 4000, so 3999 passes, while
// "abc" is 0 and fails it.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerdictTable,
    ::testing::Values(VerdictCase{2, "+", "100", "100", colours::kGreen, "PASS"},  // equal passes
                      VerdictCase{2, "+", "101", "100", colours::kRed, "FAIL"},
                      VerdictCase{3, "+", "86.4", "86.3", colours::kRed, "FAIL"},
                      VerdictCase{3, "-", "150", "100", colours::kRed, "FAIL"},  // the sign is not judged
                      VerdictCase{5, "+", "1", "", colours::kRed, "FAIL"},       // empty limit counts as 0
                      VerdictCase{5, "-", "0", "", colours::kGreen, "PASS"},
                      VerdictCase{1, "+", "5", "20", colours::kYellow, "PASS"},  // channel 1 passes yellow
                      VerdictCase{1, "+", "25", "20", colours::kRed, "FAIL"},
                      VerdictCase{4, "+", "3999", "abc", colours::kRed, "FAIL"},
                      VerdictCase{4, "+", "3999", " 4000 PPM", colours::kGreen, "PASS"}));


TEST(ChannelPanel, LogGrowsOneLinePerReadingWithTheUnitOfTheMoment) {
    PanelRig rig;
    rig.read(1, "+", "6");
    // Affects later lines only; the one already logged keeps its S.
    rig.panel(1).setUnitText("PPM");
    rig.time = {9, 5, 7};
    rig.read(1, "+", "12");
    rig.limit.set("10");
    rig.time = {14, 30, 2};
    rig.read(1, "-", "150");
    // Times are not padded with zeros. Three dots stand before a plus and two before a minus; a
    // pass ends in "!!!" and a fail in a multiplication sign, here in UTF-8. The 12 passed because
    // the limit was still 100 when it was read.
    EXPECT_EQ(rig.view(1).log,
              " 10:4:33...+6 S !!!\r\n"
              " 9:5:7...+12 PPM !!!\r\n"
              " 14:30:2..-150 PPM \xC3\x97\r\n");
}

TEST(ChannelPanel, VerdictStaysAfterTheHoldTick) {
    PanelRig rig;
    rig.read(3, "+", "500");
    // Well past the hold tick at 2460, which blanks the value but leaves the verdict.
    rig.clock.advance(5000);
    EXPECT_EQ(rig.view(3).verdictText, "FAIL");
    EXPECT_EQ(rig.view(3).verdictBar, colours::kRed);
}

TEST(ChannelPanel, JudgedReadingCarriesWhatWasShownAndDecided) {
    PanelRig rig;
    rig.time = {23, 59, 59};
    const JudgedReading first = rig.read(5, "-", "86.4");
    // All of the first result is checked before the second read() overwrites the text it points
    // to.
    EXPECT_EQ(first.channel, 5);
    EXPECT_EQ(first.text, "-86.4");
    EXPECT_FLOAT_EQ(static_cast<float>(first.value), -86.4f);
    EXPECT_EQ(first.limitText, "100");
    EXPECT_EQ(first.verdict, Verdict::Pass);
    EXPECT_EQ(first.time.local().hour, 23);
    const JudgedReading second = rig.read(5, "+", "120");
    EXPECT_EQ(second.text, "+120");
    EXPECT_EQ(second.verdict, Verdict::Fail);
}

struct TextCase {
    const char* text;
    float value;
};

class TextToFloat : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextToFloat, ReadsTheLeadingDecimalNumber) {
    const auto& c = GetParam();
    const float v = textToFloat(c.text);
    if (std::isinf(c.value)) EXPECT_EQ(v, c.value);
    else EXPECT_FLOAT_EQ(v, c.value);
}

// Leading blanks are skipped, then a sign, digits and one dot are read, and the first other
// character ends the number: "1e3" is 1 because exponents are not read, and no digits at all give
// 0. Some literals are split because a hex escape takes every hex digit that follows, so "\x80"
// and "5" must not touch.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToFloat,
    ::testing::Values(TextCase{"100", 100.0f}, TextCase{"86.4", 86.4f}, TextCase{"", 0.0f},
                      TextCase{"abc", 0.0f}, TextCase{"  20", 20.0f}, TextCase{"\t1.7", 1.7f},
                      TextCase{"\xE3\x80\x80" "5", 5.0f},  // ideographic space
                      TextCase{"12abc", 12.0f}, TextCase{"1.2.3", 1.2f}, TextCase{"-3.5", -3.5f},
                      TextCase{"+7", 7.0f}, TextCase{".5", 0.5f}, TextCase{"5.", 5.0f},
                      TextCase{".", 0.0f}, TextCase{"-", 0.0f}, TextCase{"1e3", 1.0f},
                      TextCase{"20 PPM", 20.0f}, TextCase{"0.0", 0.0f},
                      // Full-width forms typed with a Chinese input method read as ASCII.
                      TextCase{"\xEF\xBC\x95", 5.0f},                          // ５
                      TextCase{"\xEF\xBC\x92\xEF\xBC\x90", 20.0f},              // ２０
                      TextCase{"\xEF\xBC\x91\xEF\xBC\x8E\xEF\xBC\x97", 1.7f},  // １．７
                      TextCase{"\xEF\xBC\x8D\xEF\xBC\x93", -3.0f},              // －３
                      TextCase{"\xEF\xBC\x8B" "7", 7.0f},                        // ＋7
                      TextCase{"\xE3\x80\x80\xEF\xBC\x92" "5 PPM", 25.0f},      // 　２5 PPM
                      TextCase{"1\xEF\xBC\x8E" "5\xEF\xBC\x8E" "5", 1.5f},      // 1．5．5
                      TextCase{"\xEF\xBC\x92\xEF\xBC\xA5" "3", 2.0f},           // ２Ｅ3: a full-width letter ends it
                      TextCase{"\xEF\xBC\x8D", 0.0f},                          // －
                      TextCase{"\xEF\xBC", 0.0f}));                            // a cut character

TEST(TextToFloat, HugeAndTinyNumbersSaturate) {
    // Too many digits for a float give infinity, and a value too close to zero gives 0, with no
    // error in either case.
    EXPECT_EQ(textToFloat(std::string(10000, '9')), std::numeric_limits<float>::infinity());
    EXPECT_EQ(textToFloat("-" + std::string(60, '9')), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(textToFloat("0." + std::string(80, '0') + "1"), 0.0f);
    // An infinite limit is still a usable one: any finite reading is below it.
    EXPECT_EQ(judgeMagnitude(3999.0f, textToFloat(std::string(10000, '9'))), Verdict::Pass);
}

TEST(Banner, MovesOnePixelPerTickAndRestartsFromSixtyFour) {
    BannerScroller banner;
    for (int i = 0; i < 10; ++i) banner.tick();
    EXPECT_EQ(banner.left(), 30);
    // Brings the total to 4999 ticks, so the next one is the last that moves before the jump.
    for (int i = 10; i < 4999; ++i) banner.tick();
    EXPECT_EQ(banner.tick(), 40 - 5000);  // the 5000th tick still moves
    EXPECT_EQ(banner.tick(), 64);         // the 5001st jumps back
    EXPECT_EQ(banner.tick(), 63);
    // One tick of this round is already spent, so 4999 more make 5000 and end at 64 - 5000 =
    // -4936, not at the first round's -4960.
    for (int i = 1; i < 5000; ++i) banner.tick();
    EXPECT_EQ(banner.left(), 64 - 5000);
    EXPECT_EQ(banner.tick(), 64);
}
