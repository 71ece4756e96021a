// SPDX-License-Identifier: GPL-3.0-or-later
// A screen the whole window fits on, for the benchmarks that paint it.
//
// Qt's offscreen platform makes an 800 × 600 screen; the window (1 835 px wide as designed)
// then scrolls its client area, and channel 5's controls, off to the right, are never
// painted: a benchmark would time four channels' paints and a fifth channel that costs
// less than on any real screen. Made before the QApplication: where the platform is
// offscreen (or not chosen), it is given a 1 920 × 1 080 screen instead.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <system_error>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace clocktest::testing {

class ScreenForWholeWindow {
public:
    ScreenForWholeWindow() {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (!platform.isEmpty() && platform != "offscreen") return;
        config_ = std::filesystem::temp_directory_path() /
                  ("clocktest-bench-screen-" + std::to_string(getpid()) + ".json");
        std::ofstream(config_) << R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                                  R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})"
                               << '\n';
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config_.string()));
    }
    // The platform has read the file once the application is made.
    ~ScreenForWholeWindow() {
        std::error_code ignored;
        if (!config_.empty()) std::filesystem::remove(config_, ignored);
    }
    ScreenForWholeWindow(const ScreenForWholeWindow&) = delete;
    ScreenForWholeWindow& operator=(const ScreenForWholeWindow&) = delete;

private:
    std::filesystem::path config_;
};

}  // namespace clocktest::testing
