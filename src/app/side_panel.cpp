/*
 * Builds the right-hand panel's widgets and keeps them current from two timers. Readings arrive
 * through addReading, which updates one channel's statistics, sets that channel's bit in
 * dirtyRows_ and appends a point to the plot; the table text is written later, in refreshTick, for
 * the marked rows only. The link line takes another path: refreshStatus asks the serial link and
 * the frame assembler for their state each time it runs. Channel numbers are 1 to 5 throughout,
 * and row, array index and bit are all the number minus one.
 */
#include "app/side_panel.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

#include "acquisition/frame_assembler.h"
#include "acquisition/port_names.h"
#include "acquisition/serial_link.h"
#include "app/main_window.h"
#include "display/channel_panel.h"
#include "display/timer.h"
#include "display/trend_plot.h"

namespace clocktest {

namespace {

// Must agree with the size of stats_ in the header, which is indexed by the same channel numbers.
constexpr int kChannels = 5;

QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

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

// Keeps references to the link, the assembler, the limit and both timers, so all of them must
// outlive this object. The widgets are parented to the window's panel, which owns them.
SidePanel::SidePanel(MainWindow& window, TimerFactory& timers, std::function<std::int64_t()> clockMs,
                     const SerialLink& serial, const FrameAssembler& assembler, const LimitText& limit,
                     MeasureMode mode)
    : clockMs_(std::move(clockMs)),
      serial_(serial),
      assembler_(assembler),
      limit_(limit),
      mode_(mode),
      refreshTimer_(timers.createTimer("趋势刷新")),
      statusTimer_(timers.createTimer("链路状态刷新")) {
    // Everything sits below the banner, which scrolls across the top of the panel.
    QGroupBox* panel = window.rightPanel();

    plot_ = new TrendPlot(clockMs_, panel);
    plot_->setObjectName(QStringLiteral("趋势图"));
    plot_->setGeometry(12, 72, 720, 360);
    plot_->startSegment(modeUnit(mode_));

    caption(panel, "统计标题", QStringLiteral("各通道统计（自清屏或换档起）"), 438);

    table_ = new QTableWidget(kChannels, static_cast<int>(kStatsColumns), panel);
    table_->setObjectName(QStringLiteral("统计表"));
    table_->setGeometry(12, 462, 720, 150);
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
    for (int k = 1; k <= kChannels; ++k) channels << QStringLiteral("通道%1").arg(k);
    table_->setVerticalHeaderLabels(channels);
    for (int row = 0; row < kChannels; ++row) {
        for (int col = 0; col < static_cast<int>(kStatsColumns); ++col) {
            // The items are created up front because refreshTick writes through table_->item()
            // without a null check. The table takes ownership of them.
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table_->setItem(row, col, item);
        }
    }
    renderHeaders();
    // Five channels give 31, bits 0 to 4 set, so the first refreshTick fills every row.
    dirtyRows_ = (1u << kChannels) - 1;

    caption(panel, "链路标题", QStringLiteral("串口"), 618);
    status_ = new QLabel(panel);
    status_->setObjectName(QStringLiteral("链路状态"));
    status_->setGeometry(12, 642, 720, 70);
    status_->setFont(songFont(14));
    status_->setTextFormat(Qt::PlainText);  // a device path or error text is never markup
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_->setMargin(8);
    setWhiteBackground(status_);

    refreshTimer_.setHandler([this] { refreshTick(); });
    statusTimer_.setHandler([this] { refreshStatus(); });
    refreshTimer_.setPeriod(kRefreshMs);
    statusTimer_.setPeriod(kStatusMs);
    // Run once by hand so that the table and the link line have text before either timer first
    // fires.
    refreshTick();
    refreshStatus();
}

SidePanel::~SidePanel() {
    // The timers belong to the factory and may outlive this panel.
    for (Timer* t : {&refreshTimer_, &statusTimer_}) {
        // Both handlers capture this; a timer left running with its handler would call into a
        // destroyed panel.
        t->setPeriod(0);
        t->setHandler({});
    }
}

// The reading carries its sign apart from the magnitude, so "-" with 12.3 is counted and plotted
// as -12.3. The channel must be 1 to 5 and judged.reading must not be null; neither is checked
// here. A reading on channel 3 sets bit 2, the value 4.
void SidePanel::addReading(const JudgedReading& judged) {
    const double value = judged.reading->sign == "-" ? -judged.magnitude : judged.magnitude;
    stats_[static_cast<std::size_t>(judged.channel - 1)].add(value, judged.verdict);
    dirtyRows_ |= 1u << (judged.channel - 1);
    plot_->append(judged.channel, value);
}

// The trend plot is left alone; only the statistics restart, and the row changes on the next tick.
void SidePanel::clearChannel(int k) {
    stats_[static_cast<std::size_t>(k - 1)].reset();
    dirtyRows_ |= 1u << (k - 1);
}

void SidePanel::setMode(MeasureMode mode) {
    // Choosing the current mode again must not wipe the statistics gathered so far.
    if (mode == mode_) return;
    mode_ = mode;
    for (ChannelStats& s : stats_) s.reset();
    dirtyRows_ = (1u << kChannels) - 1;
    plot_->startSegment(modeUnit(mode_));
    // Reads mode_, so it has to come after the assignment above.
    renderHeaders();
}

void SidePanel::renderHeaders() {
    QStringList headers;
    for (const std::string& h : statsHeaders(mode_)) headers << fromUtf8(h);
    table_->setHorizontalHeaderLabels(headers);
}

void SidePanel::refreshTick() {
    // The limit is fetched on every tick, so an edit to it reaches the plot without a signal of
    // its own.
    plot_->setLimit(limit_.value());
    plot_->refreshTick();
    for (int k = 1; k <= kChannels; ++k) {
        // The shift binds tighter than the &: with dirtyRows_ at 4, only k = 3 gets past this
        // line.
        if (!(dirtyRows_ & 1u << (k - 1))) continue;
        const StatsRow cells = statsCells(stats(k), mode_);
        for (std::size_t col = 0; col < kStatsColumns; ++col)
            table_->item(k - 1, static_cast<int>(col))->setText(fromUtf8(cells[col]));
    }
    dirtyRows_ = 0;
}

void SidePanel::refreshStatus() {
    LinkStatus s;
    s.port = portName(serial_.portNumber());
    s.device = serial_.devicePath(serial_.portNumber()).toStdString();
    s.open = serial_.isOpen();
    s.error = serial_.lastError().toStdString();
    s.frames = assembler_.framesFound();
    s.framesDropped = assembler_.framesDropped();
    s.bytesDropped = assembler_.bytesDropped();
    // Left unset until a first frame has been noted. A frame noted at 5000 and a clock now at 5200
    // give 200 ms.
    if (lastFrameMs_) s.msSinceLastFrame = clockMs_() - *lastFrameMs_;
    status_->setText(fromUtf8(linkStatusText(s)));
}

}  // namespace clocktest
