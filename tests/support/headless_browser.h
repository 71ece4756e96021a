// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A real headless Chromium (Debian's chromium), driven through its DevTools protocol over
// a pipe (--remote-debugging-pipe: commands on its fd 3, answers on its fd 4, each message
// ended by a NUL byte). One page; navigate, run an expression in it, read the value.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace browser_test {

// Runs a browser as a child process and turns each request into a blocking exchange over two
// pipes. The constructor forks the browser and attaches to a page; the session id it gets back
// ties later navigations and evaluations to that page. Each request goes through command(), which
// sends one message and reads until the answer with the same id arrives. The id counter, read
// buffer and pipes are shared without a lock, so calls on one object must not overlap. Failures
// are thrown as std::runtime_error.
inline std::string chromiumPath() {
    for (const char* p : {"/usr/bin/chromium", "/usr/lib/chromium/chromium"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

class HeadlessBrowser {
public:
    using Json = nlohmann::json;

    explicit HeadlessBrowser(const std::filesystem::path& profileDir) {
        const std::string exe = chromiumPath();
        if (exe.empty()) throw std::runtime_error("chromium is not installed (scripts/setup installs it)");
        int toBrowser[2], fromBrowser[2];
        if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        // Built before the fork because the child of a threaded process may make only
        // async-signal-safe calls until exec, which rules out allocating a string there.
        const std::string profile = "--user-data-dir=" + profileDir.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toBrowser[0], 3);
            ::dup2(fromBrowser[1], 4);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execl(exe.c_str(), exe.c_str(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                    "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--remote-debugging-pipe", "--window-size=1280,900", profile.c_str(), "about:blank",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toBrowser[0]);
        ::close(fromBrowser[1]);
        // With the child's ends closed here, the browser's exit gives read() an end of file
        // instead of a wait until the deadline.
        out_ = toBrowser[1];
        in_ = fromBrowser[0];
        // An empty session addresses the browser itself; no page is attached yet.
        const Json targets = command("Target.getTargets", {}, {});
        std::string target;
        for (const auto& t : targets["targetInfos"])
            if (t["type"] == "page") target = t["targetId"];
        if (target.empty()) target = command("Target.createTarget", {{"url", "about:blank"}}, {})["targetId"];
        // With flatten, the page's messages share this pipe and are told apart by a top-level
        // sessionId, which command() adds.
        session_ = command("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {})["sessionId"];
    }
    ~HeadlessBrowser() {
        ::close(out_);
        ::close(in_);
        // kill() takes -1 as every process the caller may signal, so a failed fork's pid must not
        // get there.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Up to 100 waits of 50 ms, about 5 s, for a normal exit.
            for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // If the loop already reaped the child, this returns -1 rather than 0, and no SIGKILL
            // goes to a stale pid.
            if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
    }
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    // Loads url and waits until the document is complete.
    void open(const std::string& url) {
        command("Page.navigate", {{"url", url}}, session_);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            // The address is checked too, since the previous page may still report complete. The
            // url must be spelled as the browser reports it: a redirect or an added trailing slash
            // never matches and ends in the timeout.
            const Json v = evaluate("location.href + ' ' + document.readyState");
            if (v.is_string() && v.get<std::string>() == url + " complete") return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the page did not load: " + url);
    }

    // The expression's value in the page, as JSON (strings, numbers, arrays of them).
    Json evaluate(const std::string& expression) {
        const Json r = command("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session_);
        if (r.contains("exceptionDetails")) throw std::runtime_error("the page threw: " + r["exceptionDetails"].dump());
        // An undefined result carries no value member and comes back as null.
        return r["result"].value("value", Json());
    }

private:
    Json command(const std::string& method, const Json& params, const std::string& session) {
        Json msg = {{"id", ++lastId_}, {"method", method}, {"params", params.is_null() ? Json::object() : params}};
        if (!session.empty()) msg["sessionId"] = session;
        std::string text = msg.dump();
        // dump() escapes control characters, so this NUL is the only one in the message.
        text.push_back('\0');
        for (std::size_t sent = 0; sent < text.size();) {
            const ssize_t n = ::write(out_, text.data() + sent, text.size() - sent);
            if (n <= 0) throw std::runtime_error("chromium closed its pipe");
            sent += static_cast<std::size_t>(n);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            // One read may bring part of a message or several, so whole messages are cut from the
            // buffer and the rest stays for the next pass or call.
            const auto nul = buffer_.find('\0');
            if (nul == std::string::npos) {
                pollfd p{in_, POLLIN, 0};
                // The 200 ms limit lets the loop look at its deadline while the browser is silent.
                if (::poll(&p, 1, 200) <= 0) continue;
                char chunk[65536];
                const ssize_t n = ::read(in_, chunk, sizeof chunk);
                if (n <= 0) throw std::runtime_error("chromium ended");
                buffer_.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            const Json answer = Json::parse(buffer_.substr(0, nul));
            buffer_.erase(0, nul + 1);
            // Ids start at 1, so an event, read as -1, never matches. If request 4 timed out, its
            // late answer is dropped while 5 is awaited.
            if (answer.value("id", -1) != lastId_) continue;  // events and older answers
            if (answer.contains("error")) throw std::runtime_error(method + ": " + answer["error"].dump());
            return answer["result"];
        }
        throw std::runtime_error(method + ": chromium did not answer");
    }

    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    int lastId_ = 0;
    std::string buffer_;
    std::string session_;
};

}  // namespace browser_test
