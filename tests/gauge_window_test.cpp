// SPDX-License-Identifier: GPL-3.0-or-later
// A gauge R&R session as an operator runs it on the real window: ten units moved across
// the five channels three times, each placement's serials scanned with key events, the
// readings made by the simulator's own clock model; then the study read from the record.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "core/report/gauge_report.h"
#include "shell/app/side_panel.h"
#include "sim_source.h"
#include "support/app_rig.h"
#include "support/record_support.h"

using namespace clocktest;
using namespace clocktest::testing;

namespace {

void scan(AppRig& rig, const QString& code) {
    ASSERT_NE(rig.window->focusWidget(), nullptr);
    scanToFocus(*rig.window, code);
}

}  // namespace

TEST(GaugeSession, TenUnitsFiveChannelsThreeTimesGiveTheGrrTheNoiseImplies) {
    // Ten clocks of known deviation; every channel reads with gaussian noise of 0.3 ppm and
    // no bias. The frames carry tenths of a ppm.
    const double kNoisePpm = 0.3;
    const std::vector<double> unitPpm = {-3.0, -2.2, -1.1, -0.4, 0.3, 0.9, 1.6, 2.4, 3.1, 4.0};
    std::string rotationArg;  // as --rotate takes it: U1=PPM,U2=PPM,…
    for (std::size_t i = 0; i < unitPpm.size(); ++i)
        rotationArg += (i ? "," : "") + std::string("U") + std::to_string(i + 1) + "=" + std::to_string(unitPpm[i]);
    auto rotation = clocksim::parseRotation(rotationArg);
    ASSERT_TRUE(rotation);
    rotation->placeSeconds = 60.0;
    std::array<clocksim::Deviation, clocksim::kChannelCount> noise{};
    for (auto& d : noise) d.noiseSigmaPpm = kNoisePpm;
    clocksim::Generator unit({1, 2, 3, 4, 5}, noise, {}, 33);
    unit.setRotation(*rotation);

    AppRig rig;  // S/D, limit 1.7: T = 3.4 s/day
    rig.start();
    QLineEdit* first = rig.window->findChild<QLineEdit*>(QStringLiteral("序列号1"));
    ASSERT_NE(first, nullptr);
    first->setFocus(Qt::MouseFocusReason);
    const std::size_t placements = 3 * unitPpm.size();
    for (std::size_t p = 0; p < placements; ++p) {
        // The operator scans the five units just placed; the focus goes 1 → 5 and back to 1.
        for (std::size_t i = 0; i < 5; ++i)
            scan(rig, QString::fromStdString(rotation->serials[rotation->unitAt(p, i)]));
        // Three readings a channel while the unit sits there; the last values the trial.
        for (int f = 0; f < 15; ++f) {
            const clocksim::Unit u = unit.next(static_cast<double>(p) * 60.0 + 1.0 + f);
            rig.frame(u.channel, u.tenths >= 0 ? 1 : 0, clocksim::countForTenths(std::abs(u.tenths)));
        }
    }
    ASSERT_TRUE(rig.app->commitRecord());

    ExportSelection last;
    last.kind = ExportSelection::Kind::LastSession;
    const GrrReport report = buildGrrReport(rig.app->recordFile(), last, {}, {}, std::nullopt);
    ASSERT_TRUE(report.ok) << report.error;
    const GrrStudy& s = report.study;
    ASSERT_TRUE(s.computed) << (s.gaps.empty() ? "" : describeGap(s.gaps.front()));
    EXPECT_EQ(s.units.size(), 10u);
    EXPECT_EQ(s.channels, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(s.trials, 3u);
    EXPECT_EQ(report.mode, MeasureMode::SecondsPerDay);
    EXPECT_NEAR(s.tolerance, 3.4, 1e-9);

    // What the set noise implies, in ppm (%GRR has no unit). Repeatability: the noise and
    // the tenth-of-a-ppm step of a frame (0.1² / 12). Its estimate has at least
    // nk(r − 1) = 100 degrees of freedom: χ²(100) lies between 67.33 and 140.17 with
    // 99 % probability. The channels have no bias, but their estimate AV² is
    // (MS_C − MS_E) / nr with MS_C / σ² ~ χ²(4) / 4, below 14.86 / 4 with 99.5 %: up to
    // 3.7 σ² / 30. PV² is the spread of the ten units (n − 1), within ±10 % once each
    // unit's mean of 15 trials carries its noise.
    double mean = 0.0, spread = 0.0;
    for (const double v : unitPpm) mean += v / 10.0;
    for (const double v : unitPpm) spread += (v - mean) * (v - mean) / 9.0;
    const double repeat = kNoisePpm * kNoisePpm + 0.01 / 12.0;
    const double low = repeat * 67.33 / 100.0, high = repeat * 140.17 / 100.0 + kNoisePpm * kNoisePpm * 3.7 / 30.0;
    const double lowPct = 100.0 * std::sqrt(low / (low + 1.1 * spread));
    const double highPct = 100.0 * std::sqrt(high / (high + 0.9 * spread));
    const double expected = 100.0 * std::sqrt(repeat / (repeat + spread));
    ASSERT_TRUE(s.pctGrrTv);
    std::cout << "%GRR " << *s.pctGrrTv << " (set noise implies " << expected << ", interval " << lowPct << " to "
              << highPct << "); ndc " << s.ndc.value_or(-1) << ", pooled " << s.anova.pooled << '\n';
    EXPECT_GT(*s.pctGrrTv, lowPct);
    EXPECT_LT(*s.pctGrrTv, highPct);
    EXPECT_EQ(*s.band, GrrBand::Conditional);
}

TEST(GaugeSession, ABiasedChannelFailsItsCheckItsLaterReadingsAreFlaggedAndItsCgkIsLow) {
    // REF-1 is +3.0 ppm. In S/D (limit 1.7, T = 3.4 s/day) a check may be 0.34 s/day off,
    // about 3.9 ppm; channel 3 reads every clock 5 ppm high.
    AppRig rig;
    std::ofstream(rig.path() / "clocktest-references.ini")
        << "[reference]\nserial=REF-1\ndeviation=+3.0\nuncertainty=0.02\nunit=PPM\ndue=2099-12-31\n";
    rig.start();
    QLabel* checks = rig.window->findChild<QLabel*>(QStringLiteral("校验状态"));
    ASSERT_NE(checks, nullptr);
    EXPECT_TRUE(checks->isVisible() || !rig.window->isVisible());
    EXPECT_EQ(checks->text(), QStringLiteral("校验 1 过期 2 过期 3 过期 4 过期 5 过期"));

    std::array<clocksim::Deviation, clocksim::kChannelCount> clocks{};
    for (auto& d : clocks) d = {3.0, 0.0, 0.05};
    clocksim::Generator sim({1, 3}, clocks, {}, 7);
    sim.setOffsets({0, 0, 5.0, 0, 0});
    const auto feed = [&](int frames, double from) {
        for (int f = 0; f < frames; ++f) {
            const clocksim::Unit u = sim.next(from + f);
            rig.frame(u.channel, u.tenths >= 0 ? 1 : 0, clocksim::countForTenths(std::abs(u.tenths)));
        }
    };
    // The reference on channels 1 and 3: 25 readings each.
    for (const int k : {1, 3}) {
        QLineEdit* field = rig.window->findChild<QLineEdit*>(QStringLiteral("序列号%1").arg(k));
        field->setFocus(Qt::MouseFocusReason);
        scan(rig, QStringLiteral("REF-1"));
    }
    feed(50, 0);
    rig.clock.advance(SidePanel::kStatusMs);
    EXPECT_EQ(checks->text(), QStringLiteral("校验 1 10:04 2 过期 3 未通过 4 过期 5 过期"));
    EXPECT_NE(checks->toolTip().indexOf(QStringLiteral("通道3：校验未通过（偏差 +0.4")), -1) << checks->toolTip().toStdString();
    EXPECT_EQ(checks->palette().color(QPalette::WindowText), QColor(0xFF, 0xC8, 0x00));

    // Product units take the reference's place; channel 3's readings are flagged.
    for (const int k : {1, 3}) {
        QLineEdit* field = rig.window->findChild<QLineEdit*>(QStringLiteral("序列号%1").arg(k));
        field->setFocus(Qt::MouseFocusReason);
        field->selectAll();  // the new code replaces the old, as after a scan's Enter
        scan(rig, QStringLiteral("P-%1").arg(k));
    }
    feed(10, 100);
    ASSERT_TRUE(rig.app->commitRecord());
    record_test::Db db(rig.app->recordFile());
    EXPECT_EQ(db.rows("SELECT channel, unit_serial, coalesce(bench_flag, 'NULL'), count(*) FROM readings "
                      "GROUP BY channel, unit_serial, bench_flag ORDER BY channel, min(seq)"),
              (std::vector<std::vector<std::string>>{{"1", "REF-1", "check_pass", "25"},
                                                     {"1", "P-1", "NULL", "5"},
                                                     {"3", "REF-1", "check_fail", "25"},
                                                     {"3", "P-3", "after_failed_check", "5"}}));
    // Every check keeps its bias: channel 3's are about 5 ppm = 0.432 s/day.
    EXPECT_EQ(db.value("SELECT count(*) FROM readings WHERE bench_flag = 'check_fail' AND check_bias > 0.35"), "25");

    // The Type-1 study of channel 3 says it is not capable: Cgk < 1.33 (negative, in fact).
    ExportSelection last;
    last.kind = ExportSelection::Kind::LastSession;
    last.channel = 3;
    const Type1Report t1 = buildType1Report(rig.app->recordFile(), last, "REF-1",
                                            rig.app->benchVerifier().registry(), std::nullopt);
    ASSERT_TRUE(t1.ok) << t1.error;
    EXPECT_EQ(t1.study.n, 25u);
    ASSERT_TRUE(t1.study.cgk);
    EXPECT_LT(*t1.study.cgk, kCapableIndex);
    EXPECT_FALSE(t1.study.capable());
    last.channel = 1;
    const Type1Report good = buildType1Report(rig.app->recordFile(), last, "REF-1",
                                              rig.app->benchVerifier().registry(), std::nullopt);
    ASSERT_TRUE(good.ok) << good.error;
    EXPECT_TRUE(good.study.capable()) << *good.study.cgk;
}

TEST(BenchCheckRestart, AChannelCheckedBeforeARestartIsStillVerifiedAfterIt) {
    // REF-1 is +3.0 ppm; in S/D (limit 1.7) a check may be off by 0.34 s/day. Channel 1
    // reads it at 2.99 ppm (count 49), channel 3 at 7.99 ppm (count 131): 0.43 s/day high.
    QTemporaryDir keep;
    const std::filesystem::path dir = keep.path().toStdString();
    const auto place = [](AppRig& rig, int k, const QString& serial) {
        QLineEdit* field = rig.window->findChild<QLineEdit*>(QStringLiteral("序列号%1").arg(k));
        field->setFocus(Qt::MouseFocusReason);
        field->selectAll();
        scan(rig, serial);
    };
    {
        AppRig first(true, dir);
        std::ofstream(first.path() / "clocktest-references.ini")
            << "[reference]\nserial=REF-1\ndeviation=+3.0\nunit=PPM\ndue=2099-12-31\n";
        first.start();
        ASSERT_TRUE(first.serveUntil([&] { return first.app->pastChecksIn(); }));
        place(first, 1, QStringLiteral("REF-1"));
        place(first, 3, QStringLiteral("REF-1"));
        first.frame(1, 1, 49);
        first.frame(3, 1, 131);
        first.app->shutDown();
    }
    AppRig second(true, dir);
    second.wall.time = {12, 4, 33};  // two hours later
    second.app->windowCreated();
    QLabel* checks = second.window->findChild<QLabel*>(QStringLiteral("校验状态"));
    ASSERT_NE(checks, nullptr);
    ASSERT_TRUE(second.serveUntil([&] { return second.app->pastChecksIn(); }));
    EXPECT_TRUE(second.messages.isEmpty()) << second.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(checks->text(), QStringLiteral("校验 1 10:04 2 过期 3 未通过 4 过期 5 过期"));
    EXPECT_NE(checks->toolTip().indexOf(QStringLiteral("通道3：校验未通过（偏差 +0.43")), -1)
        << checks->toolTip().toStdString();

    // Products now: channel 1's reading is not flagged, channel 3's and 2's are.
    place(second, 1, QStringLiteral("P-1"));
    place(second, 2, QStringLiteral("P-2"));
    place(second, 3, QStringLiteral("P-3"));
    second.frame(1, 1, 100);
    second.frame(2, 1, 100);
    second.frame(3, 1, 100);
    ASSERT_TRUE(second.app->commitRecord());
    record_test::Db db(second.app->recordFile());
    EXPECT_EQ(db.rows("SELECT channel, coalesce(bench_flag, 'NULL') FROM readings WHERE session = 2 ORDER BY seq"),
              (std::vector<std::vector<std::string>>{{"1", "NULL"}, {"2", "check_overdue"}, {"3", "after_failed_check"}}));
}

TEST(GaugeStudyDialog, AType1StudyOfABiasedChannelIsToldNotCapableAndSavedAsTheToolSavesIt) {
    // REF-1 is +3.0 ppm; channel 3 reads it about 8 ppm (counts 129 to 133 are 7.87 to
    // 8.12 ppm): 5 ppm high, 0.43 s/day against 0.1·T = 0.34 s/day of T = 3.4 s/day.
    AppRig rig;
    std::ofstream(rig.path() / "clocktest-references.ini")
        << "[reference]\nserial=REF-1\ndeviation=+3.0\nunit=PPM\ndue=2099-12-31\n";
    rig.start();
    QLineEdit* field = rig.window->findChild<QLineEdit*>(QStringLiteral("序列号3"));
    field->setFocus(Qt::MouseFocusReason);
    scan(rig, QStringLiteral("REF-1"));
    for (int i = 0; i < 25; ++i) rig.frame(3, 1, 129 + i % 5);

    const QString dir = QString::fromStdString(rig.path().string());
    StudyRequest type1;
    type1.kind = StudyRequest::Kind::Type1;
    type1.serial = "REF-1";
    type1.channel = 3;
    type1.pdfFile = dir + QStringLiteral("/t1.pdf");
    type1.csvFile = dir + QStringLiteral("/t1.csv");
    rig.studyAnswers << type1;
    QPushButton* button = rig.window->findChild<QPushButton*>(QStringLiteral("测量系统分析"));
    ASSERT_NE(button, nullptr);
    button->click();
    // The click returns before the study is made: the record is read on another thread.
    EXPECT_TRUE(rig.messages.isEmpty());
    ASSERT_EQ(rig.studyOffered.size(), 1);
    EXPECT_EQ(rig.studyOffered[0].references, (std::vector<std::string>{"REF-1"}));
    ASSERT_TRUE(rig.studyOffered[0].tolerance);
    EXPECT_NEAR(*rig.studyOffered[0].tolerance, 3.4, 1e-6);  // twice the limit of 1.7 s/day
    ASSERT_TRUE(rig.serveUntil([&] { return !rig.messages.isEmpty(); }, 30000));
    const QString told = rig.messages.takeFirst();
    EXPECT_TRUE(told.contains(QStringLiteral("参考钟 REF-1，通道 3，25 个读数"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("结论：这个通道不合格"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("已保存到"))) << told.toStdString();

    // The figures for scripts, as clocktest-export --study type1 writes them.
    const auto rows = record_test::parseCsv(record_test::readBytes(rig.path() / "t1.csv").substr(3));
    std::map<std::string, std::string> figures;
    for (const auto& row : rows)
        if (row.size() == 2) figures[row[0]] = row[1];
    EXPECT_EQ(figures["n"], "25");
    ASSERT_FALSE(figures["cgk"].empty());
    EXPECT_LT(std::stod(figures["cgk"]), kCapableIndex);
    EXPECT_NEAR(std::stod(figures["bias"]), 0.43, 0.02);
    EXPECT_EQ(record_test::readBytes(rig.path() / "t1.pdf").substr(0, 5), "%PDF-");

    // A gauge R&R of this session has no product units: what is missing is told and
    // nothing is written.
    StudyRequest grr;
    grr.kind = StudyRequest::Kind::Grr;
    grr.pdfFile = dir + QStringLiteral("/grr.pdf");
    grr.csvFile = dir + QStringLiteral("/grr.csv");
    rig.studyAnswers << grr;
    button->click();
    ASSERT_TRUE(rig.serveUntil([&] { return !rig.messages.isEmpty(); }, 30000));
    const QString missing = rig.messages.takeFirst();
    EXPECT_TRUE(missing.contains(QStringLiteral("设计不完整"))) << missing.toStdString();
    EXPECT_TRUE(missing.contains(QStringLiteral("只测了 0 件产品，至少要 5 件"))) << missing.toStdString();
    EXPECT_FALSE(std::filesystem::exists(rig.path() / "grr.pdf"));
    EXPECT_FALSE(std::filesystem::exists(rig.path() / "grr.csv"));

    // A request without a file to write is refused with the reason, before any work.
    StudyRequest nowhere = type1;
    nowhere.pdfFile.clear();
    nowhere.csvFile.clear();
    rig.studyAnswers << nowhere;
    button->click();
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_TRUE(rig.messages[0].contains(QStringLiteral("请至少填一个要保存的文件"))) << rig.messages[0].toStdString();
}

TEST(GaugeStudyDialog, TheDialogOffersTheLimitsToleranceAndRefusesWhatCannotBeMade) {
    StudyDefaults defaults;
    defaults.references = {"REF-1", "REF-2"};
    defaults.tolerance = 3.4;
    defaults.nowUtcMs = 1797163200000;
    defaults.rangeFromUtcMs = defaults.nowUtcMs - 3600000;
    defaults.pdfFile = QStringLiteral("/tmp/a.pdf");
    StudyDialog dialog(defaults);
    QPushButton* ok = nullptr;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("开始分析")) ok = b;
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isEnabled());
    StudyRequest r = dialog.request();
    EXPECT_EQ(r.kind, StudyRequest::Kind::Type1);
    EXPECT_EQ(r.serial, "REF-1");
    ASSERT_TRUE(r.tolerance);
    EXPECT_NEAR(*r.tolerance, 3.4, 1e-9);
    EXPECT_TRUE(r.thisSession);

    struct Case {
        const char* tolerance;
        const char* pdf;
        bool accepted;
    };
    for (const Case& c : {Case{"", "/tmp/a.pdf", true}, Case{"0", "/tmp/a.pdf", false},
                          Case{"abc", "/tmp/a.pdf", false}, Case{"2.5", "", false}}) {
        SCOPED_TRACE(std::string(c.tolerance) + " | " + c.pdf);
        auto edits = dialog.findChildren<QLineEdit*>();
        // The tolerance, the PDF and the CSV fields, in the order the form shows them.
        std::vector<QLineEdit*> fields;
        for (QLineEdit* e : edits)
            if (e->parent() == &dialog) fields.push_back(e);
        ASSERT_EQ(fields.size(), 3u);
        fields[0]->setText(QString::fromUtf8(c.tolerance));
        fields[1]->setText(QString::fromUtf8(c.pdf));
        fields[2]->clear();
        EXPECT_EQ(ok->isEnabled(), c.accepted);
        EXPECT_EQ(studyRequestProblem(dialog.request()).isEmpty(), c.accepted);
    }
}
