// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A virtual X display (Xvfb) of its own, and xdotool to click and type on it: the real
// program's window gets real key and mouse events from the X server, as from a barcode
// scanner (a keyboard to the computer) and an operator's mouse.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPoint>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

extern char** environ;

namespace clocktest::testing {

class XDisplay {
public:
    XDisplay() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string fd = std::to_string(fds[1]);
        // Large enough that the window is drawn at its designed size.
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp", nullptr};
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The server writes its display number once it takes connections.
        std::string number;
        char c;
        while (pid_ != 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~XDisplay() {
        if (pid_ == 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string& name() const { return name_; }

    // Runs xdotool on this display; its standard output, and whether it succeeded.
    bool xdotool(const std::string& arguments, std::string* out = nullptr) const {
        const std::string command = "DISPLAY=" + name_ + " xdotool " + arguments;
        FILE* p = ::popen(command.c_str(), "r");
        if (!p) return false;
        std::string text;
        char buf[256];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
        if (out) *out = text;
        return ::pclose(p) == 0;
    }

    // The program's visible top-level window: its id, and its place and size on the screen.
    bool findWindow(pid_t pid, std::chrono::seconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        std::string out;
        while (std::chrono::steady_clock::now() < until) {
            if (xdotool("search --onlyvisible --pid " + std::to_string(pid), &out) && !out.empty()) {
                window_ = out.substr(0, out.find('\n'));
                std::string geometry;
                if (!xdotool("getwindowgeometry --shell " + window_, &geometry)) return false;
                const auto field = [&](const char* key) {
                    const auto at = geometry.find(key);
                    return at == std::string::npos ? -1 : std::stoi(geometry.substr(at + std::string(key).size()));
                };
                x_ = field("X=");
                y_ = field("Y=");
                width_ = field("WIDTH=");
                height_ = field("HEIGHT=");
                if (width_ > 0 && height_ > 0) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    int width() const { return width_; }
    int height() const { return height_; }

    // Clicks the place of the program's window where `like` is in `window`, a window
    // built by the same code in this process. The window's client area has a fixed
    // layout; on a screen large enough for it, it fills the program's window below the
    // menu bar, whatever size the window in this process was given.
    bool clickLike(const QWidget& window, const QWidget& like) const {
        const QWidget* client = window.findChild<QWidget*>(QStringLiteral("client"));
        if (!client || width_ != client->width()) return false;
        const QPoint at = like.mapTo(client, like.rect().center());
        const int px = x_ + at.x();
        const int py = y_ + height_ - client->height() + at.y();
        return xdotool("mousemove --sync " + std::to_string(px) + " " + std::to_string(py) + " click 1");
    }
    // Keys as a scanner types them: the text, then Enter.
    bool scan(const std::string& code) const {
        return xdotool("type --delay 5 '" + code + "'") && xdotool("key Return");
    }
    bool key(const std::string& keys) const { return xdotool("key " + keys); }

private:
    pid_t pid_ = 0;
    std::string name_;
    std::string window_;
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};

}  // namespace clocktest::testing
