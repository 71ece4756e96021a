#pragma once

#include <QPlainTextEdit>

namespace clocktest {

// A channel's log: an editable multi-line box that readings append to.
//
// Lines end in "\r\n" in the log's text; the document keeps one block per line, so
// appending a line costs the same with 100 000 lines as with 10 and the whole text is
// never rebuilt. text() gives the log as its bytes would be saved.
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
    int typingLimit_ = 0;
};

}  // namespace clocktest
