#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "acquisition/reading_decoder.h"
#include "display/channel_stats.h"

class QLabel;
class QTableWidget;

namespace clocktest {

class FrameAssembler;
class LimitText;
class MainWindow;
class SerialLink;
class Timer;
class TimerFactory;
class TrendPlot;
struct JudgedReading;

// The right-hand panel: the trend of the five channels, their statistics since each log
// was last cleared, and the state of the serial link.
//
// A reading only updates its channel's statistics and appends one point; the plot and
// the table are redrawn by a 100 ms timer when something changed, the link line by a
// one-second timer and at once when the port opens, closes or vanishes.
class SidePanel final : public QObject {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 100;
    static constexpr int kStatusMs = 1000;

    SidePanel(MainWindow& window, TimerFactory& timers, std::function<std::int64_t()> clockMs,
              const SerialLink& serial, const FrameAssembler& assembler, const LimitText& limit, MeasureMode mode);
    ~SidePanel() override;

    void addReading(const JudgedReading& judged);
    void noteFrame() { lastFrameMs_ = clockMs_(); }
    // The channel's log was cleared: its statistics start again.
    void clearChannel(int k);
    // A different mode is another unit: statistics and trend start again in it.
    void setMode(MeasureMode mode);
    void refreshStatus();

    const ChannelStats& stats(int k) const { return stats_[static_cast<std::size_t>(k - 1)]; }
    TrendPlot* plot() const { return plot_; }
    QTableWidget* table() const { return table_; }
    QLabel* statusLine() const { return status_; }

private:
    void refreshTick();
    void renderHeaders();

    std::function<std::int64_t()> clockMs_;
    const SerialLink& serial_;
    const FrameAssembler& assembler_;
    const LimitText& limit_;
    MeasureMode mode_;
    std::array<ChannelStats, 5> stats_{};
    unsigned dirtyRows_ = 0;  // bit k-1 for channel k
    std::optional<std::int64_t> lastFrameMs_;

    TrendPlot* plot_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
    Timer& refreshTimer_;
    Timer& statusTimer_;
};

}  // namespace clocktest
