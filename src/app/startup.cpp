/*
 * Wires the program together: received bytes go from the serial link to the frame assembler, its
 * frames to the decoder, the decoder's readings to the channel panels, and their judged readings
 * to the side panel. Two adapters at the top let the display and settings logic act on the
 * window's widgets through interfaces. The constructor makes the objects and connections;
 * windowCreated then opens the port and loads the limit. A quiet timer follows the assembler's
 * deadline, so every path that resets or feeds the assembler re-arms it afterwards.
 */
#include "app/startup.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <algorithm>

#include "acquisition/serial_link.h"
#include "app/main_window.h"
#include "app/side_panel.h"
#include "display/log_box.h"

namespace clocktest {

namespace {

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// Renders a channel panel's decisions on its column of the window.
class WindowChannelView final : public ChannelView {
public:
    // Holds a reference to the window's controls, which must outlive the view.
    explicit WindowChannelView(ChannelControls& controls) : c_(controls) {}
    void setValueText(const std::string& text) override { c_.valueBox->setText(fromUtf8(text)); }
    void setIndicatorColour(ColourValue colour) override { MainWindow::setBarColour(c_.indicatorBar, colour); }
    void setVerdict(ColourValue barColour, std::string_view label) override {
        MainWindow::setBarColour(c_.verdictBar, barColour);
        c_.verdictLabel->setText(fromUtf8(label));
    }
    void appendLogLine(const std::string& line) override { c_.logBox->appendLine(fromUtf8(line)); }

private:
    ChannelControls& c_;
};

// The settings row as the limit store and the mode selection see it.
class WindowSettings final : public SettingsHost {
public:
    // Keeps a reference to the array of panels, not a copy. setUnitText dereferences all five
    // entries, so they must be filled before it is called.
    WindowSettings(MainWindow& window, std::array<std::unique_ptr<ChannelPanel>, 5>& panels,
                   std::function<void(const QString&)> showMessage)
        : w_(window), panels_(panels), showMessage_(std::move(showMessage)) {}

    RadioStates radios() const override {
        // The order has to match the fields of RadioStates: PPM, S/D, S/M.
        return {w_.ppmRadio()->isChecked(), w_.secondsPerDayRadio()->isChecked(),
                w_.secondsPerMonthRadio()->isChecked()};
    }
    // setChecked does not emit clicked, the signal wireControls listens to, so setting a radio
    // from code does not start another mode selection.
    void setRadioChecked(MeasureMode mode, bool checked) override { radio(mode)->setChecked(checked); }
    void setUnitText(std::string_view unit) override {
        const QString text = fromUtf8(unit);
        for (int k = 1; k <= MainWindow::kChannels; ++k) {
            w_.channel(k).unitLabel->setText(text);
            panels_[static_cast<std::size_t>(k - 1)]->setUnitText(unit);
        }
        w_.limitUnitLabel()->setText(text);
    }
    std::string limitText() const override { return w_.limitBox()->text().toStdString(); }
    void setLimitText(const std::string& text) override { w_.limitBox()->setText(QString::fromStdString(text)); }
    void showMessage(const std::string& text) override {
        if (showMessage_) showMessage_(fromUtf8(text));
    }

private:
    QRadioButton* radio(MeasureMode mode) const {
        switch (mode) {
        case MeasureMode::Ppm: return w_.ppmRadio();
        case MeasureMode::SecondsPerDay: return w_.secondsPerDayRadio();
        case MeasureMode::SecondsPerMonth: return w_.secondsPerMonthRadio();
        }
        // Reached only by a value outside the enumeration.
        return nullptr;
    }

    MainWindow& w_;
    std::array<std::unique_ptr<ChannelPanel>, 5>& panels_;
    std::function<void(const QString&)> showMessage_;
};

// Objects are made in order of need: timers before the panels that use them, panels before the
// settings that reach into them, and the link before the side panel that reports on it.
ClockTestApp::ClockTestApp(MainWindow& window, AppServices services)
    : window_(window),
      services_(std::move(services)),
      exporter_(services_.programDir, services_.chooseSaveFile, services_.showMessage) {
    std::array<Timer*, 5> flash{}, hold{};
    for (int k = 1; k <= 5; ++k)
        flash[k - 1] = &services_.timers.createTimer("时钟" + std::to_string(k));
    // Channel k's hold timer is numbered k + 5, so channel 3 uses 时钟3 for its flash and 时钟8 for
    // its hold.
    for (int k = 1; k <= 5; ++k)
        hold[k - 1] = &services_.timers.createTimer("时钟" + std::to_string(k + 5));
    bannerTimer_ = &services_.timers.createTimer("时钟11");
    quietTimer_ = &services_.timers.createTimer("帧确认");

    // All five panels share these pointers into the decoder, the limit and the clock, and so see
    // the current values, not ones copied at start-up.
    const VerdictInputs inputs{&decoder_.lastValueText(), &limit_, &services_.wallClock};
    for (int k = 1; k <= 5; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        views_[i] = std::make_unique<WindowChannelView>(window_.channel(k));
        panels_[i] = std::make_unique<ChannelPanel>(k, *flash[i], *hold[i], *views_[i], inputs);
    }

    settings_ = std::make_unique<WindowSettings>(window_, panels_, services_.showMessage);
    store_ = std::make_unique<LimitStore>(services_.workDir, *settings_);
    modes_ = std::make_unique<ModeSelector>(*settings_, *store_);
    serial_ = std::make_unique<SerialLink>(services_.workDir, this);
    // The window starts on S/D.
    side_ = std::make_unique<SidePanel>(window_, services_.timers, services_.monotonicMs, *serial_, assembler_, limit_,
                                        currentMode(settings_->radios()).value_or(MeasureMode::SecondsPerDay));
    for (auto& p : panels_) p->setJudgedListener([this](const JudgedReading& j) { side_->addReading(j); });
    // Shows an opened, failed or vanished port at once instead of at the next one-second tick.
    connect(serial_.get(), &SerialLink::stateChanged, side_.get(), &SidePanel::refreshStatus);

    assembler_.setSink([this](const Frame& frame) {
        // Noted before decoding, so a frame still counts as line activity when the decoder drops
        // it because no mode is checked or its channel is out of range.
        side_->noteFrame();
        decoder_.decode(frame);
    });
    decoder_.setModeQuery([this] { return settings_->radios(); });
    // The decoder passes on channels 1 to 5 only, so the panel lookup stays in range.
    decoder_.setReadingConsumer([this](const Reading& r) { panel(r.channel).showReading(r); });
    serial_->setByteSink([this](const QByteArray& bytes) { acceptBytes(bytes); });

    // Only x comes from the scroller; the banner keeps its height on the panel.
    bannerTimer_->setHandler([this] { window_.banner()->move(banner_.tick(), window_.banner()->y()); });
    quietTimer_->setHandler([this] { onLineQuiet(); });

    wireControls();

    // The layout's running timers: channel 1's flash timer and the banner.
    flash[0]->setPeriod(ChannelPanel::kFlashDelayMs);
    bannerTimer_->setPeriod(BannerScroller::kPeriodMs);
}

ClockTestApp::~ClockTestApp() = default;

void ClockTestApp::wireControls() {
    QLineEdit* limitBox = window_.limitBox();
    // textChanged reports later edits only, so the text already in the box is copied first.
    limit_.set(limitBox->text().toStdString());
    connect(limitBox, &QLineEdit::textChanged, this, [this](const QString& t) { limit_.set(t.toStdString()); });

    // clicked rather than toggled: toggled would also fire when code changes a radio, and for the
    // radio being switched off.
    connect(window_.ppmRadio(), &QRadioButton::clicked, this, [this] { selectMode(MeasureMode::Ppm); });
    connect(window_.secondsPerDayRadio(), &QRadioButton::clicked, this,
            [this] { selectMode(MeasureMode::SecondsPerDay); });
    connect(window_.secondsPerMonthRadio(), &QRadioButton::clicked, this,
            [this] { selectMode(MeasureMode::SecondsPerMonth); });
    connect(window_.menuPpm(), &QAction::triggered, this, [this] { selectMode(MeasureMode::Ppm); });
    connect(window_.menuSecondsPerDay(), &QAction::triggered, this,
            [this] { selectMode(MeasureMode::SecondsPerDay); });
    connect(window_.menuSecondsPerMonth(), &QAction::triggered, this,
            [this] { selectMode(MeasureMode::SecondsPerMonth); });
    connect(window_.settingsSaveButton(), &QPushButton::clicked, this, [this] { store_->saveSettings(); });

    for (int k = 1; k <= MainWindow::kChannels; ++k) {
        connect(window_.channel(k).clearButton, &QPushButton::clicked, this, [this, k] { clearLog(k); });
        connect(window_.channel(k).saveButton, &QPushButton::clicked, this, [this, k] { saveLog(k); });
    }
    const QUrl maker(QStringLiteral("http://") + MainWindow::kMakerAddress);
    // The URL is captured by value because these handlers run long after wireControls returns.
    // Without an openUrl service a click does nothing.
    const auto openMaker = [this, maker] {
        if (services_.openUrl) services_.openUrl(maker);
    };
    connect(window_.linkButton(), &QPushButton::clicked, this, openMaker);
    connect(window_.contactAction(), &QAction::triggered, this, openMaker);

    // activated fires also when the item already shown is chosen again: that reopens.
    connect(window_.portList(), &QComboBox::activated, this, &ClockTestApp::choosePort);
    refreshPortTips();
}

void ClockTestApp::refreshPortTips() {
    // List rows count from 0 and ports from 1, so COM3 is row 2.
    for (int n = 1; n <= 6; ++n) window_.portList()->setItemData(n - 1, serial_->devicePath(n), Qt::ToolTipRole);
}

// Brings the line to a known state before any bytes can arrive: the assembler is reset and its
// timer brought into step, then the start port is selected and opened. A port that fails to open
// does not stop the limit from being loaded.
void ClockTestApp::windowCreated() {
    assembler_.reset();
    armQuietTimer();
    window_.ppmRadio()->setChecked(false);
    serial_->setPortNumber(kStartPort);
    refreshPortTips();
    serial_->open();
    store_->loadLimit();
}

void ClockTestApp::selectMode(MeasureMode mode) {
    modes_->selectMode(mode);
    // The mode is read back from the radios, not taken from the argument, so the side panel uses
    // the unit the decoder will use. With no radio checked it keeps the mode it had.
    if (const auto unitMode = currentMode(settings_->radios())) side_->setMode(*unitMode);
}

void ClockTestApp::choosePort(int index) {
    const int n = index + 1;
    // An index of -1, which a combo box uses for no selection, becomes 0 and is refused here.
    if (n < 1 || n > 6) return;
    // A half-received frame from the old port must not be completed by the new one.
    assembler_.reset();
    armQuietTimer();
    serial_->setPortNumber(n);
    refreshPortTips();  // COMn links may have come or gone since
    // The result is not needed: open emits stateChanged on success and failure alike, and the side
    // panel shows the outcome.
    serial_->open();
}

// The log and the channel's statistics are cleared together, so the table covers the same span as
// the log.
void ClockTestApp::clearLog(int k) {
    LogExporter::clear(*window_.channel(k).logBox);
    side_->clearChannel(k);
}

void ClockTestApp::saveLog(int k) { exporter_.save(*window_.channel(k).logBox); }

void ClockTestApp::acceptBytes(const QByteArray& bytes) {
    // The time must come from the same monotonic clock that armQuietTimer and onLineQuiet compare
    // with the deadline.
    assembler_.acceptBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                           static_cast<std::size_t>(bytes.size()), services_.monotonicMs());
    armQuietTimer();
}

// The timer runs while the assembler holds bytes. It is not restarted for every chunk (at
// the line's full rate that is 2 000 restarts a second): when it fires early because
// bytes came since, it is set again for what is left.
void ClockTestApp::armQuietTimer() {
    const auto deadline = assembler_.deadlineMs();
    if (!deadline) {
        // A period of 0 means stopped, here and in the test below.
        if (quietTimer_->period() != 0) quietTimer_->setPeriod(0);
        return;
    }
    if (quietTimer_->period() == 0)
        quietTimer_->setPeriod(static_cast<int>(std::max<std::int64_t>(1, *deadline - services_.monotonicMs())));
}

// With the timer set at 1000 for 30 ms, and bytes at 1020 moving the deadline to 1050, it fires at
// 1030, finds the deadline still ahead and is set again for 20 ms.
void ClockTestApp::onLineQuiet() {
    // Bytes may wait in the port while the timer fires (the program was busy): they are
    // taken first, so that a late read never passes for a quiet line.
    serial_->readPending();
    // The clock is read after the pending bytes are taken, so their arrival is weighed against a
    // time no earlier than their own.
    assembler_.poll(services_.monotonicMs());
    const auto deadline = assembler_.deadlineMs();
    // Set unconditionally, unlike in armQuietTimer, which leaves a running timer alone: the old
    // period is spent and must be replaced or stopped. The minimum of 1 keeps a deadline already
    // reached from turning into 0, which would stop the timer while bytes are still held.
    quietTimer_->setPeriod(
        deadline ? static_cast<int>(std::max<std::int64_t>(1, *deadline - services_.monotonicMs())) : 0);
}

}  // namespace clocktest
