// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/app/display_choice.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/app/config_file.h"
#include "core/text/words.h"

namespace clocktest {

namespace {

// "auto" is 0; a number must be 0 or within the limits.
std::optional<double> scaleFromText(std::string_view text) {
    if (text == "auto") return 0.0;
    double value = 0;
    // The whole text must be used up, so "0.8x" is refused. from_chars also reads "inf" and "nan",
    // which the isfinite test turns away.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    // 0 lies below kMinScale but means automatic, so it skips the range check; 0.3 is refused.
    if (value != 0 && (value < kMinScale || value > kMaxScale)) return std::nullopt;
    return value;
}

std::string scaleText(double scale) {
    if (scale == 0) return "auto";
    char buf[32];
    // to_chars gives the shortest text that reads back as the same number, "0.8" for 0.8, so
    // storing and reading a factor does not change it. It writes no terminating zero, hence the
    // string is built from the end pointer.
    const auto res = std::to_chars(buf, buf + sizeof buf, scale);
    return std::string(buf, res.ptr);
}

}  // namespace

std::optional<Language> languageFromName(std::string_view name) {
    if (name == "zh") return Language::Chinese;
    if (name == "en") return Language::English;
    return std::nullopt;
}

const char* languageName(Language language) { return language == Language::English ? "en" : "zh"; }

StartOptions parseStartOptions(const std::vector<std::string>& args) {
    StartOptions options;
    // Reading stops at the first error, so a later one cannot replace its message.
    for (std::size_t i = 0; i < args.size() && options.error.empty(); ++i) {
        const std::string_view arg = args[i];
        for (const std::string_view name : {std::string_view("--language"), std::string_view("--scale")}) {
            std::optional<std::string_view> value;
            if (arg == name) {
                if (i + 1 >= args.size()) {
                    options.error = fill(translate("CommandLine", "%1 后面缺少值"), {name});
                    break;
                }
                // The next argument is consumed as the value whatever it looks like: in
                // "--language --scale" the value is "--scale", which is then refused as a
                // language.
                value = args[++i];
            } else if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
                // "--scale=" yields an empty value, which scaleFromText refuses.
                value = arg.substr(name.size() + 1);
            } else {
                // Tries the other name; an argument that matches neither, such as "--headless",
                // passes without an error.
                continue;
            }
            if (name == "--language") {
                options.language = languageFromName(*value);
                if (!options.language)
                    options.error = fill(translate("CommandLine", "--language 只能是 zh（中文）或 en（English），不是“%1”"), {*value});
            } else {
                options.scale = scaleFromText(*value);
                if (!options.scale)
                    options.error = fill(translate("CommandLine", "--scale 只能是 auto、0 或 0.5 到 4 之间的数，不是“%1”"), {*value});
            }
            break;
        }
    }
    return options;
}

DisplayChoice displayChoice(const ConfigFile& config) {
    DisplayChoice choice;
    // The fallback also covers a name that languageFromName does not know, so a bad entry does not
    // stop the start.
    if (const auto name = config.get("window", "language"))
        choice.language = languageFromName(*name).value_or(Language::Chinese);
    if (const auto scale = config.get("window", "scale")) choice.scale = scaleFromText(*scale).value_or(0);
    return choice;
}

// Changes only the config in memory; the caller has to save it.
void storeDisplayChoice(ConfigFile& config, const DisplayChoice& choice) {
    config.set("window", "language", languageName(choice.language));
    config.set("window", "scale", scaleText(choice.scale));
}

double fitScale(double designWidth, double designHeight, double availableWidth, double availableHeight) {
    if (designWidth <= 0 || designHeight <= 0 || availableWidth <= 0 || availableHeight <= 0) return 1;
    // The tighter direction decides: 1000 x 800 in 900 x 700 gives min(0.9, 0.875) = 0.875.
    const double fits = std::min(availableWidth / designWidth, availableHeight / designHeight);
    if (fits >= 1) return 1;
    // Rounding down keeps the window inside the screen, so 0.875 becomes 0.87. An exact fit of 0.5
    // is raised to kMinFitScale, and the window is then larger than the screen.
    return std::max(kMinFitScale, std::floor(fits * 100) / 100);
}

}  // namespace clocktest
