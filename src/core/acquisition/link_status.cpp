// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acquisition/link_status.h"

#include <charconv>
#include <string_view>

namespace clocktest {

namespace {

std::string countText(std::uint64_t n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, res.ptr);
}

constexpr std::string_view kNone = "—";

std::string elapsedText(std::optional<std::int64_t> ms) {
    if (!ms) return std::string(kNone);
    const std::int64_t s = *ms > 0 ? *ms / 1000 : 0;
    if (s < 60) return countText(static_cast<std::uint64_t>(s)) + " s";
    if (s < 3600) return countText(static_cast<std::uint64_t>(s / 60)) + " min " +
                         countText(static_cast<std::uint64_t>(s % 60)) + " s";
    return countText(static_cast<std::uint64_t>(s / 3600)) + " h " +
           countText(static_cast<std::uint64_t>(s % 3600 / 60)) + " min";
}

// What the user can do about the commonest reasons a port does not open.
std::string_view openFailureHint(std::string_view error) {
    if (error.find("No such file or directory") != std::string_view::npos) return "（无此设备）";
    if (error.find("Permission denied") != std::string_view::npos)
        return "（无权访问：串口属于 dialout 组，sudo usermod -aG dialout $USER 后重新登录）";
    return {};
}

}  // namespace

std::string linkStatusText(const LinkStatus& status) {
    std::string text = status.port + " → " + status.device + "：";
    if (status.open) {
        text += "已打开";
    } else {
        text += "未打开";
        if (!status.error.empty()) {
            text += " — ";
            text += status.error;
            text += openFailureHint(status.error);
        }
    }
    text += "\n已收 " + countText(status.frames) + " 帧 · 重同步丢弃 " + countText(status.bytesDropped) +
            " 字节 · 距上一帧 " + elapsedText(status.msSinceLastFrame);
    return text;
}

}  // namespace clocktest
