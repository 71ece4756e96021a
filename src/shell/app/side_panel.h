// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/acquisition/channels.h"
#include "core/acquisition/measure_mode.h"
#include "core/display/channel_stats.h"
#include "core/pipeline/reading_pipeline.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace clocktest {

class MainWindow;
class SerialLink;
class Timer;
class TimerFactory;
class TrendPlot;

// The right-hand panel: the trend of the five channels, their statistics since each log
// was last cleared, and the state of the serial link. It only listens: to the pipeline
// for readings, clears and changes of unit, and to the serial link for its state.
//
// A reading only updates its channel's statistics and appends one point; the plot and
// the table are redrawn by a 100 ms timer when something changed, the link line by a
// one-second timer and at once when the port opens, closes or vanishes.
class SidePanel final : public QObject, public ReadingListener {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 100;
    static constexpr int kStatusMs = 1000;

    SidePanel(MainWindow& window, TimerFactory& timers, std::function<std::int64_t()> clockMs,
              const SerialLink& serial, const ReadingPipeline& pipeline);
    ~SidePanel() override;

    void frameReceived() override { lastFrameMs_ = clockMs_(); }
    void readingJudged(const JudgedReading& judged) override;
    // The channel's log was cleared: its statistics start again.
    void channelCleared(int k) override;
    // A different mode is another unit: statistics and trend start again in it.
    void modeChanged(MeasureMode mode) override;
    void refreshStatus();
    // A line under the port's: whether readings are being recorded, and what a start
    // restored. Asked for at every status refresh.
    void setRecordStatus(std::function<std::string()> status) { recordStatus_ = std::move(status); }

    const ChannelStats& stats(int k) const { return stats_[k]; }
    TrendPlot* plot() const { return plot_; }
    QTableWidget* table() const { return table_; }
    QLabel* statusLine() const { return status_; }
    QPushButton* exportButton() const { return export_; }

private:
    void refreshTick();
    void renderHeaders();

    std::function<std::int64_t()> clockMs_;
    const SerialLink& serial_;
    const ReadingPipeline& pipeline_;
    MeasureMode mode_;
    PerChannel<ChannelStats> stats_;
    std::uint64_t droppedLogged_ = 0;
    unsigned dirtyRows_ = 0;  // bit k-1 for channel k
    std::optional<std::int64_t> lastFrameMs_;

    TrendPlot* plot_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* export_ = nullptr;
    std::function<std::string()> recordStatus_;
    Timer& refreshTimer_;
    Timer& statusTimer_;
};

}  // namespace clocktest
