// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QDesktopServices>
#include <QAbstractFileIconProvider>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QInputDialog>
#include <QAbstractButton>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QFile>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "core/app/command_line.h"
#include "core/app/config_file.h"
#include "core/text/words.h"

#include "shell/app/main_window.h"
#include "shell/time/qt_timer.h"
#include "shell/app/clock_test_app.h"
#include "shell/app/display_setup.h"
#include "shell/app/headless.h"
#include "shell/app/save_question.h"
#include "shell/app/termination_signals.h"

namespace {

// The program's folder as the bytes the file system holds (any encoding), read from the
// kernel; Qt's own answer is a QString that cannot hold a name that is not UTF-8.
std::filesystem::path programDirectory() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return exe.parent_path();
    return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
}

// The window's lines of --help; the headless recorder's follow.
const char* const kUsage = QT_TRANSLATE_NOOP(
    "clocktest::main",
    "用法：clocktest [--language zh|en] [--scale auto|倍数] [Qt 的选项]\n"
    "  或：clocktest --headless [--port COMn | --device 路径] [--mode ppm|sd|sm] [--limit 上下限] [--wait]\n"
    "             [--block-stdout]\n"
    "\n"
    "多通道石英钟测试仪的电脑端程序：从串口读测试仪送来的各通道读数，以大字显示 PPM、\n"
    "秒/天或秒/月的偏差，按上下限判为合格（PASS）或不合格（FAIL），每通道记日志，\n"
    "每个读数记入工作目录中的记录文件 clocktest-records.sqlite。\n"
    "\n"
    "  --language zh|en   界面的语言：zh 中文（默认）或 en 英文\n"
    "  --scale auto|倍数  窗口的大小：auto 或 0 按屏幕缩放（默认），或 0.5 到 4 的倍数\n"
    "                     这两项记入设置文件 ~/.config/clocktest/clocktest.conf，下次启动沿用\n"
    "  -h, --help         显示本说明后退出\n"
    "  --version          显示版本后退出\n"
    "  Qt 的选项（如 -platform xcb、-style fusion）交给 Qt。\n"
    "\n"
    "退出码：0 窗口正常关闭；2 命令行有误。\n"
    "\n");

void writeOut(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The whole command line is read before any QApplication: --help, --version, a wrong
    // option and the headless recorder need no display, and none of them may open the window.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const clocktest::CommandLine line = clocktest::parseCommandLine(args);
    const std::filesystem::path configFile = clocktest::ConfigFile::defaultPath();
    // What the program says on the terminal is in the window's language: the one on the
    // line, else the settings file's.
    clocktest::Language language = clocktest::displayChoice(clocktest::ConfigFile::load(configFile)).language;
    if (const auto asked = clocktest::languageOnCommandLine(args)) language = *asked;
    if (line.action == clocktest::StartAction::Headless && line.error.empty())
        return clocktest::runHeadless(argc, argv, language);
    if (line.action != clocktest::StartAction::Window || !line.error.empty()) {
        QCoreApplication words(argc, argv);  // for the translations only: no display
        clocktest::useLanguage(language);
        if (!line.error.empty()) {
            // Read again, now that the reason can be worded in the chosen language.
            const std::string reason = clocktest::parseCommandLine(args).error;
            writeOut(STDERR_FILENO, "clocktest: " +
                                        clocktest::fill(clocktest::translate("clocktest::main", "%1（clocktest --help 列出选项）"),
                                                        {reason}) +
                                        "\n");
            return 2;
        }
        if (line.action == clocktest::StartAction::Version) writeOut(STDOUT_FILENO, "clocktest " CLOCKTEST_VERSION "\n");
        else writeOut(STDOUT_FILENO, clocktest::translate("clocktest::main", kUsage) + clocktest::headlessUsage());
        return 0;
    }
    // Language and scale come first: the scale must be in place before Qt starts.
    const clocktest::DisplaySetup display = clocktest::readDisplaySetup(argc, argv, configFile);
    clocktest::enlargeBeforeStart(display.choice.scale);
    QApplication app(argc, argv);
    clocktest::restoreScaleEnvironment();
    QApplication::setApplicationName(QStringLiteral("clocktest"));
    QString displayNotice;
    if (!clocktest::useLanguage(display.choice.language))
        displayNotice = QStringLiteral("英文界面的翻译文件没有载入，界面仍为中文。");  // nothing to translate it with
    else
        displayNotice = clocktest::rememberDisplayChoice(display, configFile);
    // Only the dialogs' own buttons and menus would be English: worth a line, not a box.
    if (!clocktest::qtTextsInLanguage())
        writeOut(STDERR_FILENO, "clocktest: " +
                                    clocktest::translate("clocktest::main",
                                                         "找不到 Qt 自带的中文翻译（Debian 软件包 qt6-translations-l10n），"
                                                         "对话框里的按钮和菜单会是英文") +
                                    "\n");
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("clocktest"));

    clocktest::MainWindow window;
    clocktest::QtTimerFactory timers(&window);
    clocktest::SystemWallClock wallClock;

    clocktest::SaveQuestion saveLog{QStringLiteral("通用对话框1"), QStringLiteral("txt"),
                         {QCoreApplication::translate("clocktest::main", "文本文件 (*.txt)"), QCoreApplication::translate("clocktest::main", "所有文件 (*)")}};
    clocktest::SaveQuestion saveExport{QStringLiteral("导出对话框"), QStringLiteral("csv"),
                            {QCoreApplication::translate("clocktest::main", "CSV 表格 (*.csv)"), QCoreApplication::translate("clocktest::main", "所有文件 (*)")}};
    clocktest::SaveQuestion saveReport{QStringLiteral("报告对话框"), QStringLiteral("pdf"),
                            {QCoreApplication::translate("clocktest::main", "班次报告 PDF (*.pdf)"), QCoreApplication::translate("clocktest::main", "各件结果 CSV 表格 (*.csv)")}};
    // The suffix follows the type chosen, so the name decides what is written.
    saveReport.prepare = [](QFileDialog& dialog) {
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
            dialog.setDefaultSuffix(filter.contains(QStringLiteral("*.csv")) ? QStringLiteral("csv")
                                                                             : QStringLiteral("pdf"));
        });
    };

    clocktest::AppServices services{
        timers,
        wallClock,
        [&window](const QString& text) {
            // Nested event loop: readings and timers go on while the box is open.
            QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, &window);
            box.exec();
        },
        std::filesystem::current_path(),
        programDirectory(),
        [&window, &saveLog](const QString& current) { return saveLog.ask(&window, current); },
        [](const QUrl& url) { QDesktopServices::openUrl(url); },
    };
    services.chooseExportFile = [&window, &saveExport](const QString& suggested) {
        return saveExport.ask(&window, suggested);
    };
    services.chooseReportFile = [&window, &saveReport](const QString& suggested) {
        return saveReport.ask(&window, suggested);
    };
    services.askStudy = [&window](const clocktest::StudyDefaults& defaults) -> std::optional<clocktest::StudyRequest> {
        // Nested event loop: readings and timers go on while the dialog is open.
        clocktest::StudyDialog dialog(defaults, &window);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.request();
    };
    services.editSerialPattern = [&window](const QString& current) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(
            &window, QCoreApplication::translate("clocktest::main", "序列号格式"),
            QCoreApplication::translate("clocktest::main", "扫到的序列号必须整个符合这个正则表达式（默认 [[:print:]]{1,64}：1 到 64 个可打印字符）。\n"
               "例如 CK[0-9]{8} 表示 CK 后跟 8 位数字。"),
            QLineEdit::Normal, current, &ok);
        if (!ok) return std::nullopt;
        return text;
    };
    const auto channelList = [](const std::vector<int>& channels) {
        QStringList names;
        for (const int k : channels) names << QString::number(k);
        return names.join(QCoreApplication::translate("clocktest::main", "、"));
    };
    services.askUnsavedNotes = [&window, channelList](const std::vector<int>& channels) {
        QMessageBox box(QMessageBox::Question, QString(),
                        QCoreApplication::translate("clocktest::main", "通道 %1 的日志中有输入的内容还没有保存。关闭前保存吗？")
                            .arg(channelList(channels)),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, &window);
        box.button(QMessageBox::Save)->setText(QCoreApplication::translate("clocktest::main", "保存"));
        box.button(QMessageBox::Discard)->setText(QCoreApplication::translate("clocktest::main", "不保存"));
        box.button(QMessageBox::Cancel)->setText(QCoreApplication::translate("clocktest::main", "取消"));
        box.setDefaultButton(QMessageBox::Save);
        switch (box.exec()) {
        case QMessageBox::Save: return clocktest::NotesAnswer::Save;
        case QMessageBox::Discard: return clocktest::NotesAnswer::DontSave;
        default: return clocktest::NotesAnswer::Cancel;
        }
    };
    services.askRestoreNotes = [&window, channelList](const std::vector<int>& channels) {
        QMessageBox box(QMessageBox::Question, QString(),
                        QCoreApplication::translate("clocktest::main",
                                                    "上次程序没有正常关闭，通道 %1 的日志中输入的内容没有保存。要恢复这些内容吗？")
                            .arg(channelList(channels)),
                        QMessageBox::Yes | QMessageBox::No, &window);
        box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("clocktest::main", "恢复"));
        box.button(QMessageBox::No)->setText(QCoreApplication::translate("clocktest::main", "不恢复"));
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes;
    };
    clocktest::ClockTestApp program(window, std::move(services));
    if (const QScreen* screen = window.screen()) {
        const QSize available = screen->availableSize();
        window.setLayoutScale(clocktest::layoutScale(display.choice.scale, available.width(), available.height()));
    }
    // A normal end closes the record's session; a killed program leaves it open, and the
    // next start restores the log boxes from it.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &program, &clocktest::ClockTestApp::shutDown);

    clocktest::endOnTerminationSignals(window, [&program] { program.endBySignal(); });
    window.show();
    // The start-up steps run inside the event loop, once the window exists, so a
    // message box about a missing limit file appears over the window.
    QTimer::singleShot(0, &program, &clocktest::ClockTestApp::windowCreated);
    if (!displayNotice.isEmpty()) {
        QTimer::singleShot(0, &window, [&window, displayNotice] {
            QMessageBox box(QMessageBox::NoIcon, QString(), displayNotice, QMessageBox::Ok, &window);
            box.exec();
        });
    }
    return QApplication::exec();
}
