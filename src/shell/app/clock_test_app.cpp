// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/app/clock_test_app.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/acquisition/port_binding.h"
#include "core/files/file_write.h"
#include "core/acquisition/port_names.h"
#include "core/judging/verdict.h"
#include "core/text/number_text.h"
#include "core/time/wall_clock.h"
#include "core/display/colours.h"
#include "core/record/past_checks.h"
#include "core/record/record_export.h"
#include "core/report/shift_report.h"
#include "shell/app/display_setup.h"
#include "shell/app/main_window.h"
#include "shell/app/reference_dialog.h"
#include "shell/app/serial_fields.h"
#include "shell/app/side_panel.h"
#include "shell/display/file_names.h"
#include "shell/display/log_box.h"
#include "shell/display/look.h"
#include "shell/display/paint_pacer.h"
#include "shell/report/gauge_pdf.h"
#include "shell/report/report_pdf.h"

namespace clocktest {

// Renders a channel panel's decisions on its column of the window.
class WindowChannelView final : public ChannelView {
public:
    explicit WindowChannelView(ChannelControls& controls) : c_(controls) {}
    void setValueText(const std::string& text) override {
        // A screen shows a value box once a refresh while a channel's frames come 384
        // times a second: the box takes the newest text just before it is painted
        // (showValue). Setting each frame's text laid it out each time, a twentieth of the
        // program's CPU at the line's rate, for values no one could see.
        pending_ = text;
        if (!due_ && pending_ != shown_) {
            due_ = true;
            c_.valueBox->update();  // a paint is what shows it
        }
    }
    void showValue() {
        if (!due_) return;
        due_ = false;
        // A steady clock gives the same text frame after frame; setting it again would
        // drop a selection the user is copying from.
        if (pending_ == shown_) return;
        shown_ = pending_;
        c_.valueBox->setText(fromUtf8(shown_));
    }
    // Every reading sets the indicator and the verdict again, mostly to what they show
    // already; asking the bars' palettes 3 840 times a second to find that out cost more
    // than the reading's own decoding. Only this view colours these bars.
    void setIndicatorColour(ColourValue colour) override {
        if (indicator_ == colour) return;
        indicator_ = colour;
        setBarColour(c_.indicatorBar, colour);
    }
    void setVerdict(ColourValue barColour, std::string_view label) override {
        if (verdictBar_ == barColour && verdictLabel_ == label) return;
        verdictBar_ = barColour;
        verdictLabel_ = label;
        setBarColour(c_.verdictBar, barColour);
        c_.verdictLabel->setText(fromUtf8(label));
    }
    void appendLogLine(const std::string& line) override { c_.logBox->appendUtf8(line); }

private:
    ChannelControls& c_;
    std::string pending_;  // the newest value
    std::string shown_;    // the value in the box
    bool due_ = false;     // the box is to take pending_ at the next paint
    std::optional<ColourValue> indicator_;  // what the bars show, once set
    std::optional<ColourValue> verdictBar_;
    std::string verdictLabel_;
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
    void setLimitText(const std::string& text) override {
        w_.limitBox()->setText(QString::fromStdString(text));
        markLimitUnsaved(false);  // only a load sets the box: it now shows what is stored
    }

    // After a failed save the typed limit stays in the box, so the operator can retry, and
    // readings go on being judged against it; the box turns red and its tool tip says the
    // limit is not saved, until a save succeeds or a mode's limit is loaded.
    void markLimitUnsaved(bool unsaved) {
        QLineEdit* box = w_.limitBox();
        QPalette palette = box->palette();
        palette.setColor(QPalette::Text,
                         unsaved ? QColor(Qt::red) : QApplication::palette(box).color(QPalette::Text));
        box->setPalette(palette);
        box->setToolTip(unsaved ? QCoreApplication::translate("clocktest::WindowSettings",
                                                              "上下限没有保存：下次启动仍用原来保存的值。\n"
                                                              "框中的值仍用于判定，可再按“保存”重试。")
                                : QString());
    }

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

namespace {

PerChannel<std::unique_ptr<WindowChannelView>> makeViews(MainWindow& window) {
    PerChannel<std::unique_ptr<WindowChannelView>> views;
    for (int k = kFirstChannel; k <= kLastChannel; ++k) views[k] = std::make_unique<WindowChannelView>(window.channel(k));
    return views;
}

PerChannel<ChannelView*> viewPointers(const PerChannel<std::unique_ptr<WindowChannelView>>& views) {
    PerChannel<ChannelView*> pointers;
    for (int k = kFirstChannel; k <= kLastChannel; ++k) pointers[k] = views[k].get();
    return pointers;
}

}  // namespace

ClockTestApp::ClockTestApp(MainWindow& window, AppServices services)
    : window_(window),
      services_(std::move(services)),
      views_(makeViews(window_)),
      chain_(services_.timers, services_.wallClock, services_.monotonicMs, services_.workDir, viewPointers(views_)),
      pipeline_(&chain_.pipeline()),
      serial_(chain_.serial()),
      exporter_(services_.programDir, services_.workDir, services_.chooseSaveFile, services_.showMessage),
      supervisor_(&chain_.supervisor()) {
    // The window paints at most once per screen refresh, and the record's open batch is
    // committed before anything paints: a reading reaches the screen only through a
    // paint, so none is shown that a kill could take from the record. Every paint of every
    // widget passes the application's filters first.
    pacer_ = std::make_unique<PaintPacer>(window_, services_.timers.createTimer("windowRefresh"),
                                          services_.monotonicMs, [this](bool windowPass) {
        // A busy line is read in batches; what came since the last read goes into the
        // window's next pass, so a value waits for the screen's refresh and nothing else.
        if (windowPass) serial_.readPending();
        chain_.commitRecord();
        if (windowPass) showValues();
    });
    QCoreApplication::instance()->installEventFilter(pacer_.get());
    settings_ = std::make_unique<WindowSettings>(window_);
    store_ = std::make_unique<LimitStore>(services_.workDir, *settings_);
    modes_ = std::make_unique<ModeSelector>(*settings_, *store_);
    pipeline_->setMode(currentMode(settings_->radios()));
    pipeline_->setLimit(window_.limitBox()->text().toStdString());
    devices_ = std::make_unique<DeviceWatch>(services_.timers, services_.listDevices);
    side_ = std::make_unique<SidePanel>(window_, services_.timers, services_.monotonicMs, serial_, *pipeline_,
                                        *supervisor_, *devices_);
    chain_.addListener(*side_);  // after the supervisor and the record: see AcquisitionChain
    pipeline_->setBenchVerifier(&verifier_);
    side_->setBenchVerifier(&verifier_, [this] { return services_.wallClock.now().utcMs; });

    connectModeControls();
    connectSettings();
    PerChannel<LogBox*> boxes{};
    for (int k = kFirstChannel; k <= kLastChannel; ++k) boxes[k] = window_.channel(k).logBox;
    notes_ = std::make_unique<NotesKeeper>(services_.timers, boxes, services_.workDir, this);
    window_.setCloseGuard([this] { return mayClose(); });
    connectChannels();
    connectPort();
    connectBanner();
    connectRecord();
    connectUnits();
    connectLanguage();
}

void ClockTestApp::showValues() {
    for (int k = kFirstChannel; k <= kLastChannel; ++k) views_[k]->showValue();
}

ClockTestApp::~ClockTestApp() {
    // The port closes as the members go; nothing it says may reach the supervisor then.
    disconnect(&serial_, nullptr, this, nullptr);
    window_.setCloseGuard({});
}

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
            [this](const QString& text) {
                pipeline_->setLimit(text.toStdString());
                // "1e30" is judged as 1: say so while it is typed, not in a box that takes the focus.
                side_->refreshStatus();
            });
    connect(window_.settingsSaveButton(), &QPushButton::clicked, this, [this] {
        const SaveResult result = store_->saveSettings();
        const std::vector<std::string> notices = saveNotices(result, currentMode(settings_->radios()));
        settings_->markLimitUnsaved(!notices.empty());
        for (const std::string& notice : notices) tell(notice);
    });
}

void ClockTestApp::connectChannels() {
    for (int k = kFirstChannel; k <= kLastChannel; ++k) {
        LogBox* box = window_.channel(k).logBox;
        connect(window_.channel(k).clearButton, &QPushButton::clicked, this, [this, box, k] {
            LogExporter::clear(*box);
            pipeline_->clearChannel(k);
        });
        connect(window_.channel(k).saveButton, &QPushButton::clicked, this, [this, k, box] {
            if (exporter_.save(k, *box)) notes_->saved(k);
        });
        connect(box, &LogBox::clearUndone, this, [this, k](bool undone) { pipeline_->undoClear(k, undone); });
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
    connect(&serial_, &SerialLink::stateChanged, side_.get(), &SidePanel::refreshStatus);
    supervisor_->setOnChange([this] { side_->refreshStatus(); });
    devices_->setOnChange([this] {
        side_->showDevices();
        supervisor_->devicesChanged();
        side_->refreshStatus();
    });
    connect(side_->bindButton(), &QPushButton::clicked, this, &ClockTestApp::bindSelectedDevice);
    // activated fires also when the item already shown is chosen again: that reopens.
    connect(window_.portList(), &QComboBox::activated, this, &ClockTestApp::choosePort);
    refreshPortTips();
}

void ClockTestApp::connectBanner() {
    bannerTimer_ = TimerHandle(services_.timers.createTimer("时钟11"), [this] {
        window_.banner()->move(qRound(banner_.tick() * window_.layoutScale()), window_.banner()->y());
    });
    bannerTimer_.setPeriod(BannerScroller::kPeriodMs);
}

void ClockTestApp::connectRecord() {
    side_->setRecordStatus([this] { return recordStatusLine(); });
    side_->setCentralStatus([this] { return centralStatusLine(); });
    side_->setLimitStatus([this] { return limitTextNote(window_.limitBox()->text().toStdString()); });
    connect(side_->exportButton(), &QPushButton::clicked, this, &ClockTestApp::exportSession);
}

bool ClockTestApp::openRecord() {
    if (!services_.keepRecord || chain_.hasRecord()) return false;
    const Recovery recovery = chain_.openRecord(AcquisitionChain::RecordWriting::OwnThread);
    for (int k = kFirstChannel; k <= kLastChannel; ++k) {
        const std::string& lines = recovery.logs[static_cast<std::size_t>(k - kFirstChannel)];
        if (!lines.empty()) window_.channel(k).logBox->setText(fromUtf8(lines));
    }
    restoredReadings_ = recovery.restoredReadings;
    // The units on the bench are still there: their readings go on carrying their serials.
    restoredSerials_.clear();
    for (int k = kFirstChannel; k <= kLastChannel; ++k) {
        const std::string& serial = recovery.serials[static_cast<std::size_t>(k - kFirstChannel)];
        if (serial.empty()) continue;
        side_->serialFields().restore(k, serial);
        restoredSerials_.push_back(k);
    }
    return true;
}

std::string ClockTestApp::centralStatusLine() const {
    if (const CentralForwarder* forwarder = chain_.forwarder()) return centralStatusText(forwarder->status());
    if (chain_.forwardingConfigured()) return tr("中央数据库：本机记录没有打开，读数不转发").toStdString();
    return centralStatusText({});
}

std::string ClockTestApp::recordStatusLine() const {
    if (!chain_.hasRecord()) return (services_.keepRecord ? tr("记录：尚未打开") : tr("记录：已关闭")).toStdString();
    std::string line = recordStatusText(chain_.recordState().status);
    if (restoredReadings_ > 0)
        line += tr(" · 启动时从记录恢复了 %1 个读数（上次未正常退出）").arg(restoredReadings_).toStdString();
    if (!restoredSerials_.empty()) {
        QStringList channels;
        for (const int k : restoredSerials_) channels << QString::number(k);
        line += tr(" · 通道 %1 的序列号已从记录恢复").arg(channels.join(QStringLiteral("、"))).toStdString();
    }
    if (const auto& stall = pipeline_->lastStall()) {
        const LocalTime t = stall->resumedAt.local();
        line += tr(" · %1:%2:%3 程序停顿了 %4 秒，其间积压的 %5 个读数时间为读取时刻，已在记录中标为积压")
                    .arg(t.hour, 2, 10, QLatin1Char('0'))
                    .arg(t.minute, 2, 10, QLatin1Char('0'))
                    .arg(t.second, 2, 10, QLatin1Char('0'))
                    .arg(QString::number(static_cast<double>(stall->durationMs) / 1000.0, 'f', 1))
                    .arg(stall->readings)
                    .toStdString();
    }
    return line;
}

void ClockTestApp::shutDown() {
    chain_.endRecord();
}

QString ClockTestApp::chooseSessionFile(const QString& nothingToTell, const QString& nameOfSession,
                                       const std::function<QString(const QString&)>& choose) {
    const RecordWriter::State record = chain_.recordState();
    if (!chain_.hasRecord() || !record.session) {
        tell(nothingToTell.toStdString() + recordStatusText(record.status));
        return {};
    }
    const QString suggested = displayPath(services_.workDir / filePath(nameOfSession.arg(*record.session)));
    return choose ? choose(suggested) : QString();
}

ExportSelection ClockTestApp::currentSession() const {
    ExportSelection selection;
    selection.kind = ExportSelection::Kind::Session;
    selection.session = chain_.recordState().session.value_or(0);
    return selection;
}

void ClockTestApp::exportSession() {
    if (exporting_) return;  // one export at a time; the first one's message follows
    const QString chosen = chooseSessionFile(tr("没有可导出的记录："), tr("记录-第%1次.csv"), services_.chooseExportFile);
    if (chosen.isEmpty()) return;

    // A long session takes a while to write; the window goes on measuring meanwhile. The
    // export reads through its own connection, so it sees every committed reading.
    const ExportSelection selection = currentSession();
    chain_.commitRecord();  // what the window shows goes into the file
    const std::filesystem::path database = chain_.recordFile();
    const std::string output = filePath(chosen).native();
    auto result = std::make_shared<ExportResult>();
    exporting_ = true;
    jobs_.run([database, selection, output, result] {
        *result = exportCsv(database, selection, output);
    }, [this, result, chosen] {
        exporting_ = false;
        const QString where = QDir::toNativeSeparators(chosen);
        if (result->ok)
            tell(tr("已导出 %1 个读数到“%2”。").arg(result->readings).arg(where).toStdString());
        else
            tell(tr("记录没有导出到“%1”：%2").arg(where, QString::fromStdString(result->error)).toStdString());
    });
}

void ClockTestApp::connectUnits() {
    SerialFields& fields = side_->serialFields();
    fields.setOnChange([this](int k, const std::string& serial) {
        pipeline_->setUnitSerial(k, serial);
        side_->unitChanged(k);
    });
    connect(fields.patternButton(), &QPushButton::clicked, this, &ClockTestApp::editSerialPattern);
    connect(side_->reportButton(), &QPushButton::clicked, this, &ClockTestApp::exportReport);
    connect(side_->studyButton(), &QPushButton::clicked, this, &ClockTestApp::makeStudy);
    connect(side_->referencesButton(), &QPushButton::clicked, this, &ClockTestApp::editReferences);
    const ConfigFile config = ConfigFile::load(services_.configFile);
    const auto text = config.get("units", "pattern");
    if (!config.error().empty()) {
        startNotice_ = tr("设置文件“%1”读不出来（%2），序列号按默认格式（1 到 64 个可打印字符）检查。")
                           .arg(displayPath(services_.configFile), fromUtf8(config.error()))
                           .toStdString();
    } else if (text) {
        std::string why;
        if (const auto pattern = SerialPattern::make(*text, &why)) fields.setPattern(*pattern);
        else
            startNotice_ = tr("设置文件中的序列号格式不能用：%1。序列号按默认格式（1 到 64 个可打印字符）检查。")
                               .arg(fromUtf8(why))
                               .toStdString();
    }
}

void ClockTestApp::editSerialPattern() {
    SerialFields& fields = side_->serialFields();
    if (!services_.editSerialPattern) return;
    const auto answer = services_.editSerialPattern(fromUtf8(fields.pattern().text()));
    if (!answer) return;
    std::string why;
    const auto pattern = SerialPattern::make(answer->toStdString(), &why);
    if (!pattern) {
        tell(tr("序列号格式没有改：%1。仍按原来的格式（%2）检查。")
                 .arg(fromUtf8(why), fromUtf8(fields.pattern().describe()))
                 .toStdString());
        return;
    }
    fields.setPattern(*pattern);
    // Read again before writing, so settings another part of the program keeps survive.
    ConfigFile config = ConfigFile::load(services_.configFile);
    if (config.error().empty()) {
        config.set("units", "pattern", pattern->text());
        if (config.save(services_.configFile, &why)) return;
    } else {
        why = config.error();
    }
    tell(tr("新的序列号格式本次运行已生效，但没有保存到“%1”（%2）；下次启动仍用原来的格式。")
             .arg(displayPath(services_.configFile), fromUtf8(why))
             .toStdString());
}

void ClockTestApp::connectLanguage() {
    window_.languageAction(currentLanguage())->setChecked(true);
    for (const Language language : {Language::Chinese, Language::English})
        connect(window_.languageAction(language), &QAction::triggered, this,
                [this, language] { chooseLanguage(language); });
}

// The window's texts are set as it is built, so another language shows from the next start.
void ClockTestApp::chooseLanguage(Language language) {
    const QString name = window_.languageAction(language)->text();
    // Read again before writing, so settings another part of the program keeps survive.
    ConfigFile config = ConfigFile::load(services_.configFile);
    std::string why = config.error();
    if (why.empty()) {
        config.set("window", "language", languageName(language));
        if (config.save(services_.configFile, &why)) {
            tell((language == currentLanguage() ? tr("下次启动仍用%1界面。") : tr("界面语言已设为%1，下次启动时生效。"))
                     .arg(name)
                     .toStdString());
            return;
        }
    }
    window_.languageAction(currentLanguage())->setChecked(true);
    tell(tr("界面语言没有保存到“%1”（%2），下次启动仍用原来的语言。")
             .arg(displayPath(services_.configFile), fromUtf8(why))
             .toStdString());
}

void ClockTestApp::exportReport() {
    if (reporting_) return;  // one report at a time; the first one's message follows
    const QString chosen =
        chooseSessionFile(tr("没有可做报告的记录："), tr("班次报告-第%1次.pdf"), services_.chooseReportFile);
    if (chosen.isEmpty()) return;

    // Reading a long shift and drawing its charts takes a while: off the window's thread,
    // through the report's own connection, which sees every committed reading.
    const ExportSelection selection = currentSession();
    chain_.commitRecord();  // what the window shows goes into the file
    const std::filesystem::path database = chain_.recordFile();
    const std::string output = filePath(chosen).native();
    const bool csv = chosen.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    struct Outcome {
        bool ok = false;
        std::string error;
        std::uint64_t readings = 0, units = 0, rows = 0;
        int pages = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    reporting_ = true;
    jobs_.run([database, selection, output, csv, outcome] {
        const ShiftReport report = buildShiftReport(database, selection);
        if (!report.ok) {
            outcome->error = report.error;
            return;
        }
        outcome->readings = report.readings;
        std::set<std::string> serials;  // a unit under two limits is still one unit
        for (const ReportGroup& g : report.groups) {
            outcome->rows += g.units.size();
            for (const UnitResult& u : g.units) serials.insert(u.serial);
        }
        outcome->units = serials.size();
        if (csv) {
            outcome->ok = writeFileAtomically(output, unitsCsv(report), &outcome->error);
            return;
        }
        const ReportPdfResult pdf = writeReportPdf(report, output);
        outcome->ok = pdf.ok;
        outcome->error = pdf.error;
        outcome->pages = pdf.pages;
    }, [this, outcome, chosen, csv] {
        reporting_ = false;
        const QString where = QDir::toNativeSeparators(chosen);
        if (!outcome->ok)
            tell(tr("报告没有写到“%1”：%2").arg(where, QString::fromStdString(outcome->error)).toStdString());
        else if (csv)
            tell(tr("已把 %1 件的结果写到“%2”（每件在每个档位、上下限下各一行，共 %3 行）。")
                     .arg(outcome->units)
                     .arg(where)
                     .arg(outcome->rows)
                     .toStdString());
        else
            tell(tr("已把 %1 个读数、%2 件的班次报告（%3 页）写到“%4”。")
                     .arg(outcome->readings)
                     .arg(outcome->units)
                     .arg(outcome->pages)
                     .arg(where)
                     .toStdString());
    });
}

void ClockTestApp::makeStudy() {
    if (studying_) return;  // one study at a time; the first one's message follows
    const RecordWriter::State record = chain_.recordState();
    if (!chain_.hasRecord() || !record.session) {
        tell(tr("没有可分析的记录：").toStdString() + recordStatusText(record.status));
        return;
    }
    if (!services_.askStudy) return;
    StudyDefaults defaults;
    for (const ReferenceClock& r : verifier_.registry().references) defaults.references.push_back(r.serial);
    const double limit = static_cast<double>(textToFloat(window_.limitBox()->text().toStdString()));
    if (std::isfinite(limit) && limit > 0.0) defaults.tolerance = 2.0 * limit;
    defaults.nowUtcMs = services_.wallClock.now().utcMs;
    defaults.rangeFromUtcMs = defaults.nowUtcMs - 3600000;
    defaults.pdfFile = displayPath(services_.workDir / filePath(tr("分析-第%1次.pdf").arg(*record.session)));
    defaults.csvFile = displayPath(services_.workDir / filePath(tr("分析-第%1次.csv").arg(*record.session)));
    const std::optional<StudyRequest> asked = services_.askStudy(defaults);
    if (!asked) return;
    const StudyRequest request = *asked;
    if (const QString problem = studyRequestProblem(request); !problem.isEmpty()) {
        tell(tr("没有做分析：%1").arg(problem).toStdString());
        return;
    }
    ExportSelection selection = currentSession();
    if (!request.thisSession) {
        selection.kind = ExportSelection::Kind::TimeRange;
        selection.fromUtcMs = request.fromUtcMs;
        selection.toUtcMs = request.toUtcMs;
    }
    if (request.kind == StudyRequest::Kind::Type1) selection.channel = request.channel;

    // A long range takes a while to read and draw: off the window's thread, through the
    // study's own connection, with the same code clocktest-export --study runs.
    chain_.commitRecord();  // what the window shows goes into the study
    const std::filesystem::path database = chain_.recordFile();
    struct Outcome {
        std::optional<Type1Report> type1;
        std::optional<GrrReport> grr;
        std::string error;    // the record could not be read or a file not written
        bool written = false;
    };
    auto outcome = std::make_shared<Outcome>();
    studying_ = true;
    jobs_.run([database, selection, request, registry = verifier_.registry(), outcome] {
        std::string bytes;
        if (request.kind == StudyRequest::Kind::Type1) {
            outcome->type1 = buildType1Report(database, selection, request.serial, registry, request.tolerance);
            if (!outcome->type1->ok) {
                outcome->error = outcome->type1->error;
                return;
            }
            bytes = type1Csv(*outcome->type1);
        } else {
            outcome->grr = buildGrrReport(database, selection, {}, registry, request.tolerance);
            if (!outcome->grr->ok) {
                outcome->error = outcome->grr->error;
                return;
            }
            if (!outcome->grr->study.computed) return;  // nothing to write: the dialog says what is missing
            bytes = grrCsv(*outcome->grr);
        }
        if (!request.csvFile.isEmpty() && !writeFileAtomically(filePath(request.csvFile).native(), bytes, &outcome->error))
            return;
        if (!request.pdfFile.isEmpty()) {
            const std::string pdfFile = filePath(request.pdfFile).native();
            const ReportPdfResult pdf = outcome->type1 ? writeType1Pdf(*outcome->type1, pdfFile)
                                                       : writeGrrPdf(*outcome->grr, pdfFile);
            if (!pdf.ok) {
                outcome->error = pdf.error;
                return;
            }
        }
        outcome->written = true;
    }, [this, outcome, request] {
        studying_ = false;
        const bool read = outcome->type1 ? outcome->type1->ok : outcome->grr && outcome->grr->ok;
        if (!read) {
            tell(tr("没有做分析：记录读不出来（%1）").arg(QString::fromStdString(outcome->error)).toStdString());
            return;
        }
        QString text = outcome->type1 ? StudyDialog::type1Summary(*outcome->type1)
                                      : StudyDialog::grrSummary(*outcome->grr);
        if (outcome->written) {
            QStringList files;
            for (const QString& f : {request.pdfFile, request.csvFile})
                if (!f.isEmpty()) files << QStringLiteral("“%1”").arg(QDir::toNativeSeparators(f));
            text += QStringLiteral("\n") + tr("已保存到 %1。").arg(files.join(tr("和")));
        } else if (!outcome->error.empty()) {
            text += QStringLiteral("\n") + tr("文件没有保存：%1").arg(QString::fromStdString(outcome->error));
        }
        tell(text.toStdString());
    });
}

void ClockTestApp::refreshPortTips() {
    for (int n = kFirstPort; n <= kLastPort; ++n)
        window_.portList()->setItemData(n - kFirstPort, serial_.devicePath(n), Qt::ToolTipRole);
}

void ClockTestApp::loadReferences() {
    const std::filesystem::path file = services_.workDir / kReferenceFileName;
    ReferenceLoad load = loadReferenceRegistry(file);
    if (!load.error.empty()) {
        tell(tr("参考钟文件“%1”读不出来，本次不做通道校验：%2")
                 .arg(displayPath(file), QString::fromStdString(load.error))
                 .toStdString());
        return;
    }
    if (!load.registry.problems.empty()) {
        QString lines;
        for (const std::string& p : load.registry.problems) lines += QStringLiteral("\n") + QString::fromStdString(p);
        tell(tr("参考钟文件“%1”中有 %2 处无法使用，已略过：%3")
                 .arg(displayPath(file))
                 .arg(load.registry.problems.size())
                 .arg(lines)
                 .toStdString());
    }
    verifier_.setRegistry(std::move(load.registry));
    side_->refreshStatus();
}

void ClockTestApp::editReferences() {
    if (referenceDialog_ && referenceDialog_->isVisible()) {
        referenceDialog_->raise();
        referenceDialog_->activateWindow();
        return;
    }
    if (readingReferences_) return;  // the dialog opens once the file is read
    // Read from the disk, not the registry in use: a hand edit since the start is shown,
    // and what is shown is what a save compares the disk against.
    const std::filesystem::path file = services_.workDir / kReferenceFileName;
    auto load = std::make_shared<ReferenceLoad>();
    readingReferences_ = true;
    jobs_.run([file, load] { *load = loadReferenceRegistry(file); }, [this, file, load] {
        readingReferences_ = false;
        if (!load->error.empty()) {
            tell(tr("参考钟文件“%1”读不出来，不能在这里编辑：%2")
                     .arg(displayPath(file), QString::fromStdString(load->error))
                     .toStdString());
            return;
        }
        auto* dialog = new ReferenceDialog(load->registry, displayPath(file), referenceCommentLines(load->bytes),
                                           load->registry.problems.size(), &window_);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto opened = std::make_shared<ReferenceBaseline>(ReferenceBaseline{load->found, load->bytes});
        dialog->setOnSave([this, opened](const ReferenceRegistry& registry) { saveReferences(registry, opened); });
        referenceDialog_ = dialog;
        // Window-modal without a nested loop: readings go on being judged while it is open.
        dialog->open();
    });
}

void ClockTestApp::saveReferences(const ReferenceRegistry& registry, std::shared_ptr<ReferenceBaseline> opened) {
    const std::filesystem::path file = services_.workDir / kReferenceFileName;
    struct Outcome {
        enum class Result { Saved, Changed, Failed } result = Result::Failed;
        QString why;           // Failed: in Chinese
        ReferenceBaseline now;  // Changed: what the disk holds now
    };
    auto outcome = std::make_shared<Outcome>();
    jobs_.run([file, registry, base = *opened, outcome] {
        ReferenceLoad now = loadReferenceRegistry(file);
        if (!now.error.empty()) {
            outcome->why = QString::fromStdString(now.error);
            return;
        }
        if (now.found != base.found || now.bytes != base.bytes) {
            outcome->result = Outcome::Result::Changed;
            outcome->now = {now.found, std::move(now.bytes)};
            return;
        }
        if (const int error = saveReferenceRegistry(file, registry)) {
            outcome->why = QString::fromStdString(writeErrorText(error));
            return;
        }
        outcome->result = Outcome::Result::Saved;
    }, [this, file, registry, opened, outcome, dialog = referenceDialog_] {
        const QString where = displayPath(file);
        QString told;
        switch (outcome->result) {
        case Outcome::Result::Saved: {
            const bool wasInUse = verifier_.inUse();
            verifier_.setRegistry(registry);
            side_->refreshStatus();
            // The record may hold checks of these references from an earlier run.
            if (!wasInUse && verifier_.inUse()) takeUpPastChecks();
            if (dialog) dialog->saveDone(true, {});
            tell(tr("已保存参考钟文件“%1”（%2 个参考钟），现在起按它校验。").arg(where).arg(registry.references.size()).toStdString());
            return;
        }
        case Outcome::Result::Changed:
            // Asked again, the user has seen this: the next 保存 overwrites what is there now.
            *opened = std::move(outcome->now);
            told = tr("没有保存：参考钟文件“%1”在打开这个对话框之后被改过（可能有人直接编辑了它）。"
                      "再按“保存”会用表中的内容覆盖它；要先看改过的内容，请按“取消”后重新打开。")
                       .arg(where);
            break;
        case Outcome::Result::Failed:
            told = tr("参考钟文件“%1”没有保存：%2。原来的文件没有改动，仍按它校验；表中的修改还在，可以再试。")
                       .arg(where, outcome->why);
            break;
        }
        if (dialog) dialog->saveDone(false, told);
        tell(told.toStdString());
    });
}

void ClockTestApp::takeUpPastChecks() {
    if (!verifier_.inUse()) {
        pastChecksIn_ = true;
        return;
    }
    // A record of years holds millions of readings; the checks' index makes this quick,
    // but a slow disk must not hold the window. The worker has its own connection and a
    // copy of the registry; a check made meanwhile is kept over an older one it brings.
    const std::filesystem::path database = chain_.recordFile();
    auto past = std::make_shared<PastChecks>();
    jobs_.run([database, registry = verifier_.registry(), past] { *past = readPastChecks(database, registry); },
              [this, past] {
        pastChecksIn_ = true;
        if (!past->ok) {
            tell(tr("没能从记录中读出各通道上次的校验（%1），各通道在重新校验之前显示为过期。")
                     .arg(QString::fromStdString(past->error))
                     .toStdString());
            return;
        }
        restorePastChecks(verifier_, *past);
        side_->refreshStatus();
    });
}

void ClockTestApp::tell(const std::string& notice) {
    if (!notice.empty() && services_.showMessage) services_.showMessage(fromUtf8(notice));
}

void ClockTestApp::windowCreated() {
    window_.ppmRadio()->setChecked(false);
    serial_.setPortNumber(kStartPort);
    refreshPortTips();
    // Before the port opens, so what the boxes showed comes before any new reading.
    if (openRecord())
        chain_.startForwarding(services_.centralSettings ? services_.centralSettings() : std::nullopt);
    loadReferences();
    takeUpPastChecks();
    offerNotesBack();
    chain_.openChosenPort();  // with fresh framing
    side_->refreshStatus();
    tell(loadNotice(store_->loadLimit(), currentMode(settings_->radios())));
    tell(std::exchange(startNotice_, {}));
}

void ClockTestApp::offerNotesBack() {
    const std::optional<NotesKeeper::Texts> texts = notes_->load();
    if (!texts || !services_.askRestoreNotes) return;
    std::vector<int> channels;
    for (int k = kFirstChannel; k <= kLastChannel; ++k)
        if ((*texts)[static_cast<std::size_t>(k - kFirstChannel)]) channels.push_back(k);
    // The record's lines are already in the boxes; the notes' text holds them too, up to
    // the notes' last autosave, with the operator's typing among them.
    if (services_.askRestoreNotes(channels)) notes_->restore(*texts);
    else notes_->discard();
}

void ClockTestApp::endBySignal() {
    endingBySignal_ = true;
    window_.close();
}

bool ClockTestApp::mayClose() {
    const std::vector<int> unsaved = notes_->unsavedChannels();
    if (endingBySignal_ || (!unsaved.empty() && !services_.askUnsavedNotes)) {
        // Kept for the next start to offer back.
        if (!unsaved.empty()) notes_->writeNow();
        return true;
    }
    if (unsaved.empty()) {
        notes_->discard();
        return true;
    }
    switch (services_.askUnsavedNotes(unsaved)) {
    case NotesAnswer::Cancel: return false;
    case NotesAnswer::DontSave: notes_->discard(); return true;
    case NotesAnswer::Save:
        for (const int k : unsaved) {
            // Each box through its own save dialog; one cancelled or failed keeps the window.
            if (!exporter_.save(k, *window_.channel(k).logBox)) return false;
            notes_->saved(k);
        }
        notes_->discard();
        return true;
    }
    return false;
}

void ClockTestApp::selectMode(MeasureMode mode) { tell(loadNotice(modes_->selectMode(mode), mode)); }

void ClockTestApp::choosePort(int index) {
    const int n = index + kFirstPort;
    if (!isPortNumber(n)) return;
    serial_.setPortNumber(n);
    refreshPortTips();  // COMn links may have come or gone since
    chain_.openChosenPort();
    side_->refreshStatus();
}

void ClockTestApp::bindSelectedDevice() {
    const SerialDevice* device = side_->selectedDevice();
    if (!device) return;
    const int n = serial_.portNumber();
    const BindResult result = bindPort(services_.workDir, n, device->stableName());
    if (!result.ok) {
        tell(result.message);
        return;
    }
    refreshPortTips();
    chain_.openChosenPort();
    side_->refreshStatus();
}

}  // namespace clocktest
