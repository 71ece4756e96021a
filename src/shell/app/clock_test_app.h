// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/acquisition/channels.h"
#include "core/acquisition/device_watch.h"
#include "core/acquisition/port_supervisor.h"
#include "core/acquisition/serial_devices.h"
#include "core/app/banner.h"
#include "core/central/forwarder.h"
#include "core/app/config_file.h"
#include "core/app/display_choice.h"
#include "core/limits/bench_verification.h"
#include "core/limits/limit_store.h"
#include "core/limits/mode_selection.h"
#include "core/pipeline/reading_pipeline.h"
#include "core/record/record_export.h"
#include "core/record/record_store.h"
#include "shell/acquisition/acquisition_chain.h"
#include "shell/acquisition/serial_link.h"
#include "shell/app/background_jobs.h"
#include "shell/app/notes_keeper.h"
#include "shell/app/study_dialog.h"
#include "shell/display/log_export.h"

class QUrl;

namespace clocktest {

class MainWindow;
class PaintPacer;
class ReferenceDialog;
class SidePanel;
class WindowChannelView;
class WindowSettings;

// The answer to "save the typed notes before closing?".
enum class NotesAnswer { Save, DontSave, Cancel };

// What differs between the program and its tests.
struct AppServices {
    TimerFactory& timers;
    const WallClock& wallClock;
    // A modal box with one OK button in the program; tests record instead of blocking.
    std::function<void(const QString&)> showMessage;
    // Where the limit files and COMn links are: the working directory.
    std::filesystem::path workDir;
    // The directory of the program, where every log save leaves its fixed copy (in the
    // working directory instead when the program's is not writable).
    std::filesystem::path programDir;
    // The save-file dialog: shows the current name, returns the chosen one or "" on cancel.
    std::function<QString(const QString&)> chooseSaveFile;
    // Opens an address in the desktop's browser, without waiting for it.
    std::function<void(const QUrl&)> openUrl;
    // The CSV export's save dialog, as chooseSaveFile.
    std::function<QString(const QString&)> chooseExportFile = {};
    // The shift report's save dialog, as chooseSaveFile: a name ending in .csv gets the
    // unit results as CSV, any other the report as a PDF.
    std::function<QString(const QString&)> chooseReportFile = {};
    // Asked on closing while log boxes (channels listed) hold typed text not saved to a
    // file: 保存 / 不保存 / 取消. None: the window closes and the recovery file stays.
    std::function<NotesAnswer(const std::vector<int>&)> askUnsavedNotes = {};
    // Asked at start when an earlier run ended without saving typed text (channels listed):
    // true puts it back into the boxes. None: nothing is offered, the file stays.
    std::function<bool(const std::vector<int>&)> askRestoreNotes = {};
    // The gauge study dialog: opens with the defaults, returns what to study and where to
    // save it, or none on cancel.
    std::function<std::optional<StudyRequest>(const StudyDefaults&)> askStudy = {};
    // Asks for a new serial-number pattern, showing the current one; empty on cancel.
    std::function<std::optional<QString>(const QString&)> editSerialPattern = {};
    // The settings file ([units] pattern=…); tests hand in one of their own.
    std::filesystem::path configFile = ConfigFile::defaultPath();
    // Every reading goes into the record file in workDir; off only to measure its cost.
    bool keepRecord = true;
    // Milliseconds on a clock that never jumps, for the trend and the time since the last
    // frame; tests hand in their virtual clock.
    std::function<std::int64_t()> monotonicMs = steadyMs;
    // The serial devices present; tests hand in a list of their own.
    std::function<std::vector<SerialDevice>()> listDevices = [] { return scanSerialDevices(); };
    // The central server to forward the record to, if any: CLOCKTEST_CENTRAL or the
    // settings file in the program; tests name their own throwaway server or none.
    std::function<std::optional<CentralSettings>()> centralSettings = [] { return centralSettingsFromEnvironment(); };
};

// Builds the program around the window and connects it, in the constructor's order: the
// channel columns' views; the acquisition chain (port, pipeline, supervisor, the record's
// place among the listeners; see AcquisitionChain for their order); the paint pacer; the
// limit box, store and mode selection; the device watch and the side panel, the last
// listener; the notes keeper; then the controls. windowCreated() opens the record, then
// the forwarder that sends it on, then the port. After the constructor nothing passes through here: each
// user action goes straight to the part that handles it.
class ClockTestApp final : public QObject {
    Q_OBJECT
public:
    ClockTestApp(MainWindow& window, AppServices services);
    ~ClockTestApp() override;

    // The start-up steps that follow the window's creation: fresh framing, mode S/D, the
    // record opened and what an unclean end left restored into the log boxes, port COM3
    // opened, the S/D limit loaded.
    void windowCreated();
    // The program ends normally: the record's session is closed, so the next start has
    // nothing to restore.
    void shutDown();
    // A termination signal (logout, shutdown, kill): no one to ask, so the typed notes go
    // to the recovery file at once and the window closes.
    void endBySignal();
    // The window is asked to close: unsaved typed notes are asked about first. False keeps
    // it open.
    bool mayClose();
    NotesKeeper& notes() { return *notes_; }

    void selectMode(MeasureMode mode);

    MainWindow& window() { return window_; }
    ReadingPipeline& pipeline() { return *pipeline_; }
    LimitStore& limitStore() { return *store_; }
    SerialLink& serial() { return serial_; }
    LogExporter& exporter() { return exporter_; }
    const BannerScroller& banner() const { return banner_; }
    SidePanel& sidePanel() { return *side_; }
    // False until windowCreated(), and when no record is kept.
    bool hasRecord() const { return chain_.hasRecord(); }
    // The record's outcomes, session and readings as of the writer's last pass.
    RecordWriter::State recordState() const { return chain_.recordState(); }
    std::filesystem::path recordFile() const { return chain_.recordFile(); }
    // Puts each channel's newest value in its box. Done before every paint, after the
    // record's commit: a value reaches the screen only through a paint, and none is shown
    // before the record holds it.
    void showValues();
    // Commits what has been judged so far (waits for the writer thread, briefly).
    bool commitRecord() { return chain_.commitRecord(); }
    void setCommitWait(std::chrono::milliseconds wait) { chain_.setCommitWait(wait); }
    // Empty until windowCreated(), and without a central server.
    CentralForwarder* central() { return chain_.forwarder(); }
    PortSupervisor& portSupervisor() { return *supervisor_; }
    DeviceWatch& deviceWatch() { return *devices_; }
    PaintPacer& paintPacer() { return *pacer_; }

    // The reference clocks in use and the channels' checks.
    const BenchVerifier& benchVerifier() const { return verifier_; }
    // True once the channels' past checks are read from the record (or there was nothing
    // to read).
    bool pastChecksIn() const { return pastChecksIn_; }

private:
    void connectModeControls();
    void connectSettings();
    void connectChannels();
    void connectPort();
    void connectBanner();
    void connectRecord();
    // True when the record was opened by this call.
    bool openRecord();
    // Offers back what the recovery file holds of an earlier run's typed notes.
    void offerNotesBack();
    void exportSession();
    // Where to write something made from this run's session: "" when there is no record
    // yet (told, after nothingToTell) or the user cancelled the dialog.
    QString chooseSessionFile(const QString& nothingToTell, const QString& nameOfSession,
                              const std::function<QString(const QString&)>& choose);
    ExportSelection currentSession() const;
    void connectUnits();
    void editSerialPattern();
    void connectLanguage();
    void chooseLanguage(Language language);
    void exportReport();
    void makeStudy();
    std::string recordStatusLine() const;
    std::string centralStatusLine() const;
    void choosePort(int index);
    void bindSelectedDevice();
    void refreshPortTips();
    void tell(const std::string& notice);
    // Reads clocktest-references.ini from the working directory; what cannot be used is told.
    void loadReferences();
    // Each channel's last check from the record, read off the window's thread; until it is
    // in, the channels are shown overdue.
    void takeUpPastChecks();
    // The reference dialog: the file is read off the window's thread, then shown; 保存
    // writes it off the thread too, and the verifier takes the new registry at once.
    void editReferences();
    // opened: the file's bytes when the dialog read it (found: it existed); a file that
    // differs from them now is not overwritten, and they become what is on disk.
    struct ReferenceBaseline {
        bool found = false;
        std::string bytes;
    };
    void saveReferences(const ReferenceRegistry& registry, std::shared_ptr<ReferenceBaseline> opened);

    MainWindow& window_;
    AppServices services_;
    PerChannel<std::unique_ptr<WindowChannelView>> views_;
    // The port, the pipeline, the supervisor and the record, shared with the headless recorder.
    AcquisitionChain chain_;
    ReadingPipeline* pipeline_;
    std::unique_ptr<WindowSettings> settings_;
    std::unique_ptr<LimitStore> store_;
    std::unique_ptr<ModeSelector> modes_;
    SerialLink& serial_;
    LogExporter exporter_;
    BannerScroller banner_;
    TimerHandle bannerTimer_;
    // After the chain, so it goes first: its step before each paint commits the chain's record.
    std::unique_ptr<PaintPacer> pacer_;
    std::uint64_t restoredReadings_ = 0;
    std::vector<int> restoredSerials_;  // channels whose serial a start restored
    bool exporting_ = false;
    bool reporting_ = false;
    bool pastChecksIn_ = false;
    bool studying_ = false;
    bool readingReferences_ = false;
    QPointer<ReferenceDialog> referenceDialog_;
    std::string startNotice_;  // told once the window is up
    PortSupervisor* supervisor_;
    std::unique_ptr<DeviceWatch> devices_;
    // Last, so it goes first: no late signal from the port reaches it half torn down.
    std::unique_ptr<SidePanel> side_;
    // Checks of the channels against the reference clocks of the working directory.
    BenchVerifier verifier_;
    std::unique_ptr<NotesKeeper> notes_;
    bool endingBySignal_ = false;
    // Last, so it goes first: an export, report or study still being written is finished
    // before anything else of the window goes.
    BackgroundJobs jobs_{this};
};

}  // namespace clocktest
