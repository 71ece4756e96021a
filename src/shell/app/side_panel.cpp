// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/app/side_panel.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

#include "core/acquisition/device_watch.h"
#include "core/acquisition/link_status.h"
#include "core/acquisition/port_names.h"
#include "core/acquisition/port_supervisor.h"
#include "core/time/timer.h"
#include "shell/acquisition/serial_link.h"
#include "shell/app/main_window.h"
#include "shell/app/serial_fields.h"
#include "shell/display/look.h"
#include "shell/display/trend_plot.h"

namespace clocktest {

namespace {


// A section title in white on the teal panel.
void caption(QWidget* panel, const char* name, const QString& text, int top) {
    auto* l = new QLabel(text, panel);
    l->setObjectName(QString::fromUtf8(name));
    l->setGeometry(12, top, 720, 22);
    l->setFont(songFont(14, true));
    QPalette white = l->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(white);
}

}  // namespace

SidePanel::SidePanel(MainWindow& window, TimerFactory& timers, std::function<std::int64_t()> clockMs,
                     const SerialLink& serial, const ReadingPipeline& pipeline, const PortSupervisor& supervisor,
                     const DeviceWatch& devices)
    : clockMs_(std::move(clockMs)),
      serial_(serial),
      pipeline_(pipeline),
      supervisor_(supervisor),
      devices_(devices),
      // Before the first mode is chosen the window shows seconds per day.
      mode_(pipeline.mode().value_or(MeasureMode::SecondsPerDay)),
      refreshTimer_(timers.createTimer("趋势刷新"), [this] { refreshTick(); }),
      statusTimer_(timers.createTimer("链路状态刷新"), [this] { refreshStatus(); }) {
    // Everything sits below the banner, which scrolls across the top of the panel.
    QGroupBox* panel = window.rightPanel();

    plot_ = new TrendPlot(clockMs_, panel);
    plot_->setObjectName(QStringLiteral("趋势图"));
    // Shorter than the panel's width would like, so the serial fields fit above the table.
    plot_->setGeometry(12, 72, 720, 150);
    plot_->startSegment(modeUnit(mode_));

    caption(panel, "序列号标题", tr("被测件序列号（扫码后回车，自动跳到下一通道）"), 226);
    serials_ = new SerialFields(panel, 250);

    caption(panel, "统计标题", tr("各通道统计（自清屏或换档起）"), 377);
    // Each channel's bench check, in the caption line's right half: short, the sentences
    // in its tool tip.
    checks_ = new QLabel(panel);
    checks_->setObjectName(QStringLiteral("校验状态"));
    checks_->setGeometry(300, 377, 432, 22);
    checks_->setFont(songFont(13, true));
    checks_->setTextFormat(Qt::PlainText);
    checks_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    checks_->hide();

    table_ = new QTableWidget(kChannelCount, static_cast<int>(kStatsColumns), panel);
    table_->setObjectName(QStringLiteral("统计表"));
    table_->setGeometry(12, 399, 720, 118);
    table_->setFont(songFont(14));
    table_->horizontalHeader()->setFont(songFont(13, true));
    table_->verticalHeader()->setFont(songFont(13, true));
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QStringList channels;
    for (int k = 1; k <= kChannelCount; ++k) channels << tr("通道%1").arg(k);
    table_->setVerticalHeaderLabels(channels);
    for (int row = 0; row < kChannelCount; ++row) {
        for (int col = 0; col < static_cast<int>(kStatsColumns); ++col) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table_->setItem(row, col, item);
        }
    }
    renderHeaders();
    dirtyRows_ = (1u << kChannelCount) - 1;

    caption(panel, "链路标题", tr("串口"), 521);
    status_ = new QLabel(panel);
    status_->setObjectName(QStringLiteral("链路状态"));
    status_->setFont(songFont(14));
    status_->setGeometry(12, 545, 720, 96);
    // Five lines fit: a silent port's advice, a gap and the counters at once.
    status_->setFont(songFont(12));
    status_->setTextFormat(Qt::PlainText);  // a device path or error text is never markup
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_->setMargin(4);
    setWhiteBackground(status_);

    export_ = new QPushButton(tr("导出本次记录 (CSV)…"), panel);
    export_->setObjectName(QStringLiteral("导出记录"));
    export_->setGeometry(368, 519, 180, 24);
    export_->setFont(songFont(13));
    report_ = new QPushButton(tr("班次报告 (PDF/CSV)…"), panel);
    report_->setObjectName(QStringLiteral("班次报告"));
    report_->setGeometry(552, 519, 180, 24);
    report_->setFont(songFont(13));
    // The gauge studies, made from the same record.
    study_ = new QPushButton(tr("测量系统分析…"), panel);
    study_->setObjectName(QStringLiteral("测量系统分析"));
    study_->setGeometry(184, 519, 180, 24);
    study_->setFont(songFont(13));
    // The reference clocks the checks are made against, edited here or by hand.
    references_ = new QPushButton(tr("参考钟…"), panel);
    references_->setObjectName(QStringLiteral("参考钟"));
    references_->setGeometry(92, 519, 88, 24);
    references_->setFont(songFont(13));
    // The devices present; the button makes the current COM item lead to the selected one.
    deviceList_ = new QListWidget(panel);
    deviceList_->setObjectName(QStringLiteral("串口设备列表"));
    deviceList_->setGeometry(12, 645, 580, 85);
    deviceList_->setFont(songFont(12));
    deviceList_->setSelectionMode(QAbstractItemView::SingleSelection);
    deviceList_->setToolTip(tr("检测到的串口设备；选中一个，点右边的按钮把它绑定到当前的 COM 口"));
    bindButton_ = new QPushButton(panel);
    bindButton_->setObjectName(QStringLiteral("绑定按钮"));
    bindButton_->setGeometry(600, 645, 132, 85);
    bindButton_->setFont(songFont(13));
    bindButton_->setEnabled(false);
    connect(deviceList_, &QListWidget::itemSelectionChanged, this,
            [this] { bindButton_->setEnabled(selectedDevice() != nullptr); });
    showDevices();

    refreshTimer_.setPeriod(kRefreshMs);
    statusTimer_.setPeriod(kStatusMs);
    refreshTick();
    refreshStatus();
}

SidePanel::~SidePanel() = default;

void SidePanel::readingJudged(const JudgedReading& judged) {
    stats_[judged.channel].add(judged.value, judged.verdict);
    stretches_[judged.channel].stretch.back().add(judged.value, judged.verdict);
    dirtyRows_ |= 1u << (judged.channel - 1);
    plot_->append(judged.channel, judged.value);
    if (!judged.unitSerial.empty()) {
        units_.readingJudged(judged);
        dirtyUnits_ |= 1u << (judged.channel - 1);
    }
}

void SidePanel::channelCleared(int k) {
    Stretches& s = stretches_[k];
    s.stretch.emplace_back();
    s.inForce.push_back(true);
    // A new clear is a new edit in the box: what was undone before it cannot be redone.
    s.undone.clear();
    showStretches(k);
}

void SidePanel::clearUndone(int k, bool undone) {
    Stretches& s = stretches_[k];
    if (undone) {
        // The box undoes its latest clear still in force; one from before the last mode
        // change is not counted here (the table starts at the mode change).
        for (std::size_t i = s.inForce.size(); i-- > 1;) {
            if (!s.inForce[i]) continue;
            s.inForce[i] = false;
            s.undone.push_back(i);
            break;
        }
    } else if (!s.undone.empty()) {
        s.inForce[s.undone.back()] = true;
        s.undone.pop_back();
    }
    showStretches(k);
}

void SidePanel::showStretches(int k) {
    const Stretches& s = stretches_[k];
    std::size_t from = s.inForce.size();
    while (from > 0 && !s.inForce[from - 1]) --from;
    // from - 1 is the latest clear in force; the table counts the stretches after it.
    stats_[k].reset();
    for (std::size_t i = from == 0 ? 0 : from - 1; i < s.stretch.size(); ++i) stats_[k].merge(s.stretch[i]);
    dirtyRows_ |= 1u << (k - 1);
}

void SidePanel::modeChanged(MeasureMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    for (ChannelStats& st : stats_) st.reset();
    for (Stretches& s : stretches_) s = Stretches{};
    dirtyRows_ = (1u << kChannelCount) - 1;
    dirtyUnits_ = (1u << kChannelCount) - 1;
    plot_->startSegment(modeUnit(mode_));
    renderHeaders();
}

void SidePanel::renderHeaders() {
    QStringList headers;
    for (const std::string& h : statsHeaders(mode_)) headers << fromUtf8(h);
    table_->setHorizontalHeaderLabels(headers);
}

void SidePanel::refreshTick() {
    plot_->setLimit(pipeline_.limit().value());
    plot_->refreshTick();
    for (int k = 1; k <= kChannelCount; ++k) {
        if (!(dirtyRows_ & 1u << (k - 1))) continue;
        const StatsRow cells = statsCells(stats(k), mode_);
        for (std::size_t col = 0; col < kStatsColumns; ++col)
            table_->item(k - 1, static_cast<int>(col))->setText(fromUtf8(cells[col]));
    }
    dirtyRows_ = 0;
    // Another limit is another result for every unit on the bench.
    if (pipeline_.limit().text() != unitLimit_) {
        unitLimit_ = pipeline_.limit().text();
        dirtyUnits_ = (1u << kChannelCount) - 1;
    }
    for (int k = 1; k <= kChannelCount; ++k) {
        if (!(dirtyUnits_ & 1u << (k - 1))) continue;
        const std::string& serial = pipeline_.unitSerial(k);
        serials_->showUnit(k, serial, serial.empty() ? nullptr : units_.find(mode_, unitLimit_, serial), mode_);
    }
    dirtyUnits_ = 0;
}

void SidePanel::refreshStatus() {
    LinkStatus s;
    s.port = portName(serial_.portNumber());
    s.device = serial_.devicePath(serial_.portNumber()).toStdString();
    s.open = serial_.isOpen();
    s.frames = pipeline_.assembler().framesFound();
    s.bytesDropped = pipeline_.assembler().bytesDropped();
    s.framesDropped = pipeline_.assembler().framesDropped();
    if (s.bytesDropped != droppedLogged_) {
        qCDebug(lcPort) << "re-synchronising dropped" << s.bytesDropped - droppedLogged_ << "bytes";
        droppedLogged_ = s.bytesDropped;
    }
    if (lastFrameMs_) s.msSinceLastFrame = clockMs_() - *lastFrameMs_;
    s.fault = serial_.fault();
    s.faultDetail = serial_.faultDetail();
    s.noUart = serial_.noUart();
    s.silentMs = supervisor_.silentMs();
    s.detected = detectedSummary(devices_.devices());
    s.gap = supervisor_.gap();
    s.retryMs = supervisor_.retryDelayMs();
    std::string text = linkStatusText(s);
    if (recordStatus_) text += "\n" + recordStatus_();
    if (centralStatus_) text += "\n" + centralStatus_();
    if (limitStatus_)
        if (const std::string note = limitStatus_(); !note.empty()) text += "\n" + note;
    status_->setText(fromUtf8(text));
    // The whole text also where a long line cut at the label's foot can still be read.
    status_->setToolTip(status_->text());
    bindButton_->setText(tr("绑定到 %1\n并打开").arg(fromUtf8(s.port)));
    refreshChecks();
}

void SidePanel::setBenchVerifier(const BenchVerifier* verifier, std::function<std::int64_t()> wallNowMs) {
    verifier_ = verifier;
    wallNowMs_ = std::move(wallNowMs);
    refreshChecks();
}

void SidePanel::refreshChecks() {
    if (!verifier_ || !verifier_->inUse()) {
        checks_->hide();
        return;
    }
    const std::int64_t now = wallNowMs_();
    QString line = tr("校验");
    QStringList tips;
    bool attention = false;
    for (int k = 1; k <= kChannelCount; ++k) {
        const ChannelCheckStatus st = verifier_->status(k, now);
        QString word;
        switch (st.state) {
        case ChannelCheckState::Verified: {
            const LocalTime t = st.lastPass->local();
            word = QStringLiteral("%1:%2").arg(t.hour, 2, 10, QLatin1Char('0')).arg(t.minute, 2, 10, QLatin1Char('0'));
            break;
        }
        case ChannelCheckState::Failed: word = tr("未通过"); attention = true; break;
        case ChannelCheckState::Overdue: word = tr("过期"); attention = true; break;
        case ChannelCheckState::NotInUse: break;
        }
        if (st.last && st.last->referenceOverdue) attention = true;
        line += QStringLiteral(" %1 %2").arg(k).arg(word);
        tips << tr("通道%1：%2").arg(k).arg(fromUtf8(checkStatusText(st)));
    }
    checks_->setText(line);
    checks_->setToolTip(tips.join(QLatin1Char('\n')));
    QPalette p = checks_->palette();
    // White like the captions while all is well; amber, readable on the teal, when not.
    p.setColor(QPalette::WindowText, attention ? QColor(0xFF, 0xC8, 0x00) : QColor(Qt::white));
    checks_->setPalette(p);
    checks_->show();
}

void SidePanel::showDevices() {
    // By name, not by row: the list may have gained or lost a device above it.
    const QList<QListWidgetItem*> was = deviceList_->selectedItems();
    const QByteArray keep = was.isEmpty() ? QByteArray() : was.front()->data(Qt::UserRole).toByteArray();
    deviceList_->clear();
    for (const SerialDevice& d : devices_.devices()) {
        auto* item = new QListWidgetItem(fromUtf8(deviceLabel(d)), deviceList_);
        const QByteArray name = QByteArray::fromStdString(d.stableName());  // the file system's bytes, unchanged
        item->setData(Qt::UserRole, name);
        item->setToolTip(item->text());
        if (!keep.isEmpty() && name == keep) item->setSelected(true);
    }
    if (devices_.devices().empty()) {
        auto* none = new QListWidgetItem(tr("没有检测到串口设备（USB 串口适配器插上后会出现在这里）"), deviceList_);
        none->setFlags(Qt::NoItemFlags);
    }
    bindButton_->setEnabled(selectedDevice() != nullptr);
}

const SerialDevice* SidePanel::selectedDevice() const {
    const QList<QListWidgetItem*> items = deviceList_->selectedItems();
    if (items.isEmpty()) return nullptr;
    const QByteArray name = items.front()->data(Qt::UserRole).toByteArray();
    for (const SerialDevice& d : devices_.devices())
        if (!name.isEmpty() && QByteArray::fromStdString(d.stableName()) == name) return &d;
    return nullptr;
}

}  // namespace clocktest
