// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/acquisition/measure_mode.h"
#include "shell/app/display_setup.h"
#include "shell/app/save_question.h"
#include "shell/app/serial_fields.h"
#include "shell/app/side_panel.h"
#include "support/app_rig.h"
#include "support/window_texts.h"

using namespace clocktest;
using clocktest::testing::AppRig;

namespace {

// The language of a test's window; Chinese again when the test ends, whatever happened.
struct InLanguage {
    explicit InLanguage(Language language) { loaded = useLanguage(language); }
    ~InLanguage() { useLanguage(Language::Chinese); }
    bool loaded = false;
};

std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A window with something in every part: readings that pass and fail on every channel,
// the statistics and trend after a refresh, one unit serial taken and one rejected, a
// device in the list, and the port's status with its reason.
void exercise(AppRig& rig) {
    rig.devices = {SerialDevice{"/dev/ttyUSB0", "usb-FTDI_FT232R_USB_UART_A10K7Q2-if00-port0", "0403", "6001", "FTDI",
                                "FT232R USB UART", "A10K7Q2"}};
    rig.start();
    rig.app->sidePanel().showDevices();
    for (int k = kFirstChannel; k <= kLastChannel; ++k) {
        rig.frame(k, 1, 50 * k);
        rig.frame(k, 0, 3000);  // about 1.9 s/d: above the 1.7 limit
    }
    SerialFields& serials = rig.app->sidePanel().serialFields();
    serials.setPattern(*SerialPattern::make("SN[0-9]{4}"));
    serials.field(1)->setText(QStringLiteral("SN0001"));
    emit serials.field(1)->returnPressed();
    serials.field(2)->setText(QStringLiteral("bad code"));
    emit serials.field(2)->returnPressed();
    rig.frame(1, 1, 20);
    rig.clock.advance(SidePanel::kStatusMs);
    rig.window->show();
    QApplication::processEvents();
}

QStringList chineseLeft(AppRig& rig) {
    QStringList left;
    for (const clocktest::testing::ShownText& t : clocktest::testing::shownTexts(*rig.window)) {
        // Each language's entry is its own name, so that it can be found from the other.
        if (t.where.startsWith(QStringLiteral("语言_"))) continue;
        if (clocktest::testing::hasCjk(t.text)) left << t.where + QStringLiteral(": ") + t.text;
    }
    return left;
}

}  // namespace

TEST(Language, EnglishWindowShowsNoChineseAndEveryTextFitsItsControl) {
    InLanguage english(Language::English);
    ASSERT_TRUE(english.loaded);
    AppRig rig;
    exercise(rig);
    const QStringList left = chineseLeft(rig);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char('\n')).toStdString();
    // The banner scrolls across the top: running past its label is its design.
    const QStringList misfits = clocktest::testing::misfits(*rig.window, {QStringLiteral("标签22")});
    EXPECT_TRUE(misfits.isEmpty()) << misfits.join(QLatin1Char('\n')).toStdString();
    // The checks see the window's texts at all: a sample of each kind.
    EXPECT_EQ(rig.ch(1).clearButton->text(), QStringLiteral("Clr"));
    EXPECT_EQ(rig.window->menuBar()->actions().constLast()->text(), QStringLiteral("Language"));
    EXPECT_TRUE(rig.app->sidePanel().statusLine()->text().contains(QStringLiteral("not open")));
    EXPECT_TRUE(rig.app->sidePanel().serialFields().note(2)->text().contains(QStringLiteral("not the serial format")));

    // Messages too: a save that cannot land.
    rig.dialogAnswers << QStringLiteral("/nonexistent/folder/log.txt");
    rig.ch(1).saveButton->click();
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_FALSE(clocktest::testing::hasCjk(rig.messages.constFirst())) << rig.messages.constFirst().toStdString();
}

TEST(Language, ChineseWindowIsTheDefaultAndItsTextsFitToo) {
    ASSERT_EQ(currentLanguage(), Language::Chinese);
    AppRig rig;
    exercise(rig);
    EXPECT_EQ(rig.ch(1).clearButton->text(), QStringLiteral("清屏"));
    EXPECT_FALSE(chineseLeft(rig).isEmpty());
    // The rejected scan's reason with the pattern in it too (cut in its middle when too
    // long; its tool tip holds it whole).
    const QStringList misfits = clocktest::testing::misfits(*rig.window, {QStringLiteral("标签22")});
    EXPECT_TRUE(misfits.isEmpty()) << misfits.join(QLatin1Char('\n')).toStdString();
}

namespace {

struct Outputs {
    QString log;
    std::string saved, fixedCopy, modeLimit, lastLimit;
};

// The same readings and saves in a window of the language: what it writes.
Outputs runIn(Language language) {
    InLanguage in(language);
    EXPECT_TRUE(in.loaded);
    AppRig rig;
    rig.start();
    rig.frame(1, 1, 100);   // passes
    rig.frame(1, 0, 3000);  // fails
    rig.frame(1, 1, 0);
    const std::filesystem::path saved = rig.path() / "saved.txt";
    rig.dialogAnswers << QString::fromStdString(saved.string());
    rig.ch(1).saveButton->click();
    rig.window->limitBox()->setText(QStringLiteral("2.5"));
    rig.window->settingsSaveButton()->click();
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QLatin1Char('\n')).toStdString();
    return {rig.log(1), bytesOf(saved), bytesOf(rig.path() / "program" / "保存的内容.txt"), bytesOf(rig.path() / "sx01.edb"),
            bytesOf(rig.path() / "sxx.edb")};
}

}  // namespace

TEST(Language, LogLinesSavedLogsAndLimitFilesAreTheSameBytesInBothLanguages) {
    const Outputs chinese = runIn(Language::Chinese);
    const Outputs english = runIn(Language::English);
    // The lines are data: unit, verdict marks and time as always.
    EXPECT_TRUE(chinese.log.contains(QStringLiteral(" S !!!"))) << chinese.log.toStdString();
    EXPECT_TRUE(chinese.log.contains(QStringLiteral(" S ×"))) << chinese.log.toStdString();
    EXPECT_EQ(english.log, chinese.log);
    ASSERT_FALSE(chinese.saved.empty());
    EXPECT_EQ(english.saved, chinese.saved);
    EXPECT_EQ(english.fixedCopy, chinese.saved);
    EXPECT_NE(chinese.modeLimit.find("field2=2.5"), std::string::npos);
    EXPECT_EQ(english.modeLimit, chinese.modeLimit);
    EXPECT_EQ(english.lastLimit, chinese.lastLimit);
}

TEST(Language, MenuChoiceIsRememberedForTheNextStartBesideTheOtherSettings) {
    AppRig rig(true, {}, true, "[units]\npattern=SN[0-9]+\n");
    rig.start();
    QAction* chinese = rig.window->languageAction(Language::Chinese);
    QAction* english = rig.window->languageAction(Language::English);
    EXPECT_TRUE(chinese->isChecked());
    EXPECT_EQ(rig.window->menuBar()->actions().constLast()->text(), QStringLiteral("语言"));

    english->trigger();
    EXPECT_TRUE(english->isChecked());
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_EQ(rig.messages.constFirst(), QStringLiteral("界面语言已设为English，下次启动时生效。"));
    const ConfigFile saved = ConfigFile::load(rig.configFile());
    EXPECT_EQ(saved.get("window", "language"), "en");
    EXPECT_EQ(saved.get("units", "pattern"), "SN[0-9]+");

    // The next start reads it as main() does; the command line wins and is remembered.
    char program[] = "clocktest";
    char* plain[] = {program};
    EXPECT_EQ(readDisplaySetup(1, plain, rig.configFile()).choice.language, Language::English);
    char option[] = "--language=zh";
    char* chosen[] = {program, option};
    const DisplaySetup setup = readDisplaySetup(2, chosen, rig.configFile());
    EXPECT_EQ(setup.choice.language, Language::Chinese);
    EXPECT_EQ(rememberDisplayChoice(setup, rig.configFile()), QString());
    EXPECT_EQ(ConfigFile::load(rig.configFile()).get("window", "language"), "zh");
    EXPECT_EQ(ConfigFile::load(rig.configFile()).get("units", "pattern"), "SN[0-9]+");
}

TEST(Language, AChoiceThatCannotBeSavedIsToldAndTheMenuShowsTheLanguageInUse) {
    AppRig rig;
    rig.start();
    // A settings file whose folder is a file cannot be written.
    std::ofstream(rig.path() / "not-a-folder") << "x";
    const std::filesystem::path unwritable = rig.path() / "not-a-folder" / "clocktest.conf";

    char program[] = "clocktest";
    char option[] = "--language=en";
    char* args[] = {program, option};
    const DisplaySetup setup = readDisplaySetup(2, args, unwritable);
    EXPECT_EQ(setup.choice.language, Language::English);
    const QString notice = rememberDisplayChoice(setup, unwritable);
    EXPECT_TRUE(notice.contains(QString::fromStdString(unwritable.string()))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("没有保存"))) << notice.toStdString();

    // The menu, with the program's settings file there instead.
    std::filesystem::remove(rig.configFile());
    std::filesystem::create_directory(rig.configFile());  // a folder where the file should be
    rig.window->languageAction(Language::English)->trigger();
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_TRUE(rig.messages.constFirst().startsWith(QStringLiteral("界面语言没有保存到"))) << rig.messages.constFirst().toStdString();
    EXPECT_TRUE(rig.window->languageAction(Language::Chinese)->isChecked());
}

TEST(Language, ChineseWhateverTheLocaleAndAWrongOptionStopsTheStart) {
    const QLocale was;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ::setenv("LANG", "en_US.UTF-8", 1);
    char program[] = "clocktest";
    char* plain[] = {program};
    EXPECT_EQ(readDisplaySetup(1, plain, "/nonexistent/clocktest.conf").choice.language, Language::Chinese);
    QLocale::setDefault(was);

    char option[] = "--language";
    char value[] = "english";
    char* wrong[] = {program, option, value};
    const DisplaySetup setup = readDisplaySetup(3, wrong, "/nonexistent/clocktest.conf");
    EXPECT_NE(setup.error.find("english"), std::string::npos) << setup.error;
}

namespace {

// Every text a person sees in a dialog of Qt's own: labels, buttons, combo items.
QStringList dialogTexts(QWidget& dialog) {
    QStringList texts;
    for (const QLabel* l : dialog.findChildren<QLabel*>())
        if (l->isVisibleTo(&dialog) && !l->text().trimmed().isEmpty()) texts << l->text();
    for (const QAbstractButton* b : dialog.findChildren<QAbstractButton*>())
        if (b->isVisibleTo(&dialog) && !b->text().trimmed().isEmpty()) texts << b->text();
    for (const QComboBox* c : dialog.findChildren<QComboBox*>())
        if (c->isVisibleTo(&dialog))
            for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
    return texts;
}

// Texts of the language's script (Chinese) or without it (English); the file names and
// paths that appear in a dialog are neither and are left out by the caller.
QStringList notIn(Language language, const QStringList& texts) {
    QStringList wrong;
    for (const QString& t : texts)
        if (clocktest::testing::hasCjk(t) != (language == Language::Chinese)) wrong << t;
    return wrong;
}

class QtTexts : public ::testing::TestWithParam<Language> {};

}  // namespace

// Qt's own dialogs, buttons and menus speak the window's language: the log's save dialog
// (with the channel's own file name), its overwrite question, a message box's button, the
// serial-pattern dialog and a text box's right-click menu.
TEST_P(QtTexts, DialogsButtonsAndMenusAreInTheWindowsLanguage) {
    const Language language = GetParam();
    InLanguage in(language);
    ASSERT_TRUE(in.loaded);
    ASSERT_TRUE(qtTextsInLanguage());
    AppRig rig;
    rig.start();

    SaveQuestion question{QStringLiteral("通用对话框1"), QStringLiteral("txt"),
                          {QCoreApplication::translate("clocktest::main", "文本文件 (*.txt)"),
                           QCoreApplication::translate("clocktest::main", "所有文件 (*)")}};
    question.lastDirectory = QString::fromStdString(rig.path().string());
    QFileDialog dialog(rig.window.get());
    question.setUp(dialog, rig.app->exporter().suggestedName(2));
    dialog.show();
    QApplication::processEvents();
    QStringList texts = dialogTexts(dialog);
    // The folder's path is shown in the look-in box: a name, not words.
    texts.removeIf([&rig](const QString& t) { return t.contains(QString::fromStdString(rig.path().string())); });
    EXPECT_GE(texts.size(), 5) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(notIn(language, texts).isEmpty()) << notIn(language, texts).join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(dialog.selectedFiles().value(0).section(QLatin1Char('/'), -1),
              language == Language::Chinese ? QStringLiteral("通道2日志.txt") : QStringLiteral("channel2-log.txt"));
    dialog.hide();
    const QString replace = QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?");
    EXPECT_EQ(clocktest::testing::hasCjk(replace), language == Language::Chinese) << replace.toStdString();

    QMessageBox box(QMessageBox::NoIcon, QString(), QStringLiteral("x"), QMessageBox::Ok, rig.window.get());
    EXPECT_EQ(clocktest::testing::hasCjk(box.button(QMessageBox::Ok)->text()), language == Language::Chinese)
        << box.button(QMessageBox::Ok)->text().toStdString();

    QInputDialog input(rig.window.get());
    input.show();
    QApplication::processEvents();
    const QStringList inputTexts = dialogTexts(input);
    EXPECT_GE(inputTexts.size(), 2);
    EXPECT_TRUE(notIn(language, inputTexts).isEmpty()) << notIn(language, inputTexts).join(QLatin1Char('|')).toStdString();
    input.hide();

    std::unique_ptr<QMenu> menu(rig.window->limitBox()->createStandardContextMenu());
    QStringList entries;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator()) entries << a->text().section(QLatin1Char('\t'), 0, 0);
    EXPECT_GE(entries.size(), 6);
    EXPECT_TRUE(notIn(language, entries).isEmpty()) << notIn(language, entries).join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, QtTexts, ::testing::Values(Language::Chinese, Language::English),
                         [](const auto& param) { return std::string(languageName(param.param)); });
