// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/display/log_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/text/gbk.h"
#include "shell/display/log_box.h"

namespace clocktest {

const QString LogExporter::kFixedFileName = QStringLiteral("保存的内容.txt");

namespace {

template <typename File>
bool writeAll(File& file, const QByteArray& bytes, QString* error) {
    if (file.write(bytes) != bytes.size()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

bool writeGbkFile(const QString& path, const QString& text, QString* error) {
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("no file name");
        return false;
    }
    // What Qt's GBK encoder wrote, except that a character GBK lacks is kept (as GB18030)
    // instead of turning into "?".
    const QByteArray bytes = QByteArray::fromStdString(utf8ToGbk(text.toStdString()));

    const QFileInfo info(path);
    if (info.exists() && !QFileInfo(info.canonicalFilePath()).isFile()) {
        // Renaming a temporary file over a device would replace the device itself.
        QFile device(path);
        if (!device.open(QIODevice::WriteOnly)) {
            if (error) *error = device.errorString();
            return false;
        }
        bool ok = writeAll(device, bytes, error);
        if (ok && !device.flush()) {
            if (error) *error = device.errorString();
            ok = false;
        }
        return ok;
    }

    // Through a link the file it points to is replaced, the link stays.
    QSaveFile file(info.exists() ? info.canonicalFilePath() : path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    if (!writeAll(file, bytes, error)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

LogExporter::LogExporter(QString programDir, std::function<QString(const QString&)> chooseFile,
                         std::function<void(const QString&)> showMessage)
    : programDir_(std::move(programDir)), chooseFile_(std::move(chooseFile)), showMessage_(std::move(showMessage)) {}

QString LogExporter::fixedFilePath() const { return QDir(programDir_).filePath(kFixedFileName); }

void LogExporter::save(const LogBox& box) {
    // The fixed file is a scratch copy shared by all channels; its failure stays silent.
    writeGbkFile(fixedFilePath(), box.text());

    // A cancelled dialog forgets the name, so cancelling never overwrites a file the
    // user chose for another log.
    chosenName_ = chooseFile_ ? chooseFile_(chosenName_) : QString();
    if (chosenName_.isEmpty()) return;

    // Readings kept arriving while the dialog was open: take the log as it is now.
    QString error;
    if (!writeGbkFile(chosenName_, box.text(), &error) && showMessage_)
        showMessage_(QStringLiteral("日志没有保存到文件“%1”：%2。\n日志仍在窗口中，请另选位置再保存。")
                         .arg(QDir::toNativeSeparators(chosenName_), error));
}

void LogExporter::clear(LogBox& box) { box.setText(QStringLiteral(" ")); }

}  // namespace clocktest
