#pragma once

#include <QObject>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "acquisition/frame_assembler.h"
#include "acquisition/reading_decoder.h"
#include "app/banner.h"
#include "display/channel_panel.h"
#include "display/log_export.h"
#include "limits/limit_store.h"
#include "limits/mode_selection.h"

class QUrl;

namespace clocktest {

class MainWindow;
class SerialLink;
class SidePanel;
class WindowChannelView;
class WindowSettings;

// What differs between the program and its tests.
struct AppServices {
    TimerFactory& timers;
    const WallClock& wallClock;
    // A modal box with one OK button in the program; tests record instead of blocking.
    std::function<void(const QString&)> showMessage;
    // Where the limit files and COMn links are: the working directory.
    std::filesystem::path workDir;
    // The directory of the program, where every log save leaves its fixed copy.
    QString programDir;
    // The save-file dialog: shows the current name, returns the chosen one or "" on cancel.
    std::function<QString(const QString&)> chooseSaveFile;
    // Opens an address in the desktop's browser, without waiting for it.
    std::function<void(const QUrl&)> openUrl;
    // Milliseconds on a clock that never jumps, for the trend and the time since the last
    // frame; tests hand in their virtual clock.
    std::function<std::int64_t()> monotonicMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
};

// Wires the window's controls to the program's logic: serial bytes into the assembler,
// readings onto the channel panels, the radios and menu to the mode, the settings save
// button to the limit store, and the banner timer. Owns everything but the window.
class ClockTestApp final : public QObject {
    Q_OBJECT
public:
    static constexpr int kStartPort = 3;

    ClockTestApp(MainWindow& window, AppServices services);
    ~ClockTestApp() override;

    // The start-up steps that follow the window's creation: fresh assembler, mode S/D,
    // port COM3 opened, the S/D limit loaded.
    void windowCreated();

    void selectMode(MeasureMode mode);
    void choosePort(int index);  // drop-down item index 0 to 5
    // One chunk as read from the port, at the monotonic clock's time now.
    void acceptBytes(const QByteArray& bytes);
    void clearLog(int k);
    void saveLog(int k);

    MainWindow& window() { return window_; }
    FrameAssembler& assembler() { return assembler_; }
    ReadingDecoder& decoder() { return decoder_; }
    ChannelPanel& panel(int k) { return *panels_[static_cast<std::size_t>(k - 1)]; }
    const LimitText& limit() const { return limit_; }
    LimitStore& limitStore() { return *store_; }
    SerialLink& serial() { return *serial_; }
    LogExporter& exporter() { return exporter_; }
    const BannerScroller& banner() const { return banner_; }
    SidePanel& sidePanel() { return *side_; }

private:
    void wireControls();
    void refreshPortTips();
    void armQuietTimer();
    void onLineQuiet();

    MainWindow& window_;
    AppServices services_;
    FrameAssembler assembler_;
    ReadingDecoder decoder_;
    LimitText limit_;
    std::array<std::unique_ptr<WindowChannelView>, 5> views_;
    std::array<std::unique_ptr<ChannelPanel>, 5> panels_;
    std::unique_ptr<WindowSettings> settings_;
    std::unique_ptr<LimitStore> store_;
    std::unique_ptr<ModeSelector> modes_;
    std::unique_ptr<SerialLink> serial_;
    LogExporter exporter_;
    BannerScroller banner_;
    Timer* bannerTimer_ = nullptr;
    // Fires when the assembler's deadline comes, to confirm a frame the line left alone.
    Timer* quietTimer_ = nullptr;
    // Last, so it goes first: no late signal from the port reaches it half torn down.
    std::unique_ptr<SidePanel> side_;
};

}  // namespace clocktest
