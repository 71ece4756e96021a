// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/acquisition/channels.h"
#include "core/acquisition/measure_mode.h"
#include "core/display/channel_stats.h"
#include "core/limits/bench_verification.h"
#include "core/pipeline/reading_pipeline.h"
#include "core/units/unit_book.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace clocktest {

class DeviceWatch;
class MainWindow;
class PortSupervisor;
class SerialFields;
class SerialLink;
struct SerialDevice;
class TrendPlot;

// The right-hand panel: the trend of the five channels, the serial number of each channel's
// unit with its results so far, the statistics since each log was last cleared, the state
// of the serial link and the serial devices present. It only
// listens: to the pipeline for readings, clears and changes of unit, to the serial link
// and its supervisor for their state; the bind button is wired by the application.
//
// A reading only updates its channel's statistics and appends one point; the plot and
// the table are redrawn by a 200 ms timer when something changed, the link line by a
// one-second timer and at once when the port opens, closes or vanishes. The plot moves a
// pixel every 0.4 s (five minutes over 720 px) and a figure that changes more often than
// five times a second cannot be read; redrawn ten times a second, the two were about 5 %
// of the program's CPU at the line's full rate.
class SidePanel final : public QObject, public ReadingListener {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 200;
    static constexpr int kStatusMs = 1000;

    SidePanel(MainWindow& window, TimerFactory& timers, std::function<std::int64_t()> clockMs,
              const SerialLink& serial, const ReadingPipeline& pipeline, const PortSupervisor& supervisor,
              const DeviceWatch& devices);
    ~SidePanel() override;

    void frameReceived() override { lastFrameMs_ = clockMs_(); }
    void readingJudged(const JudgedReading& judged) override;
    // The channel's log was cleared: its statistics start again.
    void channelCleared(int k) override;
    // The clear was undone (its readings count again, as its box shows them again) or
    // redone.
    void clearUndone(int k, bool undone) override;
    // A different mode is another unit: statistics and trend start again in it.
    void modeChanged(MeasureMode mode) override;
    void refreshStatus();
    // A line under the port's: whether readings are being recorded, and what a start
    // restored. Asked for at every status refresh.
    void setRecordStatus(std::function<std::string()> status) { recordStatus_ = std::move(status); }
    // The line under the record's: forwarding to the central server. Asked for likewise.
    void setCentralStatus(std::function<std::string()> status) { centralStatus_ = std::move(status); }
    // What the judgement makes of a limit text that is not a plain number (empty when it is).
    void setLimitStatus(std::function<std::string()> status) { limitStatus_ = std::move(status); }
    // The channels' check states, shown beside the statistics' caption at every status
    // refresh; hidden while verification is not in use. wallNowMs: the wall clock, UTC ms.
    void setBenchVerifier(const BenchVerifier* verifier, std::function<std::int64_t()> wallNowMs);
    QLabel* checkLine() const { return checks_; }
    // Lists the devices present again, keeping the selected one selected.
    void showDevices();
    // The device selected in the list; nullptr when none is.
    const SerialDevice* selectedDevice() const;

    const ChannelStats& stats(int k) const { return stats_[k]; }
    TrendPlot* plot() const { return plot_; }
    QTableWidget* table() const { return table_; }
    QLabel* statusLine() const { return status_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* reportButton() const { return report_; }
    QPushButton* studyButton() const { return study_; }
    QPushButton* referencesButton() const { return references_; }
    SerialFields& serialFields() const { return *serials_; }
    const UnitBook& units() const { return units_; }
    // The channel's serial changed: its unit line is shown again at the next refresh.
    void unitChanged(int k) { dirtyUnits_ |= 1u << (k - 1); }
    QListWidget* deviceList() const { return deviceList_; }
    QPushButton* bindButton() const { return bindButton_; }

private:
    void refreshTick();
    void renderHeaders();
    void refreshChecks();

    std::function<std::int64_t()> clockMs_;
    const SerialLink& serial_;
    const ReadingPipeline& pipeline_;
    const PortSupervisor& supervisor_;
    const DeviceWatch& devices_;
    MeasureMode mode_;
    PerChannel<ChannelStats> stats_;  // what the table shows
    // The readings between one clear and the next, since the last mode change: the box
    // can bring back what a clear took away (Ctrl+Z) and take it away again.
    struct Stretches {
        std::vector<ChannelStats> stretch{1};  // stretch i follows clear i (0: none)
        std::vector<bool> inForce{false};      // of clear i; stretch 0 has no clear
        std::vector<std::size_t> undone;       // undone clears, the latest last
    };
    PerChannel<Stretches> stretches_;
    void showStretches(int k);
    std::uint64_t droppedLogged_ = 0;
    unsigned dirtyRows_ = 0;  // bit k-1 for channel k
    unsigned dirtyUnits_ = 0;  // as dirtyRows_, for the unit line beside the serial field
    UnitBook units_;
    std::string unitLimit_;  // the limit text the unit lines were last shown under
    std::optional<std::int64_t> lastFrameMs_;

    TrendPlot* plot_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* report_ = nullptr;
    QPushButton* study_ = nullptr;
    QPushButton* references_ = nullptr;
    SerialFields* serials_ = nullptr;
    std::function<std::string()> recordStatus_;
    std::function<std::string()> centralStatus_;
    std::function<std::string()> limitStatus_;
    const BenchVerifier* verifier_ = nullptr;
    std::function<std::int64_t()> wallNowMs_;
    QLabel* checks_ = nullptr;
    QListWidget* deviceList_ = nullptr;
    QPushButton* bindButton_ = nullptr;
    TimerHandle refreshTimer_;
    TimerHandle statusTimer_;
};

}  // namespace clocktest
