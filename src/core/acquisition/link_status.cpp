// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acquisition/link_status.h"

#include <charconv>
#include <string_view>

#include "core/text/words.h"

namespace clocktest {

namespace {

// Turns a LinkStatus snapshot into the text of the status line. linkStateText words the port's
// state, with separate branches for open and not open that add hints, faults and gaps;
// linkStatusText puts the counters' line beneath it. The helpers above them format counts,
// durations and clock times, and nothing is kept between calls.
std::string countText(std::uint64_t n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, res.ptr);
}

constexpr std::string_view kNone = "—";

std::string elapsedText(std::int64_t ms) {
    // Zero and negative durations both read "0 s"; others are cut to whole seconds, so 59999 ms
    // gives "59 s".
    const std::int64_t s = ms > 0 ? ms / 1000 : 0;
    if (s < 60) return countText(static_cast<std::uint64_t>(s)) + " s";
    if (s < 3600) return countText(static_cast<std::uint64_t>(s / 60)) + " min " +
                         countText(static_cast<std::uint64_t>(s % 60)) + " s";
    // From an hour on the seconds are left out: 3725000 ms is 3725 s, which gives 1 h and 125 / 60
    // = 2 min.
    return countText(static_cast<std::uint64_t>(s / 3600)) + " h " +
           countText(static_cast<std::uint64_t>(s % 3600 / 60)) + " min";
}

// A short gap is worth its tenths: a reconnect takes well under a second.
std::string gapLengthText(std::int64_t ms) {
    if (ms >= 10'000) return elapsedText(ms);
    // Tenths are cut, not rounded: 1290 ms is 12 tenths, shown as "1.2 s".
    const std::int64_t tenths = ms > 0 ? ms / 100 : 0;
    return countText(static_cast<std::uint64_t>(tenths / 10)) + "." + countText(static_cast<std::uint64_t>(tenths % 10)) +
           " s";
}

std::string clockText(const WallTime& t) {
    const LocalTime l = t.local();
    auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return two(l.hour) + ":" + two(l.minute) + ":" + two(l.second);
}

}  // namespace

std::string linkStatusText(const LinkStatus& status) {
    std::string text = linkStateText(status);
    text += "\n" + fill(translate("LinkStatus", "已收 %1 帧 · 丢弃坏帧 %2 帧 · 重同步丢弃 %3 字节 · 距上一帧 %4"),
                        {countText(status.frames), countText(status.framesDropped), countText(status.bytesDropped),
                         status.msSinceLastFrame ? elapsedText(*status.msSinceLastFrame) : std::string(kNone)});
    return text;
}

std::string linkStateText(const LinkStatus& status) {
    std::string text = fill(translate("LinkStatus", "%1 → %2："), {status.port, status.device});
    if (status.open) {
        text += translate("LinkStatus", "已打开");
        // Tested before silentMs, because a port with no UART is silent too and advice about
        // cables would mislead.
        if (status.noUart) {
            text += translate("LinkStatus",
                              "，但这是主板上没有串口芯片的空端口，不会有数据 — 请插上 USB 串口适配器，在下面的列表中选中它并绑定");
        } else if (status.silentMs) {
            text += fill(translate("LinkStatus",
                                   "，但 %1 没有收到数据 — 请检查测试仪是否开机、连线和所选串口。检测到的串口：%2"),
                         {elapsedText(*status.silentMs), status.detected});
        }
        // An open port tells only of a gap that has ended; an ongoing one is worded in the other
        // branch.
        if (status.gap && !status.gap->ongoing)
            text += "\n" + fill(translate("LinkStatus", "%1 起断开 %2，已自动重新打开"),
                                {clockText(status.gap->since), gapLengthText(status.gap->lengthMs)});
    } else {
        text += translate("LinkStatus", "未打开");
        if (status.fault != PortFault::None) text += " — " + portFaultText(status.fault, status.faultDetail);
        // The ongoing gap's text already promises the automatic reopening, so retryMs counts only
        // when there is no such gap.
        if (status.gap && status.gap->ongoing)
            text += "\n" + fill(translate("LinkStatus", "%1 起断开，已 %2；设备回来后自动重新打开"),
                                {clockText(status.gap->since), elapsedText(status.gap->lengthMs)});
        else if (status.retryMs > 0)
            text += "\n" + translate("LinkStatus", "设备可用时自动打开");
        if (status.fault == PortFault::NotFound || status.fault == PortFault::Vanished)
            text += fill(translate("LinkStatus", "。检测到的串口：%1"), {status.detected});
    }
    return text;
}

}  // namespace clocktest
