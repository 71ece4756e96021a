// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QHash>
#include <functional>
#include <QMainWindow>
#include <array>

#include "core/acquisition/channels.h"
#include "core/app/display_choice.h"

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QAction;

namespace clocktest {

class FramePictureStyle;
class LogBox;
class ChannelPanel;

// The controls of one channel column, addressed by channel number 1 to 5.
struct ChannelControls {
    QGroupBox* box = nullptr;
    QLineEdit* valueBox = nullptr;
    QLabel* unitLabel = nullptr;
    QFrame* indicatorBar = nullptr;
    QFrame* verdictBar = nullptr;
    QGroupBox* verdictBox = nullptr;
    QLabel* verdictLabel = nullptr;
    LogBox* logBox = nullptr;
    QPushButton* clearButton = nullptr;
    QPushButton* saveButton = nullptr;
};

// The one window: the settings row, five channel columns, the banner and title, the link
// button and the menu, at the pixel positions of the design (1835 x 751). Every control
// carries its layout name as objectName. The window only lays out; the program's
// behaviour is wired to these controls from outside.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kDesignWidth = 1835;
    static constexpr int kDesignHeight = 751;
    // Drawn smaller, text under this many pixels is hinted to the pixel grid; log text is
    // set at whole pixels, kMinLogPx at least, the largest at which the widest log line
    // (kWidestLogLine) fits its box: 9 px at 0.73 (a 1366 x 768 screen), 8 px at 0.7.
    static constexpr double kCrispBelowPx = 14;
    static constexpr int kMinLogPx = 8;
    // The big digits: the widest value the modes produce, "-10367" (S/M), fits the box.
    static constexpr int kValuePx = 50;

    explicit MainWindow(QWidget* parent = nullptr);

    ChannelControls& channel(int k) { return channels_[k]; }

    QComboBox* portList() const { return portList_; }
    QRadioButton* ppmRadio() const { return ppmRadio_; }
    QRadioButton* secondsPerDayRadio() const { return sdRadio_; }
    QRadioButton* secondsPerMonthRadio() const { return smRadio_; }
    QLineEdit* limitBox() const { return limitBox_; }
    QLabel* limitUnitLabel() const { return limitUnit_; }
    QPushButton* settingsSaveButton() const { return settingsSave_; }
    QLabel* banner() const { return banner_; }
    QPushButton* linkButton() const { return linkButton_; }
    QGroupBox* rightPanel() const { return decoration_; }
    QAction* menuPpm() const { return menuPpm_; }
    QAction* menuSecondsPerDay() const { return menuSd_; }
    QAction* menuSecondsPerMonth() const { return menuSm_; }
    QAction* contactAction() const { return contact_; }
    // The 语言 menu's entry for the language; the application checks the one in use.
    QAction* languageAction(Language language) const { return language == Language::English ? english_ : chinese_; }

    static const QString kMakerAddress;
    static const QString kWidestLogLine;

    // Draws the whole layout, every control and its text, at this factor of the design
    // (below 1 on a screen too small for it), and fits the window to the screen again.
    // Once every control is built: the side panel's too.
    void setLayoutScale(double factor);
    double layoutScale() const { return layoutScale_; }

    // Asked before the window closes; false keeps it open (the user cancelled).
    void setCloseGuard(std::function<bool()> guard) { closeGuard_ = std::move(guard); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void placeOnScreen();
    void buildTopBand(QWidget* client);
    void buildSettingsRow(QWidget* client);
    void buildChannels(QWidget* client);
    void buildMenu();

    PerChannel<ChannelControls> channels_;
    QComboBox* portList_ = nullptr;
    QRadioButton* ppmRadio_ = nullptr;
    QRadioButton* sdRadio_ = nullptr;
    QRadioButton* smRadio_ = nullptr;
    QLineEdit* limitBox_ = nullptr;
    QLabel* limitUnit_ = nullptr;
    QPushButton* settingsSave_ = nullptr;
    QLabel* banner_ = nullptr;
    QPushButton* linkButton_ = nullptr;
    QGroupBox* decoration_ = nullptr;
    FramePictureStyle* pictureStyle_ = nullptr;
    QAction* menuPpm_ = nullptr;
    QAction* menuSd_ = nullptr;
    QAction* menuSm_ = nullptr;
    QAction* contact_ = nullptr;
    QAction* chinese_ = nullptr;
    QAction* english_ = nullptr;
    QWidget* client_ = nullptr;
    double layoutScale_ = 1;
    QHash<const QWidget*, QFont> designFonts_;  // each control's font at the scale of 1
    std::function<bool()> closeGuard_;
};

}  // namespace clocktest
