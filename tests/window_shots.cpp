// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the real window for docs/ and for looking at by eye: the window with
// readings on every channel (the widest values the modes produce among them), a save
// dialog, a text box's context menu and a message box, each in the language and on a
// screen of the size asked for.
//
//   window_shots --language zh|en --width 1366 --height 768 --out DIR
//
// scripts/screenshots runs it for each size and language on Qt's offscreen platform.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/acquisition/measure_mode.h"
#include "shell/app/display_setup.h"
#include "shell/app/save_question.h"
#include "shell/app/serial_fields.h"
#include "shell/app/side_panel.h"
#include "support/app_rig.h"

using namespace clocktest;
using clocktest::testing::AppRig;

namespace {

void save(QWidget& w, const QString& file) {
    QApplication::processEvents();
    if (!w.grab().save(file)) std::fprintf(stderr, "window_shots: cannot write %s\n", qPrintable(file));
}

}  // namespace

int main(int argc, char** argv) {
    std::string language = "zh", out = ".";
    int width = 1920, height = 1080;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view a = argv[i];
        if (a == "--language") language = argv[i + 1];
        else if (a == "--width") width = std::stoi(argv[i + 1]);
        else if (a == "--height") height = std::stoi(argv[i + 1]);
        else if (a == "--out") out = argv[i + 1];
    }
    // The offscreen platform takes its screen from a file.
    const std::string config = out + "/.screen.json";
    std::ofstream(config) << R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": )" << width
                          << R"(, "height": )" << height << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config));
    QApplication app(argc, argv);
    std::remove(config.c_str());
    const Language lang = languageFromName(language).value_or(Language::Chinese);
    if (!useLanguage(lang)) return 1;
    const QString tag = QStringLiteral("%1x%2-%3").arg(width).arg(height).arg(QString::fromStdString(language));
    const QString dir = QString::fromStdString(out);

    AppRig rig;
    rig.start();
    rig.app->selectMode(MeasureMode::SecondsPerMonth);
    // The widest value of S/M on channel 1, and a spread of passes and fails.
    for (int i = 0; i < 12; ++i)
        for (int k = kFirstChannel; k <= kLastChannel; ++k) rig.frame(k, (i + k) % 2, 120 * k + 37 * i);
    // A serial taken on channel 1 and one refused on channel 2 (full-width, as a scanner
    // typing through a Chinese input method sends it).
    SerialFields& serials = rig.app->sidePanel().serialFields();
    serials.field(1)->setText(QStringLiteral("SN20261214"));
    emit serials.field(1)->returnPressed();
    serials.field(2)->setText(QStringLiteral("ＳＮ１２３"));
    emit serials.field(2)->returnPressed();
    rig.frame(1, 1, 20);
    rig.frame(1, 0, 65535);
    rig.clock.advance(SidePanel::kStatusMs);
    rig.window->setLayoutScale(layoutScale(0, QGuiApplication::primaryScreen()->availableSize().width(),
                                           QGuiApplication::primaryScreen()->availableSize().height()));
    rig.window->show();
    save(*rig.window, QStringLiteral("%1/window-%2.png").arg(dir, tag));

    // The save dialog as channel 2's save button opens it, in the rig's folder.
    SaveQuestion question{QStringLiteral("通用对话框1"), QStringLiteral("txt"),
                          {QCoreApplication::translate("clocktest::main", "文本文件 (*.txt)"),
                           QCoreApplication::translate("clocktest::main", "所有文件 (*)")}};
    question.lastDirectory = QString::fromStdString(rig.path().string());
    QFileDialog dialog(rig.window.get());
    question.setUp(dialog, rig.app->exporter().suggestedName(2));
    dialog.show();
    save(dialog, QStringLiteral("%1/save-dialog-%2.png").arg(dir, tag));
    dialog.hide();

    // The limit box's right-click menu.
    QMenu* menu = rig.window->limitBox()->createStandardContextMenu();
    menu->popup(rig.window->limitBox()->mapToGlobal(QPoint(10, 10)));
    save(*menu, QStringLiteral("%1/context-menu-%2.png").arg(dir, tag));
    menu->hide();
    delete menu;

    QMessageBox box(QMessageBox::NoIcon, QString(),
                    QCoreApplication::translate("clocktest::LogExporter",
                                                "日志没有保存到文件“%1”：%2。\n日志仍在窗口中，请另选位置再保存。")
                        .arg(QStringLiteral("/media/usb/log.txt"), QCoreApplication::translate("FileWrite", "没有写入这里的权限")),
                    QMessageBox::Ok, rig.window.get());
    box.show();
    save(box, QStringLiteral("%1/message-%2.png").arg(dir, tag));
    return 0;
}
