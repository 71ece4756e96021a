// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QSocketNotifier>
#include <QUrl>
#include <QFile>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/app/main_window.h"
#include "shell/app/qt_timer.h"
#include "shell/app/clock_test_app.h"
#include "shell/app/display_setup.h"
#include "shell/app/headless.h"

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM (logout, shutdown, a supervising script), SIGINT and SIGHUP (the terminal it
// was started from closed) close the window the normal way, so the program ends as it
// does when the user closes it. A SIGHUP ignored at start (nohup) stays ignored.
void closeOnTerminationSignals(QWidget& window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
        window.close();
    });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
}

// The program's folder as the bytes the file system holds (any encoding), read from the
// kernel; Qt's own answer is a QString that cannot hold a name that is not UTF-8.
std::filesystem::path programDirectory() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return exe.parent_path();
    return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    // Before any QApplication: the headless recorder must start where there is no display.
    if (clocktest::headlessRequested(argc, argv)) return clocktest::runHeadless(argc, argv);
    // Language and scale come first: the scale must be in place before Qt starts.
    const std::filesystem::path configFile = clocktest::ConfigFile::defaultPath();
    const clocktest::DisplaySetup display = clocktest::readDisplaySetup(argc, argv, configFile);
    if (!display.error.empty()) {
        std::fprintf(stderr, "clocktest: %s\n", display.error.c_str());
        return 2;
    }
    clocktest::enlargeBeforeStart(display.choice.scale);
    QApplication app(argc, argv);
    clocktest::restoreScaleEnvironment();
    QApplication::setApplicationName(QStringLiteral("clocktest"));
    QString displayNotice;
    if (!clocktest::useLanguage(display.choice.language))
        displayNotice = QStringLiteral("英文界面的翻译文件没有载入，界面仍为中文。");  // nothing to translate it with
    else
        displayNotice = clocktest::rememberDisplayChoice(display, configFile);
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("clocktest"));

    clocktest::MainWindow window;
    clocktest::QtTimerFactory timers(&window);
    clocktest::SystemWallClock wallClock;

    // One save dialog for the program's life, so it starts where the last save went.
    QFileDialog saveDialog(&window);
    saveDialog.setObjectName(QStringLiteral("通用对话框1"));
    saveDialog.setAcceptMode(QFileDialog::AcceptSave);
    saveDialog.setDefaultSuffix(QStringLiteral("txt"));
    saveDialog.setNameFilters({QCoreApplication::translate("clocktest::main", "文本文件 (*.txt)"), QCoreApplication::translate("clocktest::main", "所有文件 (*)")});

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
        [&saveDialog](const QString& current) {
            if (!current.isEmpty()) saveDialog.selectFile(current);
            if (saveDialog.exec() != QDialog::Accepted || saveDialog.selectedFiles().isEmpty()) return QString();
            return saveDialog.selectedFiles().constFirst();
        },
        [](const QUrl& url) { QDesktopServices::openUrl(url); },
    };
    QFileDialog exportDialog(&window);
    exportDialog.setObjectName(QStringLiteral("导出对话框"));
    exportDialog.setAcceptMode(QFileDialog::AcceptSave);
    exportDialog.setDefaultSuffix(QStringLiteral("csv"));
    exportDialog.setNameFilters({QCoreApplication::translate("clocktest::main", "CSV 表格 (*.csv)"), QCoreApplication::translate("clocktest::main", "所有文件 (*)")});
    services.chooseExportFile = [&exportDialog](const QString& suggested) {
        exportDialog.selectFile(suggested);
        if (exportDialog.exec() != QDialog::Accepted || exportDialog.selectedFiles().isEmpty()) return QString();
        return exportDialog.selectedFiles().constFirst();
    };
    QFileDialog reportDialog(&window);
    reportDialog.setObjectName(QStringLiteral("报告对话框"));
    reportDialog.setAcceptMode(QFileDialog::AcceptSave);
    reportDialog.setDefaultSuffix(QStringLiteral("pdf"));
    reportDialog.setNameFilters({QCoreApplication::translate("clocktest::main", "班次报告 PDF (*.pdf)"), QCoreApplication::translate("clocktest::main", "各件结果 CSV 表格 (*.csv)")});
    // The suffix follows the type chosen, so the name decides what is written.
    QObject::connect(&reportDialog, &QFileDialog::filterSelected, &reportDialog, [&reportDialog](const QString& filter) {
        reportDialog.setDefaultSuffix(filter.contains(QStringLiteral("*.csv")) ? QStringLiteral("csv")
                                                                               : QStringLiteral("pdf"));
    });
    services.chooseReportFile = [&reportDialog](const QString& suggested) {
        reportDialog.selectFile(suggested);
        if (reportDialog.exec() != QDialog::Accepted || reportDialog.selectedFiles().isEmpty()) return QString();
        return reportDialog.selectedFiles().constFirst();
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
    clocktest::ClockTestApp program(window, std::move(services));
    if (const QScreen* screen = window.screen()) {
        const QSize available = screen->availableSize();
        window.setLayoutScale(clocktest::layoutScale(display.choice.scale, available.width(), available.height()));
    }
    // A normal end closes the record's session; a killed program leaves it open, and the
    // next start restores the log boxes from it.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &program, &clocktest::ClockTestApp::shutDown);

    closeOnTerminationSignals(window);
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
