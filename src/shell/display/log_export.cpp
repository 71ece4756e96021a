// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/display/log_export.h"

#include <QCoreApplication>
#include <QDir>
#include <string_view>

#include "core/text/gbk.h"
#include "shell/display/file_names.h"
#include "shell/display/log_box.h"

namespace clocktest {

const QString LogExporter::kFixedFileName = QStringLiteral("保存的内容.txt");

bool writeGbkFile(const std::filesystem::path& path, const QString& text, LinkPolicy links, QString* error) {
    // What Qt's GBK encoder wrote, except that a character GBK lacks is kept (as GB18030)
    // instead of turning into "?".
    const std::string bytes = utf8ToGbk(text.toStdString());

    const int failure = writeWholeFile(path, bytes, links);
    if (failure != 0 && error) *error = QString::fromStdString(writeErrorText(failure));
    return failure == 0;
}

LogExporter::LogExporter(std::filesystem::path programDir, std::filesystem::path workDir,
                         std::function<QString(const QString&)> chooseFile,
                         std::function<void(const QString&)> showMessage)
    : programDir_(std::move(programDir)),
      workDir_(std::move(workDir)),
      chooseFile_(std::move(chooseFile)),
      showMessage_(std::move(showMessage)) {}

std::filesystem::path LogExporter::fixedFilePath() const {
    return fixedCopyDirectory(programDir_, workDir_) / filePath(kFixedFileName);
}

QString LogExporter::suggestedName(int channel) const {
    const QString& chosen = chosenNames_.at(static_cast<std::size_t>(channel - 1));
    if (!chosen.isEmpty()) return chosen;
    return QCoreApplication::translate("clocktest::LogExporter", "通道%1日志.txt").arg(channel);
}

bool LogExporter::save(int channel, const LogBox& box) {
    // The fixed file is a scratch copy shared by all channels; its failure stays silent.
    // A link planted at its name could aim a root run at any file: it is never followed.
    writeGbkFile(fixedFilePath(), box.text(), LinkPolicy::Refuse);

    // A cancelled dialog forgets the channel's name: the next save offers the channel's
    // own name again rather than a file chosen earlier.
    QString& chosen = chosenNames_.at(static_cast<std::size_t>(channel - 1));
    const QString suggested = suggestedName(channel);
    chosen = chooseFile_ ? chooseFile_(suggested) : QString();
    if (chosen.isEmpty()) return false;
    const QString chosenName = chosen;

    // Readings kept arriving while the dialog was open: take the log as it is now.
    QString error;
    if (writeGbkFile(filePath(chosenName), box.text(), LinkPolicy::Follow, &error)) return true;
    if (showMessage_)
        showMessage_(QCoreApplication::translate("clocktest::LogExporter",
                                                "日志没有保存到文件“%1”：%2。\n日志仍在窗口中，请另选位置再保存。")
                         .arg(QDir::toNativeSeparators(chosenName), error));
    return false;
}

void LogExporter::clear(LogBox& box) { box.clearLog(); }

}  // namespace clocktest
