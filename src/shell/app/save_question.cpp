// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/app/save_question.h"

#include <QAbstractFileIconProvider>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>

namespace clocktest {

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
        return info.isDir() ? QCoreApplication::translate("clocktest::SaveQuestion", "文件夹")
                            : QCoreApplication::translate("clocktest::SaveQuestion", "文件");
    }
};

NameOnlyIcons& nameOnlyIcons() {
    static NameOnlyIcons icons;
    return icons;
}

}  // namespace

void SaveQuestion::setUp(QFileDialog& dialog, const QString& suggested) const {
    dialog.setIconProvider(&nameOnlyIcons());
    dialog.setObjectName(objectName);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    dialog.setNameFilters(filters);
    // Names only: the detailed view's dates follow the desktop's locale, not the window's
    // language (a Chinese window on an English desktop would show "14 Dec 2026").
    dialog.setViewMode(QFileDialog::List);
    if (prepare) prepare(dialog);
    dialog.setDirectory(lastDirectory.isEmpty() ? QDir::currentPath() : lastDirectory);
    if (!suggested.isEmpty()) dialog.selectFile(suggested);
}

QString SaveQuestion::ask(QWidget* parent, const QString& suggested) {
    // Made on a directory with nothing of ours in it, so that nothing is listed before
    // the icons are the name-only ones.
    QFileDialog dialog(parent, QString(), QStringLiteral("/"));
    setUp(dialog, suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    lastDirectory = dialog.directory().absolutePath();
    return dialog.selectedFiles().constFirst();
}

}  // namespace clocktest
