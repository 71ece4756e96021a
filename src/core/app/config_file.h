// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace clocktest {

// The program's settings beside the limit files' per-mode limits: which central server to
// forward to, the serial-number pattern, the language. One INI file,
// $XDG_CONFIG_HOME/clocktest/clocktest.conf (~/.config/clocktest/clocktest.conf):
//
//   [central]
//   url=postgresql://bench@db.example/clocks
//
// Lines are "key=value" under a "[section]"; the value is everything after the first '='
// with the spaces around it removed; ';' and '#' begin comment lines. Unknown sections and
// keys are kept and written back, so a newer program's settings survive an older one.
class ConfigFile {
public:
    // $XDG_CONFIG_HOME/clocktest/clocktest.conf, or ~/.config/... when that is unset.
    static std::filesystem::path defaultPath();

    // A missing file reads as empty; a file that cannot be read too, with the reason in
    // error() (the program then runs on its defaults).
    static ConfigFile load(const std::filesystem::path& path);
    static ConfigFile parse(std::string_view text);

    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    void set(const std::string& section, const std::string& key, const std::string& value);
    std::string serialize() const;
    // Writes the file atomically (a temporary file renamed over it), making its folder.
    // Returns false with the system's reason in *why.
    bool save(const std::filesystem::path& path, std::string* why = nullptr) const;

    const std::string& error() const { return error_; }

private:
    std::map<std::string, std::map<std::string, std::string>> sections_;
    std::string error_;
};

}  // namespace clocktest
