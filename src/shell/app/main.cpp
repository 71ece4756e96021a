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
#include <system_error>

#include "shell/app/main_window.h"
#include "shell/app/qt_timer.h"
#include "shell/app/clock_test_app.h"
#include "shell/app/display_setup.h"
#include "shell/app/headless.h"
#include "shell/app/termination_signals.h"

namespace {

// Icons and types from the name alone. The stock provider opens each listed file to guess
// its type, and opening and closing the record's -shm file drops this process's POSIX
// locks on it (closing any descriptor of a file does): another program that then reads
// the record takes the file for unused and truncates it under the writer, which dies of
// SIGBUS at its next commit.
class NameOnlyIcons final : public QAbstractFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QAbstractFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override {
        return QAbstractFileIconProvider::icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo& info) const override {
        return info.isDir() ? QStringLiteral("Folder") : QStringLiteral("File");
    }
};

// A save dialog that exists only while it asks. One kept for the program's life would list
// the working directory all along and read it again at every write to the record.
struct SaveQuestion {
    QString objectName;
    QString suffix;
    QStringList filters;
    std::function<void(QFileDialog&)> prepare = {};
    QString lastDirectory = {};  // where the last save went: the next starts there

    QString ask(QWidget* parent, const QString& suggested) {
        static NameOnlyIcons icons;
        // Made on a directory with nothing of ours in it, so that nothing is listed before
        // the icons are the name-only ones.
        QFileDialog dialog(parent, QString(), QStringLiteral("/"));
        dialog.setIconProvider(&icons);
        dialog.setObjectName(objectName);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(suffix);
        dialog.setNameFilters(filters);
        if (prepare) prepare(dialog);
        dialog.setDirectory(lastDirectory.isEmpty() ? QDir::currentPath() : lastDirectory);
        if (!suggested.isEmpty()) dialog.selectFile(suggested);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        lastDirectory = dialog.directory().absolutePath();
        return dialog.selectedFiles().constFirst();
    }
};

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

    const auto tr = [](const char* text) { return QCoreApplication::translate("clocktest::main", text); };
    SaveQuestion saveLog{QStringLiteral("通用对话框1"), QStringLiteral("txt"),
                         {tr("文本文件 (*.txt)"), tr("所有文件 (*)")}};
    SaveQuestion saveExport{QStringLiteral("导出对话框"), QStringLiteral("csv"),
                            {tr("CSV 表格 (*.csv)"), tr("所有文件 (*)")}};
    SaveQuestion saveReport{QStringLiteral("报告对话框"), QStringLiteral("pdf"),
                            {tr("班次报告 PDF (*.pdf)"), tr("各件结果 CSV 表格 (*.csv)")}};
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
