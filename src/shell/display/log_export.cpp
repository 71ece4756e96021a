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

bool LogExporter::save(const LogBox& box) {
    // The fixed file is a scratch copy shared by all channels; its failure stays silent.
    // A link planted at its name could aim a root run at any file: it is never followed.
    writeGbkFile(fixedFilePath(), box.text(), LinkPolicy::Refuse);

    // A cancelled dialog forgets the name, so cancelling never overwrites a file the
    // user chose for another log.
    chosenName_ = chooseFile_ ? chooseFile_(chosenName_) : QString();
    if (chosenName_.isEmpty()) return false;

    // Readings kept arriving while the dialog was open: take the log as it is now.
    QString error;
    if (writeGbkFile(filePath(chosenName_), box.text(), LinkPolicy::Follow, &error)) return true;
    if (showMessage_)
        showMessage_(QCoreApplication::translate("clocktest::LogExporter",
                                                "日志没有保存到文件“%1”：%2。\n日志仍在窗口中，请另选位置再保存。")
                         .arg(QDir::toNativeSeparators(chosenName_), error));
    return false;
}

void LogExporter::clear(LogBox& box) { box.setText(QStringLiteral(" ")); }

}  // namespace clocktest
