// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPlainTextEdit>

namespace clocktest {

class LogLayout;
class LogScrollBar;

// A channel's log: an editable multi-line box that readings append to.
//
// Lines end in "\r\n" in the log's text; the document keeps one block per line, so the
// whole text is never rebuilt and an appended line repaints only itself (and the scroll
// bar only when its handle moves); a reading costs about a quarter more with 200 000 lines
// in the box than with 1 000 (BENCHMARKS.md). text() gives the log as its bytes would be
// saved.
class LogBox final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogBox(QWidget* parent = nullptr);

    // Appends at the very end of the text, after anything the user typed. Keeps the
    // newest line in view unless the user has scrolled up to read older lines.
    void appendLine(const QString& lineWithCrLf);
    QString text() const;
    void setText(const QString& textWithCrLf);

    // Limits what the user can type (the program's own lines are not limited); 0: none.
    void setTypingLimit(int characters) { typingLimit_ = characters; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    int length() const { return document()->characterCount() - 1; }
    LogScrollBar* bar_;  // owned by the widget, as its vertical scroll bar
    LogLayout* layout_;  // owned by the document, which the widget owns
    int typingLimit_ = 0;
};

}  // namespace clocktest
