// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/app/clock_test_app.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <array>

#include "core/acquisition/port_names.h"
#include "shell/app/main_window.h"
#include "shell/app/side_panel.h"
#include "shell/display/log_box.h"
#include "shell/display/look.h"
#include "shell/display/paint_pacer.h"

namespace clocktest {

// Renders a channel panel's decisions on its column of the window.
class WindowChannelView final : public ChannelView {
public:
    explicit WindowChannelView(ChannelControls& controls) : c_(controls) {}
    void setValueText(const std::string& text) override { c_.valueBox->setText(fromUtf8(text)); }
    void setIndicatorColour(ColourValue colour) override { setBarColour(c_.indicatorBar, colour); }
    void setVerdict(ColourValue barColour, std::string_view label) override {
        setBarColour(c_.verdictBar, barColour);
        c_.verdictLabel->setText(fromUtf8(label));
    }
    void appendLogLine(const std::string& line) override { c_.logBox->appendUtf8(line); }

private:
    ChannelControls& c_;
};

// The settings row as the limit store and the mode selection see it.
class WindowSettings final : public SettingsHost {
public:
    explicit WindowSettings(MainWindow& window) : w_(window) {}

    RadioStates radios() const override {
        return {w_.ppmRadio()->isChecked(), w_.secondsPerDayRadio()->isChecked(),
                w_.secondsPerMonthRadio()->isChecked()};
    }
    void setRadioChecked(MeasureMode mode, bool checked) override { radio(mode)->setChecked(checked); }
    void setUnitText(std::string_view unit) override {
        const QString text = fromUtf8(unit);
        for (int k = kFirstChannel; k <= kLastChannel; ++k) w_.channel(k).unitLabel->setText(text);
        w_.limitUnitLabel()->setText(text);
    }
    std::string limitText() const override { return w_.limitBox()->text().toStdString(); }
    void setLimitText(const std::string& text) override { w_.limitBox()->setText(QString::fromStdString(text)); }

private:
    QRadioButton* radio(MeasureMode mode) const {
        switch (mode) {
        case MeasureMode::Ppm: return w_.ppmRadio();
        case MeasureMode::SecondsPerDay: return w_.secondsPerDayRadio();
        case MeasureMode::SecondsPerMonth: return w_.secondsPerMonthRadio();
        }
        return nullptr;
    }

    MainWindow& w_;
};

ClockTestApp::ClockTestApp(MainWindow& window, AppServices services)
    : window_(window),
      services_(std::move(services)),
      serial_(services_.workDir),
      exporter_(services_.programDir, services_.chooseSaveFile, services_.showMessage) {
    PerChannel<ChannelView*> views;
    for (int k = kFirstChannel; k <= kLastChannel; ++k) {
        views_[k] = std::make_unique<WindowChannelView>(window_.channel(k));
        views[k] = views_[k].get();
    }
    pipeline_ = std::make_unique<ReadingPipeline>(services_.timers, views, services_.wallClock);
    auto* pacer = new PaintPacer(services_.timers.createTimer("valueRefresh"), this);
    for (int k = kFirstChannel; k <= kLastChannel; ++k) pacer->pace(window_.channel(k).valueBox);
    bannerTimer_ = &services_.timers.createTimer("时钟11");
    settings_ = std::make_unique<WindowSettings>(window_);
    store_ = std::make_unique<LimitStore>(services_.workDir, *settings_);
    modes_ = std::make_unique<ModeSelector>(*settings_, *store_);
    pipeline_->setMode(currentMode(settings_->radios()));
    pipeline_->setLimit(window_.limitBox()->text().toStdString());
    side_ = std::make_unique<SidePanel>(window_, services_.timers, services_.monotonicMs, serial_, *pipeline_);
    pipeline_->addListener(*side_);

    connectModeControls();
    connectSettings();
    connectChannels();
    connectPort();
    connectBanner();
}

ClockTestApp::~ClockTestApp() = default;

void ClockTestApp::connectModeControls() {
    struct ModeControl {
        QRadioButton* radio;
        QAction* menuItem;
        MeasureMode mode;
    };
    const std::array<ModeControl, 3> controls{{
        {window_.ppmRadio(), window_.menuPpm(), MeasureMode::Ppm},
        {window_.secondsPerDayRadio(), window_.menuSecondsPerDay(), MeasureMode::SecondsPerDay},
        {window_.secondsPerMonthRadio(), window_.menuSecondsPerMonth(), MeasureMode::SecondsPerMonth},
    }};
    for (const ModeControl& c : controls) {
        connect(c.radio, &QRadioButton::clicked, this, [this, mode = c.mode] { selectMode(mode); });
        connect(c.menuItem, &QAction::triggered, this, [this, mode = c.mode] { selectMode(mode); });
        // The radios hold the mode; whatever checks or clears one, the pipeline decodes
        // the next frame in the mode they show.
        connect(c.radio, &QRadioButton::toggled, this,
                [this] { pipeline_->setMode(currentMode(settings_->radios())); });
    }
}

void ClockTestApp::connectSettings() {
    connect(window_.limitBox(), &QLineEdit::textChanged, this,
            [this](const QString& text) { pipeline_->setLimit(text.toStdString()); });
    connect(window_.settingsSaveButton(), &QPushButton::clicked, this, [this] {
        const SaveResult result = store_->saveSettings();
        for (const std::string& notice : saveNotices(result, currentMode(settings_->radios()))) tell(notice);
    });
}

void ClockTestApp::connectChannels() {
    for (int k = kFirstChannel; k <= kLastChannel; ++k) {
        LogBox* box = window_.channel(k).logBox;
        connect(window_.channel(k).clearButton, &QPushButton::clicked, this, [this, box, k] {
            LogExporter::clear(*box);
            pipeline_->clearChannel(k);
        });
        connect(window_.channel(k).saveButton, &QPushButton::clicked, this, [this, box] { exporter_.save(*box); });
        connect(box, &LogBox::messageForUser, this, [this](const QString& message) {
            if (services_.showMessage) services_.showMessage(message);
        });
    }
    const QUrl maker(QStringLiteral("http://") + MainWindow::kMakerAddress);
    const auto openMaker = [this, maker] {
        if (services_.openUrl) services_.openUrl(maker);
    };
    connect(window_.linkButton(), &QPushButton::clicked, this, openMaker);
    connect(window_.contactAction(), &QAction::triggered, this, openMaker);
}

void ClockTestApp::connectPort() {
    connect(&serial_, &SerialLink::bytesReceived, this, [this](const QByteArray& bytes) {
        pipeline_->feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    });
    connect(&serial_, &SerialLink::stateChanged, side_.get(), &SidePanel::refreshStatus);
    // activated fires also when the item already shown is chosen again: that reopens.
    connect(window_.portList(), &QComboBox::activated, this, &ClockTestApp::choosePort);
    refreshPortTips();
}

void ClockTestApp::connectBanner() {
    bannerTimer_->setHandler([this] { window_.banner()->move(banner_.tick(), window_.banner()->y()); });
    bannerTimer_->setPeriod(BannerScroller::kPeriodMs);
}

void ClockTestApp::refreshPortTips() {
    for (int n = kFirstPort; n <= kLastPort; ++n)
        window_.portList()->setItemData(n - kFirstPort, serial_.devicePath(n), Qt::ToolTipRole);
}

void ClockTestApp::tell(const std::string& notice) {
    if (!notice.empty() && services_.showMessage) services_.showMessage(fromUtf8(notice));
}

void ClockTestApp::windowCreated() {
    pipeline_->resetFraming();
    window_.ppmRadio()->setChecked(false);
    serial_.setPortNumber(kStartPort);
    refreshPortTips();
    serial_.open();
    tell(loadNotice(store_->loadLimit(), currentMode(settings_->radios())));
}

void ClockTestApp::selectMode(MeasureMode mode) { tell(loadNotice(modes_->selectMode(mode), mode)); }

void ClockTestApp::choosePort(int index) {
    const int n = index + kFirstPort;
    if (!isPortNumber(n)) return;
    pipeline_->resetFraming();
    serial_.setPortNumber(n);
    refreshPortTips();  // COMn links may have come or gone since
    serial_.open();
}

}  // namespace clocktest
