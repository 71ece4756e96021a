// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/display/trend_data.h"

namespace clocktest {

// The trend of channels 1 to 5 over the last five minutes in the current unit, with the
// limit drawn as a band. Readings only update the data; the picture is redrawn by
// refreshTick(), which the program calls every 100 ms.
class TrendPlot final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kIdleRepaintMs = 1000;

    TrendPlot(std::function<std::int64_t()> clockMs, QWidget* parent = nullptr);

    void append(int channel, double value) {
        data_.append(channel, clockMs_(), value);
        dirty_ = true;
    }
    // Readings in another unit cannot share the axis with the old ones: starts empty.
    void startSegment(std::string_view unit);
    void setLimit(double limit);
    // The plot is drawn in the design's pixels, this many device-independent pixels each
    // (below 1 when the whole window is drawn smaller).
    void setScale(double scale) {
        scale_ = scale;
        update();
    }
    // Repaints when something changed since the last repaint, and otherwise once a second
    // so the time axis moves on while nothing arrives.
    void refreshTick();

    const TrendData& data() const { return data_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<std::int64_t()> clockMs_;
    TrendData data_;
    QString axisTitle_;
    double limit_ = 0.0;
    double scale_ = 1.0;
    bool dirty_ = true;
    std::int64_t lastRepaintMs_ = 0;
};

}  // namespace clocktest
