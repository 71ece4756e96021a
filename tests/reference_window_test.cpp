// SPDX-License-Identifier: GPL-3.0-or-later
// The reference clocks edited from the real window: the dialog driven through its widgets,
// what it refuses and why, the file it writes, the verifier taking it up at once, and a
// save that cannot be made or would overwrite a hand edit.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "shell/app/reference_dialog.h"
#include "shell/app/side_panel.h"
#include "support/app_rig.h"
#include "support/record_support.h"
#include "support/without_root.h"

using namespace clocktest;
using namespace clocktest::testing;

namespace {

constexpr int kSerial = ReferenceDialog::SerialColumn, kDeviation = ReferenceDialog::DeviationColumn,
              kUncertainty = ReferenceDialog::UncertaintyColumn, kUnit = ReferenceDialog::UnitColumn,
              kDue = ReferenceDialog::DueColumn;

std::filesystem::path referenceFile(AppRig& rig) { return rig.path() / "clocktest-references.ini"; }

// The dialog as the 参考钟… button opens it: once the file has been read off the window's thread.
ReferenceDialog* openDialog(AppRig& rig) {
    QPushButton* button = rig.window->findChild<QPushButton*>(QStringLiteral("参考钟"));
    if (!button) return nullptr;
    button->click();
    // A dialog closed before may wait for its deletion still.
    const auto find = [&]() -> ReferenceDialog* {
        for (ReferenceDialog* d : rig.window->findChildren<ReferenceDialog*>(QStringLiteral("参考钟对话框")))
            if (d->isVisible()) return d;
        return nullptr;
    };
    rig.serveUntil([&] { return find() != nullptr; });
    return find();
}

template <typename W>
W* part(QWidget* dialog, const char* name) {
    W* w = dialog->findChild<W*>(QString::fromUtf8(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

QTableWidget* table(QWidget* dialog) { return part<QTableWidget>(dialog, "参考钟表"); }

struct Row {
    std::string serial, deviation, uncertainty, unit, due;
};

// Replaces the table's rows with these, through the dialog's own buttons and cells.
void fillTable(QWidget* dialog, const std::vector<Row>& rows) {
    QTableWidget* t = table(dialog);
    while (t->rowCount() > 0) {
        t->selectRow(0);
        part<QPushButton>(dialog, "删除参考钟")->click();
    }
    for (const Row& r : rows) {
        part<QPushButton>(dialog, "添加参考钟")->click();
        const int k = t->rowCount() - 1;
        t->item(k, kSerial)->setText(QString::fromStdString(r.serial));
        t->item(k, kDeviation)->setText(QString::fromStdString(r.deviation));
        t->item(k, kUncertainty)->setText(QString::fromStdString(r.uncertainty));
        auto* unit = qobject_cast<QComboBox*>(t->cellWidget(k, kUnit));
        ASSERT_NE(unit, nullptr);
        unit->setCurrentText(QString::fromStdString(r.unit));
        t->item(k, kDue)->setText(QString::fromStdString(r.due));
    }
}

std::vector<Row> shownRows(QWidget* dialog) {
    QTableWidget* t = table(dialog);
    std::vector<Row> rows;
    for (int k = 0; k < t->rowCount(); ++k) {
        auto* unit = qobject_cast<QComboBox*>(t->cellWidget(k, kUnit));
        rows.push_back({t->item(k, kSerial)->text().toStdString(), t->item(k, kDeviation)->text().toStdString(),
                        t->item(k, kUncertainty)->text().toStdString(),
                        unit ? unit->currentText().toStdString() : std::string(), t->item(k, kDue)->text().toStdString()});
    }
    return rows;
}

bool sameRows(const std::vector<Row>& a, const std::vector<Row>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].serial != b[i].serial || a[i].deviation != b[i].deviation || a[i].uncertainty != b[i].uncertainty ||
            a[i].unit != b[i].unit || a[i].due != b[i].due)
            return false;
    return true;
}

void scan(AppRig& rig, int channel, const QString& code) {
    ASSERT_NE(rig.window->findChild<QLineEdit*>(QStringLiteral("序列号%1").arg(channel)), nullptr);
    scanInto(*rig.window, channel, code);
}

const char* const kHandWritten =
    "; clock test reference clocks\n"
    "; REF-1 came back from the lab on 2026-11-02\n"
    "[bench]\nallowed_bias_percent=10\ncheck_every_hours=24\n\n"
    "[reference]\nserial=REF-1\ndeviation=+3\nuncertainty=0.02\nunit=PPM\ndue=2099-12-31\n";

}  // namespace

TEST(ReferenceDialog, EachBadRowIsRefusedWithItsReasonAndNothingIsWritten) {
    AppRig rig;
    std::ofstream(referenceFile(rig)) << kHandWritten;
    rig.start();
    ReferenceDialog* dialog = openDialog(rig);
    ASSERT_NE(dialog, nullptr);
    const std::string before = record_test::readBytes(referenceFile(rig));

    const Row good{"REF-1", "+3", "0.02", "PPM", "2099-12-31"};
    struct Case {
        const char* what;
        std::vector<Row> rows;
        const char* allowed;
        const char* every;
        const char* told;  // the line the dialog shows
    };
    const std::string longSerial(129, 'R');
    const std::vector<Case> cases{
        {"empty serial", {good, {"  ", "+1", "", "PPM", ""}}, "10", "24", "第 2 行：序列号是空的。"},
        {"twice", {good, {"R2", "1", "", "S/D", ""}, {" REF-1 ", "-1", "", "S/M", ""}}, "10", "24",
         "第 3 行：序列号“REF-1”与第 1 行重复。"},
        // Named even when the row has another fault, which the file's reader would stop at.
        {"twice, with a bad deviation", {good, {"REF-1", "abc", "", "PPM", ""}}, "10", "24",
         "第 2 行：序列号“REF-1”与第 1 行重复。\n第 2 行：偏差“abc”不是数字。"},
        {"control character", {{"REF\x01" "9", "1", "", "PPM", ""}}, "10", "24", "第 1 行：序列号“REF\xEF\xBF\xBD" "9”含有不可打印的字符。"},
        // A line break in a serial must not start a section of its own in the file.
        {"serial with a line break", {{"R7\n[bench]\nallowed_bias_percent=100", "1", "", "PPM", ""}}, "10", "24",
         "第 1 行：序列号“R7\xEF\xBF\xBD[bench]"},
        {"serial too long", {{longSerial, "1", "", "PPM", ""}}, "10", "24", "第 1 行：序列号超过 128 个字符"},
        {"deviation not a number", {good, {"R2", "abc", "", "PPM", ""}}, "10", "24", "第 2 行：偏差“abc”不是数字。"},
        {"deviation with a comma", {{"R2", "2,5", "", "PPM", ""}}, "10", "24", "第 1 行：偏差“2,5”不是数字。"},
        {"deviation missing", {{"R2", "", "0.1", "PPM", ""}}, "10", "24", "第 1 行：偏差没有填。"},
        {"deviation with a line", {{"R2", "1\nallowed_bias_percent=100", "", "PPM", ""}}, "10", "24",
         "第 1 行：偏差“1\xEF\xBF\xBD" "allowed_bias_percent=100”不是数字。"},
        {"negative uncertainty", {{"R2", "1", "-0.1", "PPM", ""}}, "10", "24", "第 1 行：不确定度“-0.1”不是 0 或更大的数字。"},
        {"no such day", {{"R2", "1", "", "PPM", "2027-02-30"}}, "10", "24", "第 1 行：校准到期日“2027-02-30”不是日期"},
        {"date the other way", {{"R2", "1", "", "PPM", "30/06/2027"}}, "10", "24", "第 1 行：校准到期日“30/06/2027”不是日期"},
        {"bias 0", {good}, "0", "24", "校验允许的偏差“0”要大于 0、不超过 100"},
        {"bias over 100", {good}, "101", "24", "校验允许的偏差“101”要大于 0、不超过 100"},
        {"bias empty", {good}, "", "24", "校验允许的偏差“”要大于 0、不超过 100"},
        {"interval negative", {good}, "10", "-1", "校验间隔“-1”要是大于 0 的小时数。"},
        {"interval text", {good}, "10", "daily", "校验间隔“daily”要是大于 0 的小时数。"},
    };
    QPushButton* save = part<QPushButton>(dialog, "保存参考钟");
    QLabel* problems = part<QLabel>(dialog, "参考钟问题");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fillTable(dialog, c.rows);
        part<QLineEdit>(dialog, "允许偏差")->setText(QString::fromUtf8(c.allowed));
        part<QLineEdit>(dialog, "校验间隔")->setText(QString::fromUtf8(c.every));
        save->click();  // checked at once, on the window's thread: nothing to wait for
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(problems->isVisibleTo(dialog));
        EXPECT_TRUE(problems->text().startsWith(QStringLiteral("没有保存，请先改正：")));
        EXPECT_TRUE(problems->text().contains(QString::fromUtf8(c.told))) << problems->text().toStdString();
        EXPECT_EQ(record_test::readBytes(referenceFile(rig)), before);
        EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join('\n').toStdString();
    }

    // Two faults in two rows: both are named, in the rows' order.
    fillTable(dialog, {{"R1", "x", "", "PPM", ""}, good, {"R3", "1", "", "PPM", "tomorrow"}});
    part<QLineEdit>(dialog, "允许偏差")->setText(QStringLiteral("10"));
    part<QLineEdit>(dialog, "校验间隔")->setText(QStringLiteral("24"));
    save->click();
    EXPECT_EQ(problems->text(), QStringLiteral("没有保存，请先改正：\n第 1 行：偏差“x”不是数字。\n"
                                               "第 3 行：校准到期日“tomorrow”不是日期，应写成 2027-06-30 这样（或不填）。"));

    // More than the reader takes (64 KiB) is refused whole, not cut short on the next start.
    ReferenceFormText many{"10", "24", {}};
    for (int i = 0; many.rows.size() * 160 < 70 * 1024; ++i)
        many.rows.push_back({std::to_string(i) + std::string(120, 'S'), "1", "", "PPM", ""});
    EXPECT_EQ(ReferenceDialog::problemTexts(checkReferenceForm(many).problems),
              QStringList{QStringLiteral("参考钟太多：文件会超过 64 KiB，程序读不全。")});
    many.rows.resize(many.rows.size() / 2);
    EXPECT_TRUE(checkReferenceForm(many).ok());

    // Good rows are saved as the file's own reader reads them: spaces at the ends dropped,
    // an empty uncertainty 0, an empty due date none; a row left blank is no row.
    fillTable(dialog, {{" REF-A ", "+2.5", "0.05", "S/D", "2027-06-30"}, {"", "", "", "PPM", ""},
                       {"REF-B", "-1.25", "", "S/M", ""}});
    part<QLineEdit>(dialog, "允许偏差")->setText(QStringLiteral("12.5"));
    part<QLineEdit>(dialog, "校验间隔")->setText(QStringLiteral("8"));
    QPointer<ReferenceDialog> open = dialog;
    save->click();
    ASSERT_TRUE(rig.serveUntil([&] { return !open || !open->isVisible(); }));
    const ReferenceLoad saved = loadReferenceRegistry(referenceFile(rig));
    ASSERT_TRUE(saved.found);
    EXPECT_TRUE(saved.registry.problems.empty());
    EXPECT_EQ(saved.registry.rules.allowedBiasPercent, 12.5);
    EXPECT_EQ(saved.registry.rules.checkEveryHours, 8.0);
    ASSERT_EQ(saved.registry.references.size(), 2u);
    const ReferenceClock& a = saved.registry.references[0];
    const ReferenceClock& b = saved.registry.references[1];
    EXPECT_EQ(a.serial, "REF-A");
    EXPECT_EQ(a.deviation, 2.5);
    EXPECT_EQ(a.uncertainty, 0.05);
    EXPECT_EQ(a.unit, MeasureMode::SecondsPerDay);
    ASSERT_TRUE(a.due);
    EXPECT_EQ(civilDateText(*a.due), "2027-06-30");
    EXPECT_EQ(b.serial, "REF-B");
    EXPECT_EQ(b.deviation, -1.25);
    EXPECT_EQ(b.uncertainty, 0.0);
    EXPECT_EQ(b.unit, MeasureMode::SecondsPerMonth);
    EXPECT_FALSE(b.due);
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_TRUE(rig.messages[0].contains(QStringLiteral("（2 个参考钟），现在起按它校验"))) << rig.messages[0].toStdString();
}

TEST(ReferenceDialog, AnEditedRegistryIsOnDiskAndInUseAtOnceAndReadsBackAsShown) {
    // No reference yet: verification is not in use, so nothing is told overdue.
    AppRig rig;
    rig.start();
    ASSERT_TRUE(rig.serveUntil([&] { return rig.app->pastChecksIn(); }));
    QLabel* checks = rig.window->findChild<QLabel*>(QStringLiteral("校验状态"));
    ASSERT_NE(checks, nullptr);
    EXPECT_FALSE(checks->isVisibleTo(rig.window.get()));
    ReferenceDialog* dialog = openDialog(rig);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(table(dialog)->rowCount(), 0);
    EXPECT_EQ(part<QLineEdit>(dialog, "允许偏差")->text(), QStringLiteral("10"));
    EXPECT_EQ(part<QLineEdit>(dialog, "校验间隔")->text(), QStringLiteral("24"));

    // REF-1 is +3.0 ppm; in S/D (limit 1.7) a check may be 0.34 s/day off.
    const std::vector<Row> rows{{"REF-1", "+3", "0.02", "PPM", "2099-12-31"}, {"REF-2", "-0.5", "0", "S/D", ""}};
    fillTable(dialog, rows);
    QPointer<ReferenceDialog> open = dialog;
    part<QPushButton>(dialog, "保存参考钟")->click();
    ASSERT_TRUE(rig.serveUntil([&] { return !open || !open->isVisible(); }));

    const ReferenceLoad onDisk = loadReferenceRegistry(referenceFile(rig));
    ASSERT_TRUE(onDisk.found);
    EXPECT_TRUE(onDisk.registry.problems.empty());
    const ReferenceRegistry& inUse = rig.app->benchVerifier().registry();
    EXPECT_EQ(serializeReferenceRegistry(inUse), onDisk.bytes);
    ASSERT_EQ(inUse.references.size(), 2u);
    EXPECT_EQ(inUse.references[1].serial, "REF-2");
    EXPECT_EQ(inUse.references[1].deviation, -0.5);

    // The status shows the channels overdue at once; a reading of REF-1 is a check.
    EXPECT_TRUE(checks->isVisibleTo(rig.window.get()));
    EXPECT_EQ(checks->text(), QStringLiteral("校验 1 过期 2 过期 3 过期 4 过期 5 过期"));
    scan(rig, 1, QStringLiteral("REF-1"));
    rig.frame(1, 1, 49);  // 2.99 ppm
    rig.clock.advance(SidePanel::kStatusMs);
    EXPECT_EQ(checks->text(), QStringLiteral("校验 1 10:04 2 过期 3 过期 4 过期 5 过期"));
    ASSERT_TRUE(rig.app->commitRecord());
    record_test::Db db(rig.app->recordFile());
    EXPECT_EQ(db.value("SELECT bench_flag FROM readings WHERE unit_serial = 'REF-1'"), "check_pass");

    // Opened again, the dialog shows what was saved, and says nothing of comments the
    // program wrote itself.
    dialog = openDialog(rig);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(sameRows(shownRows(dialog), rows));
    EXPECT_FALSE(part<QLabel>(dialog, "参考钟说明")->text().contains(QStringLiteral("注意")));
    part<QPushButton>(dialog, "取消参考钟")->click();
}

TEST(ReferenceDialog, HandWrittenCommentsAndUnusableLinesAreToldBeforeTheyAreLost) {
    AppRig rig;
    std::ofstream(referenceFile(rig)) << kHandWritten << "# spare: REF-9 at the lab\n[reference]\nserial=REF-8\n";
    rig.start();
    rig.messages.clear();  // the start's notice of the line it could not use
    ReferenceDialog* dialog = openDialog(rig);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(sameRows(shownRows(dialog), {{"REF-1", "+3", "0.02", "PPM", "2099-12-31"}}));
    const QString note = part<QLabel>(dialog, "参考钟说明")->text();
    EXPECT_TRUE(note.contains(QStringLiteral("文件中现有 2 行注释，保存后将不再保留"))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("文件中有 1 处无法使用的内容没有列在表中"))) << note.toStdString();
}

TEST(ReferenceDialog, AFileChangedOnDiskMeanwhileIsNotOverwrittenUntilAskedAgain) {
    AppRig rig;
    std::ofstream(referenceFile(rig)) << kHandWritten;
    rig.start();
    ReferenceDialog* dialog = openDialog(rig);
    ASSERT_NE(dialog, nullptr);
    fillTable(dialog, {{"REF-1", "+3.1", "0.02", "PPM", "2099-12-31"}});

    // A technician edits the file by hand while the dialog is open.
    const std::string handEdit = std::string(kHandWritten) + "\n[reference]\nserial=REF-2\ndeviation=0\nunit=PPM\n";
    std::ofstream(referenceFile(rig), std::ios::trunc) << handEdit;
    part<QPushButton>(dialog, "保存参考钟")->click();
    ASSERT_TRUE(rig.serveUntil([&] { return !rig.messages.isEmpty(); }));
    EXPECT_TRUE(rig.messages[0].contains(QStringLiteral("在打开这个对话框之后被改过"))) << rig.messages[0].toStdString();
    EXPECT_EQ(record_test::readBytes(referenceFile(rig)), handEdit);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(part<QLabel>(dialog, "参考钟问题")->text().contains(QStringLiteral("再按“保存”会用表中的内容覆盖它")));
    EXPECT_TRUE(part<QPushButton>(dialog, "保存参考钟")->isEnabled());
    // The registry in use is still the one read at start.
    EXPECT_EQ(rig.app->benchVerifier().registry().references.size(), 1u);
    EXPECT_EQ(rig.app->benchVerifier().registry().references[0].deviation, 3.0);

    // Told, the user saves again: the table replaces the file.
    rig.messages.clear();
    QPointer<ReferenceDialog> open = dialog;
    part<QPushButton>(dialog, "保存参考钟")->click();
    ASSERT_TRUE(rig.serveUntil([&] { return !open || !open->isVisible(); }));
    const ReferenceLoad onDisk = loadReferenceRegistry(referenceFile(rig));
    ASSERT_EQ(onDisk.registry.references.size(), 1u);
    EXPECT_EQ(onDisk.registry.references[0].deviation, 3.1);
    EXPECT_EQ(rig.app->benchVerifier().registry().references[0].deviation, 3.1);
}

TEST(ReferenceDialog, ASaveThatCannotBeWrittenLeavesTheOldFileAndSaysWhy) {
    // Root writes into a directory without write permission: the window runs as nobody.
    QTemporaryDir keep;
    const std::filesystem::path dir = keep.path().toStdString();
    const ChildRun run = runWithoutRoot(dir, [&] {
        std::string report;
        {
            AppRig rig(true, dir, false);  // no record: the directory is about to be closed to writes
            std::ofstream(referenceFile(rig)) << kHandWritten;
            rig.start();
            ReferenceDialog* dialog = openDialog(rig);
            if (!dialog) return std::string("no dialog");
            fillTable(dialog, {{"REF-1", "+3.1", "0.02", "PPM", "2099-12-31"}});
            ::chmod(dir.c_str(), 0555);
            part<QPushButton>(dialog, "保存参考钟")->click();
            rig.serveUntil([&] { return !rig.messages.isEmpty(); });
            report += "told:" + rig.messages.join('|').toStdString() + "\n";
            report += std::string("open:") + (dialog->isVisible() ? "yes" : "no") + "\n";
            report += "dialog:" + part<QLabel>(dialog, "参考钟问题")->text().toStdString() + "\n";
            report += "in use:" + std::to_string(rig.app->benchVerifier().registry().references.at(0).deviation) + "\n";
            ::chmod(dir.c_str(), 0755);
        }
        return report;
    });
    if (run.couldNotDropRoot()) GTEST_SKIP() << "cannot give up root here";
    ASSERT_TRUE(run.finished()) << run.report;
    EXPECT_NE(run.report.find("told:参考钟文件“"), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("”没有保存：没有写入这里的权限。原来的文件没有改动"), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("open:yes"), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("dialog:参考钟文件“"), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("in use:3.0"), std::string::npos) << run.report;
    EXPECT_EQ(record_test::readBytes(dir / "clocktest-references.ini"), kHandWritten);
}
