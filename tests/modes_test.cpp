// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QRadioButton>
#include <QPushButton>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

#include "support/app_rig.h"

using namespace clocktest;
using clocktest::testing::AppRig;

namespace {

// Drives the application window through AppRig to check how the three units, PPM, seconds per day
// and seconds per month, are chosen, shown and given their limits. Choosing one by radio button or
// menu loads its stored limit into the box, and frames fed to the rig are judged against what the
// box holds. The save button writes the limit to the file of the current mode and to sxx.edb,
// which the tests read back from disk. Files can be removed or writes cut short to check the
// messages and the unsaved mark.
LimitRecord readRecord(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return parseLimitRecord(bytes.str());
}

// Collects six labels, the five channels and then the limit's unit, so callers compare with
// QStringList(6, unit).
QStringList unitLabels(AppRig& rig) {
    QStringList units;
    for (int k = 1; k <= 5; ++k) units << rig.ch(k).unitLabel->text();
    units << rig.window->limitUnitLabel()->text();
    return units;
}

struct Radios {
    bool ppm, sd, sm;
};

// Reads all three buttons, so a test also notices a second one left checked.
Radios radios(AppRig& rig) {
    return {rig.window->ppmRadio()->isChecked(), rig.window->secondsPerDayRadio()->isChecked(),
            rig.window->secondsPerMonthRadio()->isChecked()};
}

}  // namespace

TEST(StartUp, OpensInSecondsPerDayWithItsLimitOnComThree) {
    AppRig rig;
    rig.app->windowCreated();
    const Radios r = radios(rig);
    EXPECT_FALSE(r.ppm);
    EXPECT_TRUE(r.sd);
    EXPECT_FALSE(r.sm);
    EXPECT_EQ(rig.window->limitBox()->text(), "1.7");
    EXPECT_EQ(rig.app->serial().portNumber(), 3);
    EXPECT_TRUE(rig.messages.isEmpty());
    EXPECT_EQ(unitLabels(rig), QStringList(6, "S"));
}

TEST(StartUp, MissingSecondsPerDayFileIsReportedOnceAndTheWindowWorks) {
    AppRig rig;
    // Must go before windowCreated(), which loads this mode's limit.
    std::filesystem::remove(rig.path() / "sx01.edb");
    rig.app->windowCreated();
    EXPECT_EQ(rig.messages, QStringList{"打开32Ksd数据库失败！"});
    rig.window->limitBox()->setText("1");
    // A count of 16384 is 86.4 s/day, so 100 is 100 * 86.4 / 16384 = 0.53, shown as +0.5 and
    // within the typed limit of 1.
    rig.frame(2, 1, 100);
    EXPECT_EQ(rig.value(2), "+0.5");
    EXPECT_EQ(rig.ch(2).verdictLabel->text(), "PASS");
}

TEST(StartUp, BytesBeforeTheWindowIsCreatedAreNotPartOfAFrame) {
    AppRig rig;
    rig.feed({0xDB, 0xA9, 0x02});  // the tail of a frame is all the port would see later
    rig.app->windowCreated();
    rig.feed({0x01, 0x00, 0x64});
    EXPECT_TRUE(rig.value(2).isEmpty());
}

// One way of choosing a mode and the state expected after it. The choose functions capture
// nothing, so they convert to a plain function pointer. The name becomes part of the test's name,
// so it must be unique and made of letters and digits.
struct ModeCase {
    const char* name;
    void (*choose)(AppRig&);
    Radios radios;
    const char* unit;
    const char* limit;
};

// Its instances run under the suite name Choices/ModeSwitch, apart from the plain TEST(ModeSwitch,
// ...) cases below.
class ModeSwitch : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeSwitch, SetsRadiosUnitsAndTheModesLimit) {
    const ModeCase& c = GetParam();
    AppRig rig;
    rig.app->windowCreated();
    c.choose(rig);
    const Radios r = radios(rig);
    EXPECT_EQ(r.ppm, c.radios.ppm);
    EXPECT_EQ(r.sd, c.radios.sd);
    EXPECT_EQ(r.sm, c.radios.sm);
    EXPECT_EQ(unitLabels(rig), QStringList(6, c.unit));
    EXPECT_EQ(rig.window->limitBox()->text(), c.limit);
    EXPECT_TRUE(rig.messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ModeSwitch,
    ::testing::Values(
        ModeCase{"PpmRadio", [](AppRig& r) { r.window->ppmRadio()->click(); }, {true, false, false}, "PPM", "20"},
        ModeCase{"PpmMenu", [](AppRig& r) { r.window->menuPpm()->trigger(); }, {true, false, false}, "PPM", "20"},
        ModeCase{"MonthRadio", [](AppRig& r) { r.window->secondsPerMonthRadio()->click(); }, {false, false, true},
                 "S", "52"},
        ModeCase{"MonthMenu", [](AppRig& r) { r.window->menuSecondsPerMonth()->trigger(); }, {false, false, true},
                 "S", "52"},
        ModeCase{"DayMenuAfterPpm",
                 [](AppRig& r) {
                     // Seconds per day is the mode at start, so PPM comes first; otherwise the
                     // expected state would hold without the menu doing anything.
                     r.window->menuPpm()->trigger();
                     r.window->menuSecondsPerDay()->trigger();
                 },
                 {false, true, false}, "S", "1.7"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ModeSwitch, ChoosingTheCheckedModeAgainDiscardsAnUnsavedEdit) {
    AppRig rig;
    rig.app->windowCreated();
    rig.window->limitBox()->setText("99");
    // Clicking a checked radio button emits clicked() but not toggled(), so the reload has to hang
    // on the click.
    rig.window->secondsPerDayRadio()->click();
    EXPECT_EQ(rig.window->limitBox()->text(), "1.7");
}

TEST(ModeSwitch, UnitChangesOnlyForReadingsAfterIt) {
    AppRig rig;
    rig.app->windowCreated();
    rig.frame(1, 1, 16384);
    rig.window->menuPpm()->trigger();
    rig.window->limitBox()->setText("2000");
    rig.frame(1, 1, 16384);
    // The same count reads +86.4 s/day and +1000 PPM, since 1000 millionths of 86400 s is 86.4 s.
    // The line logged before the switch keeps its unit.
    EXPECT_EQ(rig.log(1), " 10:4:33..+86.4 S ×\r\n 10:4:33...+1000 PPM !!!\r\n");
    EXPECT_EQ(rig.value(1), "+1000");
}

TEST(LimitSave, WritesTheModeFileAndTheSettingsFile) {
    AppRig rig;
    rig.app->windowCreated();
    rig.window->ppmRadio()->click();
    rig.window->limitBox()->setText("30");
    rig.window->settingsSaveButton()->click();
    for (const char* file : {"sx00.edb", "sxx.edb"}) {
        SCOPED_TRACE(file);
        const LimitRecord record = readRecord(rig.path() / file);
        EXPECT_EQ(record.field1, "PPM");
        EXPECT_EQ(record.field2, "30");
    }
    EXPECT_EQ(readRecord(rig.path() / "sx01.edb").field2, "1.7");
    // The saved limit survives a mode round trip and a new start.
    rig.window->menuSecondsPerDay()->trigger();
    // Going through seconds per day has replaced the box's text, so the 30 must come from what was
    // saved and not from the typing.
    rig.window->menuPpm()->trigger();
    EXPECT_EQ(rig.window->limitBox()->text(), "30");
}

TEST(LimitSave, MissingMonthFileReportsLoadAndSaveThenWritesTheSettingsFile) {
    AppRig rig;
    std::filesystem::remove(rig.path() / "sx02.edb");
    rig.app->windowCreated();
    rig.window->secondsPerMonthRadio()->click();
    EXPECT_EQ(rig.messages, QStringList{"打开32Ksm数据库失败！"});
    rig.window->limitBox()->setText("40");
    rig.window->settingsSaveButton()->click();
    // The load and save messages differ only in the case of "sm", which shows which step failed.
    // The failed mode file does not stop the settings file from being written.
    EXPECT_EQ(rig.messages, (QStringList{"打开32Ksm数据库失败！", "打开32KSM数据库失败！"}));
    EXPECT_FALSE(std::filesystem::exists(rig.path() / "sx02.edb"));  // never created
    const LimitRecord settings = readRecord(rig.path() / "sxx.edb");
    EXPECT_EQ(settings.field1, "S/M");
    EXPECT_EQ(settings.field2, "40");
}

namespace {

// Lowers this process's file size limit so writes stop part-way, as on a full disk.
class DiskFull {
public:
    DiskFull() {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead of killing us
        // If the old limit cannot be read, active_ stays false and end() will not set a limit from
        // the empty previous_.
        active_ = ::getrlimit(RLIMIT_FSIZE, &previous_) == 0;
        rlimit lowered = previous_;
        // Lowers the soft limit alone. The hard limit stays, so the process may raise the soft one
        // again without privileges.
        lowered.rlim_cur = 16;  // bytes; a limit record is about 60
        active_ = active_ && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~DiskFull() { end(); }
    DiskFull(const DiskFull&) = delete;
    DiskFull& operator=(const DiskFull&) = delete;
    bool active() const { return active_; }
    // Lifts the limit before restoring the signal handler, so no write meets the low limit with
    // the default, killing action in force. It may run twice, by hand and from the destructor: the
    // second time it just sets the same handler again.
    void end() {
        if (active_) ::setrlimit(RLIMIT_FSIZE, &previous_);
        active_ = false;
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool active_ = false;
};

// A way for a save to fail, with the full list of messages expected from it, in order.
struct SaveFailure {
    const char* name;
    bool diskFull;  // else the S/D file is gone
    QStringList messages;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SaveFailure. Failures then show the case's name instead of raw bytes.
void PrintTo(const SaveFailure& c, std::ostream* os) { *os << c.name; }

class LimitSaveFailure : public ::testing::TestWithParam<SaveFailure> {};

// Needs both the red text and the tool tip, so a false result may still leave one of them. The
// test below therefore also checks that the tool tip is empty.
bool looksUnsaved(QLineEdit* box) {
    return box->palette().color(QPalette::Text) == QColor(Qt::red) && box->toolTip().contains(QStringLiteral("没有保存"));
}

}  // namespace

// A save that did not land says so, and the box never looks saved: the typed limit stays
// (readings are judged against it and the operator can save again), marked red with a tool
// tip, until a save succeeds.
TEST_P(LimitSaveFailure, IsToldAndTheTypedLimitStaysMarkedUnsavedUntilASaveLands) {
    const SaveFailure& c = GetParam();
    AppRig rig;
    rig.app->windowCreated();
    QLineEdit* box = rig.window->limitBox();
    // The reading of +0.5 used below fails against 0.2 but would pass against the stored 1.7, so
    // the verdict tells which limit is in use.
    box->setText(QStringLiteral("0.2"));
    {
        // The limit holds for every file this process writes, so it is confined to this block and
        // lifted before the results are checked.
        DiskFull disk;
        if (c.diskFull) ASSERT_TRUE(disk.active());
        else disk.end();
        // Removed after start-up, so the load went well and the one message expected comes from
        // the save.
        if (!c.diskFull) std::filesystem::remove(rig.path() / "sx01.edb");
        rig.window->settingsSaveButton()->click();
    }
    EXPECT_EQ(rig.messages, c.messages);
    EXPECT_EQ(box->text(), QStringLiteral("0.2"));
    EXPECT_TRUE(looksUnsaved(box));
    rig.frame(2, 1, 100);  // +0.5 s/day: judged against the typed 0.2
    EXPECT_EQ(rig.ch(2).verdictLabel->text(), QStringLiteral("FAIL"));

    // Saving does not create a missing mode file, so it has to be put back before the second save
    // can land.
    if (!c.diskFull) rig.writeLimit("sx01.edb", "S/D", "1.7");
    rig.window->settingsSaveButton()->click();
    EXPECT_EQ(rig.messages, c.messages);  // nothing more to tell
    EXPECT_FALSE(looksUnsaved(box));
    EXPECT_TRUE(box->toolTip().isEmpty());
    EXPECT_EQ(readRecord(rig.path() / "sx01.edb").field2, "0.2");
    EXPECT_EQ(readRecord(rig.path() / "sxx.edb").field2, "0.2");
}

// With the mode file gone the settings file is still written, hence one message; with the disk
// full both writes fail, hence two.
INSTANTIATE_TEST_SUITE_P(
    Cases, LimitSaveFailure,
    ::testing::Values(SaveFailure{"ModeFileGone", false, {QStringLiteral("打开32KSD数据库失败！")}},
                      SaveFailure{"DiskFull", true,
                                  {QStringLiteral("打开32KSD数据库失败！"), QStringLiteral("打开上下限数据库失败！")}}),
    [](const ::testing::TestParamInfo<SaveFailure>& failure) { return std::string(failure.param.name); });

TEST(LimitSave, LoadingAModesLimitClearsTheUnsavedMark) {
    AppRig rig;
    rig.app->windowCreated();
    // With the settings file missing the save counts as failed, although the mode's own file is
    // still there.
    std::filesystem::remove(rig.path() / "sxx.edb");
    rig.window->limitBox()->setText(QStringLiteral("3"));
    rig.window->settingsSaveButton()->click();
    ASSERT_TRUE(looksUnsaved(rig.window->limitBox()));
    rig.window->ppmRadio()->click();  // shows the stored PPM limit
    EXPECT_EQ(rig.window->limitBox()->text(), QStringLiteral("20"));
    EXPECT_FALSE(looksUnsaved(rig.window->limitBox()));
}

TEST(LimitBox, FullWidthDigitsFromAChineseInputMethodAreTheLimit) {
    AppRig rig;
    rig.app->windowCreated();
    struct Case {
        QString limit;
        int count;  // S/D frame count, sign 1
        QString verdict;
    };
    // By count * 86.4 / 16384, 100 gives 0.53, 200 gives 1.05 and 1639 gives 8.64 s/day. A limit
    // of １０ read as 1 would fail the last case.
    const Case cases[] = {
        {QStringLiteral("０．６"), 100, QStringLiteral("PASS")},  // +0.5 within 0.6
        {QStringLiteral("０．６"), 200, QStringLiteral("FAIL")},  // +1.1 beyond it
        {QStringLiteral("　２"), 200, QStringLiteral("PASS")},    // ideographic space, then 2
        {QStringLiteral("１０"), 1639, QStringLiteral("PASS")},   // 8.6 within 10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit.toStdString() + " " + std::to_string(c.count));
        // The typed limit applies to the next frame without a save, so one rig serves all the
        // cases.
        rig.window->limitBox()->setText(c.limit);
        rig.frame(2, 1, c.count);
        EXPECT_EQ(rig.ch(2).verdictLabel->text(), c.verdict);
    }
}
