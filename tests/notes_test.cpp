// SPDX-License-Identifier: GPL-3.0-or-later
// What the operator types into a log box is kept as an editor keeps unsaved work: a
// recovery file beside the record 2 s (virtual clock) after the typing stops, offered
// back after an unclean end, and a question (保存 / 不保存 / 取消) on a normal close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <fstream>

#include "support/app_rig.h"

using namespace clocktest;
using clocktest::testing::AppRig;

namespace {

namespace fs = std::filesystem;

void type(LogBox& box, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&box, &press);
    }
}

fs::path notesFile(const AppRig& rig) { return rig.path() / NotesKeeper::kFileName; }

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(OperatorNotes, TypingIsAutosavedTwoSecondsAfterItStopsAndReadingsAreNotUnsavedWork) {
    AppRig rig;
    rig.start();
    rig.frame(2, 1, 100);  // a reading is in the record, not unsaved work
    rig.clock.advance(5000);
    EXPECT_TRUE(rig.app->notes().unsavedChannels().empty());
    EXPECT_FALSE(fs::exists(notesFile(rig)));

    const auto before = rig.app->notes().writes();
    type(rig.logBox(2), QStringLiteral("第3只表壳松"));
    rig.clock.advance(1500);
    type(rig.logBox(2), QStringLiteral("动"));  // typing goes on: the 2 s start again
    rig.clock.advance(NotesKeeper::kAutosaveMs - 1);
    EXPECT_EQ(rig.app->notes().writes(), before);
    EXPECT_FALSE(fs::exists(notesFile(rig)));
    rig.clock.advance(1);
    EXPECT_EQ(rig.app->notes().writes(), before + 1);
    rig.app->notes().writeNow();  // waits for the write the timer started
    ASSERT_TRUE(fs::exists(notesFile(rig)));
    const std::string file = readAll(notesFile(rig));
    EXPECT_NE(file.find("channel 2 "), std::string::npos);
    EXPECT_NE(file.find(rig.log(2).toStdString()), std::string::npos);
    EXPECT_NE(rig.log(2).indexOf(QStringLiteral("第3只表壳松动")), -1);
    EXPECT_EQ(rig.app->notes().unsavedChannels(), std::vector<int>{2});
    // Readings after it do not make another write due.
    const auto writes = rig.app->notes().writes();
    rig.frame(2, 1, 200);
    rig.clock.advance(10000);
    EXPECT_EQ(rig.app->notes().writes(), writes);
}

// The program killed (or the display lost) with typed text unsaved: the next start in the
// same directory offers it back, and the boxes hold it again as unsaved work.
TEST(OperatorNotes, AfterAnUncleanEndTheTypedTextIsOfferedBack) {
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "restored" : "declined");
        QTemporaryDir dir;
        const fs::path work = dir.path().toStdString();
        QString typed;
        {
            AppRig first(true, work);
            first.start();
            first.frame(4, 1, 100);
            type(first.logBox(4), QStringLiteral("\r\n复检：夹具换过"));
            typed = first.log(4);
            first.clock.advance(NotesKeeper::kAutosaveMs);
            first.app->notes().writeNow();
            // No close: the process ends here as a killed one does.
            first.app->window().setCloseGuard({});
        }
        ASSERT_TRUE(fs::exists(work / NotesKeeper::kFileName));

        AppRig second(true, work);
        second.restoreAnswers << accept;
        fs::remove(work / "COM3");
        second.start();
        ASSERT_EQ(second.restoreAskedFor.size(), 1);
        EXPECT_EQ(second.restoreAskedFor[0], std::vector<int>{4});
        if (accept) {
            EXPECT_EQ(second.log(4), typed);
            EXPECT_EQ(second.app->notes().unsavedChannels(), std::vector<int>{4});
            EXPECT_TRUE(fs::exists(work / NotesKeeper::kFileName));
        } else {
            EXPECT_EQ(second.log(4).indexOf(QStringLiteral("复检")), -1);
            EXPECT_TRUE(second.app->notes().unsavedChannels().empty());
            EXPECT_FALSE(fs::exists(work / NotesKeeper::kFileName));
        }
    }
}

// A normal close with typed text unsaved asks; 取消 keeps the window, 不保存 closes and keeps
// nothing, 保存 saves each such box through its save dialog and closes. Without typed text
// the window closes unasked.
TEST(OperatorNotes, ClosingWithUnsavedTypingAsksSaveDontSaveOrCancel) {
    struct Case {
        const char* name;
        bool typeSomething;
        NotesAnswer answer;
        QString saveDialogAnswer;  // "" cancels the save dialog
        bool closes;
        bool fileLeft;
    };
    const Case cases[] = {
        {"nothing typed", false, NotesAnswer::Cancel, {}, true, false},
        {"cancel", true, NotesAnswer::Cancel, {}, false, true},
        {"don't save", true, NotesAnswer::DontSave, {}, true, false},
        {"save", true, NotesAnswer::Save, QStringLiteral("ch3.txt"), true, false},
        {"save, dialog cancelled", true, NotesAnswer::Save, {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppRig rig;
        rig.start();
        rig.frame(3, 1, 100);
        if (c.typeSomething) {
            type(rig.logBox(3), QStringLiteral("备注"));
            rig.clock.advance(NotesKeeper::kAutosaveMs);
            rig.app->notes().writeNow();  // the autosave, finished
            ASSERT_TRUE(fs::exists(notesFile(rig)));
        }
        rig.window->show();
        rig.notesAnswers << c.answer;
        rig.dialogAnswers << c.saveDialogAnswer;
        const QString saveTo = QString::fromStdString((rig.path() / "ch3.txt").string());
        if (!c.saveDialogAnswer.isEmpty()) rig.dialogAnswers = {saveTo};
        EXPECT_EQ(rig.window->close(), c.closes);
        EXPECT_EQ(rig.notesAskedFor.size(), c.typeSomething ? 1 : 0);
        if (c.typeSomething) {
            EXPECT_EQ(rig.notesAskedFor[0], std::vector<int>{3});
        }
        EXPECT_EQ(fs::exists(notesFile(rig)), c.fileLeft);
        if (!c.saveDialogAnswer.isEmpty()) {
            // 备注 in GBK
            EXPECT_NE(readAll(rig.path() / "ch3.txt").find("\xB1\xB8\xD7\xA2"), std::string::npos);
        }
        rig.app->window().setCloseGuard({});
    }
}

// A termination signal asks no one: the typed text goes to the recovery file at once.
TEST(OperatorNotes, ATerminationSignalKeepsTheTypingForTheNextStart) {
    AppRig rig;
    rig.start();
    rig.window->show();
    type(rig.logBox(1), QStringLiteral("急停"));
    rig.app->endBySignal();  // before the autosave was due
    EXPECT_TRUE(rig.notesAskedFor.isEmpty());
    EXPECT_FALSE(rig.window->isVisible());
    ASSERT_TRUE(fs::exists(notesFile(rig)));
    EXPECT_NE(readAll(notesFile(rig)).find("急停"), std::string::npos);
}
