// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file: read, changed and saved (0600, through files/file_write.h).
#include "core/app/config_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/files/file_write.h"

namespace clocktest {

namespace {

// Converts between INI text and a map of sections, each holding its keys and values as trimmed
// strings. load reads the whole file and hands it to parse, get and set work on the map alone, and
// save writes what serialize makes of it. A change made with set therefore reaches the disk only
// through save. Comments and blank lines are not held in the map, so reading a file and saving it
// drops them and sorts the rest.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    // The result is a view into the caller's text, so whatever is kept must be copied, as parse
    // does.
    return s;
}

}  // namespace

std::filesystem::path ConfigFile::defaultPath() {
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is passed over for HOME.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (xdg && *xdg == '/') base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".config";
    else base = ".";
    return base / "clocktest" / "clocktest.conf";
}

ConfigFile ConfigFile::parse(std::string_view text) {
    ConfigFile config;
    std::string section;
    // A UTF-8 byte order mark would otherwise stick to the first line, and a "[central]" there
    // would not be seen as a header.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // A last line without a line break takes the rest of the text, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        // A lone "[" fails the second test, so the line has at least two characters and size() - 2
        // cannot wrap.
        if (line.front() == '[' && line.back() == ']') {
            section = std::string(trim(line.substr(1, line.size() - 2)));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Keys before the first header go under the empty section name, and a repeated key keeps
        // its last value. "url = a?x=1" gives key "url" and value "a?x=1".
        config.sections_[section][std::string(trim(line.substr(0, eq)))] = std::string(trim(line.substr(eq + 1)));
    }
    return config;
}

ConfigFile ConfigFile::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ConfigFile empty;
        // errno must be read before another call can change it.
        if (errno != ENOENT) empty.error_ = std::strerror(errno);
        return empty;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return parse(bytes.str());
}

std::optional<std::string> ConfigFile::get(std::string_view section, std::string_view key) const {
    const auto s = sections_.find(std::string(section));
    if (s == sections_.end()) return std::nullopt;
    const auto k = s->second.find(std::string(key));
    if (k == s->second.end()) return std::nullopt;
    return k->second;
}

void ConfigFile::set(const std::string& section, const std::string& key, const std::string& value) {
    // A value is one line: a line break would begin a key of its own.
    std::string clean;
    // "a\r\nb" is stored as "a  b", one space for each character replaced.
    for (const char c : value) clean += (c == '\n' || c == '\r') ? ' ' : c;
    sections_[section][key] = std::string(trim(clean));
}

std::string ConfigFile::serialize() const {
    std::string out = "; clocktest settings\n";
    // The map sorts the empty section name first, so its keys come out before any header and parse
    // puts them back where they were.
    for (const auto& [section, keys] : sections_) {
        if (!section.empty()) out += "\n[" + section + "]\n";
        for (const auto& [key, value] : keys) out += key + "=" + value + "\n";
    }
    return out;
}

bool ConfigFile::save(const std::filesystem::path& path, std::string* why) const {
    const auto fail = [why](int err) {
        if (why) *why = std::strerror(err);
        return false;
    };
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.value());
    // 0600 whatever the file had: a central server's address may carry its password. A
    // link at the name is replaced by the file, as this program has always saved it.
    AtomicFile file;
    int error = file.open(path, LinkPolicy::Replace, 0600);
    // Each step runs only while error is 0, so the first failure is the one reported.
    if (error == 0) error = file.write(serialize());
    if (error == 0) error = file.finish();
    return error == 0 || fail(error);
}

}  // namespace clocktest
