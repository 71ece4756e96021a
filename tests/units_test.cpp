// SPDX-License-Identifier: GPL-3.0-or-later
// Scanning unit serial numbers into the real window with key events, as a barcode scanner
// types them, and what reaches the record.

#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/report/shift_report.h"
#include "shell/acquisition/acquisition_chain.h"
#include "shell/app/serial_fields.h"
#include "shell/app/side_panel.h"
#include "shell/display/look.h"
#include "core/display/channel_stats.h"
#include "support/app_rig.h"
#include "support/record_support.h"

using namespace clocktest;
using namespace clocktest::testing;

namespace {

// A scanner types into whatever has the focus and ends with Enter.
void scan(AppRig& rig, const QString& code) {
    ASSERT_NE(rig.window->focusWidget(), nullptr);
    scanToFocus(*rig.window, code);
}

QLineEdit* field(AppRig& rig, int k) {
    return rig.window->findChild<QLineEdit*>(QStringLiteral("序列号%1").arg(k));
}

QLabel* note(AppRig& rig, int k) { return rig.window->findChild<QLabel*>(QStringLiteral("序列号说明%1").arg(k)); }

void focusField(AppRig& rig, int k) {
    field(rig, k)->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(rig.window->focusWidget(), field(rig, k));
}

// S/D reading frames: count 0 is +0.0, count 1700 about +1.0 s/d… the decoded text is
// what the record keeps, so the tests read it back from there.
void readings(AppRig& rig, int channel, int n, int count = 100) {
    for (int i = 0; i < n; ++i) rig.frame(channel, 1, count + i);
}

// channel, serial ("NULL" for none), readings, from the record file.
std::vector<std::vector<std::string>> serialsInRecord(AppRig& rig) {
    // Nothing painted here: what a paint would do, the record committed first.
    EXPECT_TRUE(rig.app->commitRecord());
    record_test::Db db(rig.app->recordFile());
    return db.rows(
        "SELECT channel, coalesce(unit_serial, 'NULL'), count(*) FROM readings GROUP BY channel, unit_serial "
        "ORDER BY channel, min(seq)");
}

}  // namespace

TEST(SerialScan, EnterMovesTheFocusAndEachSerialGoesWithEveryReadingOfItsChannel) {
    AppRig rig;
    rig.start();
    focusField(rig, 1);
    for (int k = 1; k <= 5; ++k) {
        scan(rig, QStringLiteral("SN-%1").arg(k * 111));
        // After the fifth the first field takes the focus again for the next five units.
        ASSERT_EQ(rig.window->focusWidget(), field(rig, k == 5 ? 1 : k + 1)) << "after channel " << k;
    }
    EXPECT_TRUE(field(rig, 1)->hasSelectedText());  // the next scan replaces the old code
    for (int k = 1; k <= 5; ++k) readings(rig, k, 3);

    // Channel 2 gets a new unit (its old code is selected and replaced), channel 3's unit
    // leaves and its field is emptied.
    focusField(rig, 2);
    field(rig, 2)->selectAll();
    scan(rig, QStringLiteral("SN-999"));
    EXPECT_EQ(field(rig, 2)->text(), QStringLiteral("SN-999"));
    EXPECT_EQ(rig.window->focusWidget(), field(rig, 3));
    field(rig, 3)->selectAll();
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(field(rig, 3), &erase);
    scan(rig, QString());
    readings(rig, 2, 2);
    readings(rig, 3, 4);

    EXPECT_EQ(serialsInRecord(rig), (std::vector<std::vector<std::string>>{{"1", "SN-111", "3"},
                                                                           {"2", "SN-222", "3"},
                                                                           {"2", "SN-999", "2"},
                                                                           {"3", "SN-333", "3"},
                                                                           {"3", "NULL", "4"},
                                                                           {"4", "SN-444", "3"},
                                                                           {"5", "SN-555", "3"}}));
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QLatin1Char('\n')).toStdString();
}

TEST(SerialScan, ARejectedScanIsToldBesideItsFieldAndNeverStored) {
    AppRig rig;
    rig.start();
    focusField(rig, 1);
    scan(rig, QStringLiteral("A-1"));
    readings(rig, 1, 2);
    const QPalette normal = field(rig, 1)->palette();

    // A new unit whose code the default pattern refuses: full-width characters from a
    // scanner typing through a Chinese input method, and a code longer than 64 characters.
    for (const QString& bad : {QStringLiteral("ＳＮ１２３"), QString(65, QLatin1Char('7'))}) {
        focusField(rig, 1);
        field(rig, 1)->selectAll();
        scan(rig, bad);
        EXPECT_TRUE(rig.app->sidePanel().serialFields().rejected(1));
        EXPECT_EQ(rig.window->focusWidget(), field(rig, 1));  // stays for the rescan
        EXPECT_TRUE(field(rig, 1)->hasSelectedText());
        EXPECT_NE(field(rig, 1)->palette().color(QPalette::Base), normal.color(QPalette::Base));
        EXPECT_TRUE(note(rig, 1)->text().contains(QStringLiteral("不符合序列号格式（1 到 64 个可打印字符），没有采用")))
            << note(rig, 1)->text().toStdString();
        EXPECT_TRUE(note(rig, 1)->text().contains(QStringLiteral("本通道暂无序列号")));
    }
    EXPECT_TRUE(rig.messages.isEmpty());  // no box to swallow the next scan
    readings(rig, 1, 3);  // neither the bad code nor the old unit's takes these

    scan(rig, QStringLiteral("C-3"));  // replaces the selected bad code
    EXPECT_FALSE(rig.app->sidePanel().serialFields().rejected(1));
    EXPECT_EQ(field(rig, 1)->text(), QStringLiteral("C-3"));
    EXPECT_EQ(field(rig, 1)->palette().color(QPalette::Base), normal.color(QPalette::Base));
    EXPECT_EQ(rig.window->focusWidget(), field(rig, 2));
    readings(rig, 1, 1);

    EXPECT_EQ(serialsInRecord(rig), (std::vector<std::vector<std::string>>{
                                        {"1", "A-1", "2"}, {"1", "NULL", "3"}, {"1", "C-3", "1"}}));
    record_test::Db db(rig.app->recordFile());
    EXPECT_EQ(db.value("SELECT count(*) FROM readings WHERE unit_serial LIKE 'Ｓ%' OR unit_serial LIKE '7%'"), "0");
}

TEST(SerialScan, ThePatternIsSetInADialogKeptInTheSettingsFileAndUsedAtTheNextStart) {
    {
        AppRig rig(true, {}, true, "[central]\nurl=postgresql://bench@db/clocks\n");
        rig.start();
        QPushButton* button = rig.window->findChild<QPushButton*>(QStringLiteral("序列号格式"));
        ASSERT_NE(button, nullptr);
        // A broken expression changes nothing and says why.
        rig.patternAnswers << QStringLiteral("CK[0-9");
        button->click();
        ASSERT_EQ(rig.messages.size(), 1);
        EXPECT_TRUE(rig.messages[0].contains(QStringLiteral("序列号格式没有改"))) << rig.messages[0].toStdString();
        rig.patternAnswers << QStringLiteral("CK[0-9]{6}");
        button->click();
        EXPECT_EQ(rig.messages.size(), 1);
        const std::string settings = record_test::readBytes(rig.configFile());
        EXPECT_NE(settings.find("[units]\npattern=CK[0-9]{6}"), std::string::npos) << settings;
        EXPECT_NE(settings.find("url=postgresql://bench@db/clocks"), std::string::npos) << settings;
        focusField(rig, 4);
        scan(rig, QStringLiteral("CK12345"));
        EXPECT_TRUE(note(rig, 4)->text().contains(QStringLiteral("格式 CK[0-9]{6}")));
    }
    // The next start finds it; a broken one in the file is told and the default used.
    AppRig again(true, {}, true, "[units]\npattern=CK[0-9]{6}\n");
    again.start();
    EXPECT_EQ(again.app->sidePanel().serialFields().pattern().text(), "CK[0-9]{6}");
    AppRig broken(true, {}, true, "[units]\npattern=(CK\n");
    broken.start();
    EXPECT_EQ(broken.app->sidePanel().serialFields().pattern().text(), SerialPattern::kDefault);
    ASSERT_EQ(broken.messages.size(), 1);
    EXPECT_TRUE(broken.messages[0].contains(QStringLiteral("序列号格式不能用"))) << broken.messages[0].toStdString();
}

TEST(SerialScan, ThePanelShowsTheCurrentUnitsResultsAsTheRecordHasThem) {
    AppRig rig;
    rig.start();
    focusField(rig, 2);
    scan(rig, QStringLiteral("U-7"));
    // +0.1 … well inside 1.7, then one far outside: the unit's last reading fails.
    readings(rig, 2, 3);
    rig.frame(2, 1, 30000);
    rig.clock.advance(SidePanel::kRefreshMs);
    ASSERT_TRUE(rig.app->commitRecord());
    const ShiftReport report = buildShiftReport(rig.app->recordFile(), ExportSelection{});
    ASSERT_TRUE(report.ok) << report.error;
    ASSERT_EQ(report.groups.size(), 1u);
    ASSERT_EQ(report.groups[0].units.size(), 1u);
    const UnitResult& u = report.groups[0].units[0];
    EXPECT_EQ(u.verdict, Verdict::Fail);
    const QString shown = note(rig, 2)->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("4 个读数（不合格 1）"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("最大 %1").arg(fromUtf8(fixedText(u.max, 1))))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("本件不合格"))) << shown.toStdString();
    // A new limit is a new result: the line waits for a reading under it.
    rig.window->limitBox()->setText(QStringLiteral("2000"));
    rig.clock.advance(SidePanel::kRefreshMs);
    EXPECT_TRUE(note(rig, 2)->text().startsWith(QStringLiteral("已采用，等待"))) << note(rig, 2)->text().toStdString();
    rig.frame(2, 1, 30000);
    rig.clock.advance(SidePanel::kRefreshMs);
    EXPECT_TRUE(note(rig, 2)->text().endsWith(QStringLiteral("本件合格"))) << note(rig, 2)->text().toStdString();
}

// A pattern a QA engineer could well write, which a backtracking matcher takes hours over
// for a 34-character scan ending in a character it does not allow: on the real window the
// scan is refused at once, and readings before, between and after such scans keep
// appearing in their boxes and going into the record.
TEST(SerialScan, ABacktrackingPatternAndHostileScansNeverStallTheReadings) {
    AppRig rig(true, {}, true, "[units]\npattern=([A-Z0-9]+-?)+\n");
    rig.start();
    ASSERT_EQ(rig.app->sidePanel().serialFields().pattern().text(), "([A-Z0-9]+-?)+");
    const QString hostile = QString(33, QLatin1Char('A')) + QLatin1Char('x');
    int recorded = 0;
    for (int round = 0; round < 5; ++round) {
        const int k = round + 1;
        rig.frame(k, 1, 100 + round);
        ++recorded;
        focusField(rig, k);
        QElapsedTimer took;
        took.start();
        scan(rig, hostile);
        // A backtracking matcher takes hours here; the bound is far above the match's own
        // cost (SerialPatternTime) so that a loaded machine's event delivery cannot trip it.
        EXPECT_LT(took.elapsed(), 1000) << "scan " << round;
        EXPECT_TRUE(rig.app->sidePanel().serialFields().rejected(k));
        rig.frame(k, 1, 200 + round);
        ++recorded;
        EXPECT_FALSE(rig.value(k).isEmpty());
        EXPECT_EQ(rig.log(k).count(QStringLiteral("\r\n")), 2) << rig.log(k).toStdString();
    }
    // A serial the pattern is for is still taken, and goes with the next reading.
    focusField(rig, 1);
    field(rig, 1)->selectAll();
    scan(rig, QStringLiteral("SN-2026-000187"));
    rig.frame(1, 1, 300);
    ++recorded;
    ASSERT_TRUE(rig.app->commitRecord());
    record_test::Db db(rig.app->recordFile());
    EXPECT_EQ(db.value("SELECT count(*) FROM readings"), std::to_string(recorded));
    EXPECT_EQ(db.value("SELECT count(*) FROM readings WHERE unit_serial IS NOT NULL"), "1");
    EXPECT_EQ(db.value("SELECT unit_serial FROM readings WHERE seq = (SELECT max(seq) FROM readings)"),
              "SN-2026-000187");
}

// A pattern too long to tell beside the field is cut in its middle: the start (what is
// wrong) and the end (what to do) stay in sight, inside the note; the tool tip holds it all.
TEST(SerialScan, ALongPatternsRejectionIsCutInItsMiddleAndKeptWholeInTheToolTip) {
    AppRig rig;
    rig.start();
    const QString pattern = QStringLiteral("(ALPHA|BRAVO|CHARLIE|DELTA|ECHO|FOXTROT|GOLF|HOTEL)-[0-9]{8}-[A-Z]{4}");
    rig.app->sidePanel().serialFields().setPattern(*SerialPattern::make(pattern.toStdString()));
    focusField(rig, 2);
    scan(rig, QStringLiteral("nope"));
    QLabel* n = note(rig, 2);
    EXPECT_TRUE(n->toolTip().contains(pattern)) << n->toolTip().toStdString();
    EXPECT_TRUE(n->toolTip().endsWith(QStringLiteral("请重扫"))) << n->toolTip().toStdString();
    EXPECT_TRUE(n->text().startsWith(QStringLiteral("不符合序列号格式"))) << n->text().toStdString();
    EXPECT_TRUE(n->text().endsWith(QStringLiteral("请重扫"))) << n->text().toStdString();
    EXPECT_TRUE(n->text().contains(QChar(0x2026))) << n->text().toStdString();
    EXPECT_LE(QFontMetricsF(n->font()).horizontalAdvance(n->text()), n->contentsRect().width() - 2 * n->margin());
}
