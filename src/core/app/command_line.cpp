// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/app/command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/text/words.h"

namespace clocktest {

namespace {

// Options QGuiApplication and QApplication take from the command line (single dash, or
// double as Qt also accepts), with whether a value follows.
struct QtOption {
    // Stored without dashes, because qtOption strips them before comparing.
    std::string_view name;
    bool takesValue;
};
// takesValue decides whether parseCommandLine skips the next argument. A wrong flag would either
// report the value as a surplus argument or swallow the option that follows.
constexpr std::array kQtOptions{
    QtOption{"platform", true},   QtOption{"platformpluginpath", true}, QtOption{"platformtheme", true},
    QtOption{"plugin", true},     QtOption{"qwindowgeometry", true},    QtOption{"qwindowicon", true},
    QtOption{"qwindowtitle", true}, QtOption{"session", true},          QtOption{"style", true},
    QtOption{"stylesheet", true}, QtOption{"display", true},            QtOption{"geometry", true},
    QtOption{"name", true},       QtOption{"title", true},              QtOption{"reverse", false},
    QtOption{"widgetcount", false}, QtOption{"nograb", false},          QtOption{"dograb", false},
    QtOption{"sync", false},
};

const QtOption* qtOption(std::string_view arg) {
    // The double dash is tested first, since "--style" also starts with a single one and would be
    // left as "-style".
    if (arg.starts_with("--")) arg.remove_prefix(2);
    else if (arg.starts_with("-")) arg.remove_prefix(1);
    else return nullptr;
    // "-style=fusion" is looked up as "style".
    if (const auto eq = arg.find('='); eq != std::string_view::npos) arg = arg.substr(0, eq);
    const auto* found = std::find_if(kQtOptions.begin(), kQtOptions.end(),
                                     [arg](const QtOption& o) { return o.name == arg; });
    // The pointer leads into the constant table, so it stays valid for the whole run.
    return found == kQtOptions.end() ? nullptr : found;
}

// "--name" or "--name=value": the name; anything else as it is.
std::string_view optionName(std::string_view arg) {
    // Without "=" find returns npos, and substr then keeps the whole argument.
    if (arg.starts_with("--")) return arg.substr(0, arg.find('='));
    return arg;
}

}  // namespace

std::optional<Language> languageOnCommandLine(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // An unknown language name does not end the search; the first name that languageFromName
        // recognises wins. A final "--language" with no value is passed over.
        if (arg == "--language" && i + 1 < args.size()) {
            if (const auto l = languageFromName(args[i + 1])) return l;
        } else if (arg.starts_with("--language=")) {
            // 11 is the length of "--language=".
            if (const auto l = languageFromName(arg.substr(11))) return l;
        }
    }
    return std::nullopt;
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    bool help = false, version = false, headless = false;
    // This first pass runs over all arguments before any is judged. Help therefore works wherever
    // it stands, even beside a bad option, and the second pass already knows about --headless when
    // it meets an earlier --scale.
    for (const std::string& a : args) {
        const std::string_view name = optionName(a);
        help = help || name == "--help" || name == "-h";
        version = version || name == "--version";
        headless = headless || name == "--headless";
    }
    if (help || version) {
        line.action = help ? StartAction::Help : StartAction::Version;
        return line;
    }
    line.action = headless ? StartAction::Headless : StartAction::Window;

    // The loop ends at the first error, so the message names the earliest problem.
    for (std::size_t i = 0; i < args.size() && line.error.empty(); ++i) {
        const std::string_view arg = args[i];
        const std::string_view name = optionName(arg);
        if (name == "--headless") continue;
        if (name == "--language" || name == "--scale") {
            // Its value, whether after "=" or as the next argument, is read by parseStartOptions.
            std::vector<std::string> one{args[i]};
            // arg equals name only when there is no "=". The value is then the next argument, and
            // ++i consumes it so that the loop does not judge it as an argument of its own.
            if (arg == name && i + 1 < args.size()) one.push_back(args[++i]);
            const StartOptions o = parseStartOptions(one);
            // The order matters: a bad value is reported before the clash with --headless, and
            // what is neither an error nor a language must be --scale.
            if (!o.error.empty()) line.error = o.error;
            else if (o.language) line.language = o.language;
            else if (headless) line.error = translate("CommandLine", "--scale 只用于窗口，不能与 --headless 同用");
            else line.scale = o.scale;
            continue;
        }
        // Headless arguments are passed on unjudged and in order, so this has to come before the
        // Qt and unknown-option checks.
        if (headless) {
            line.headlessArgs.emplace_back(arg);
            continue;
        }
        if (const QtOption* qt = qtOption(arg)) {
            // Qt takes it, and its value, when the QApplication starts.
            if (qt->takesValue && arg.find('=') == std::string_view::npos) {
                if (i + 1 >= args.size())
                    line.error = fill(translate("CommandLine", "%1 后面缺少值"), {arg});
                // Steps over the value, so "fusion" in "-style fusion" is not reported as surplus.
                // When the value is missing, i passes the end and the loop condition stops there.
                ++i;
            }
            continue;
        }
        // A lone "-" is treated as a file name, not as an option.
        if (arg.starts_with("-") && arg != "-")
            line.error = fill(translate("CommandLine", "不认识的选项“%1”"), {arg});
        else
            line.error = fill(translate("CommandLine", "多余的参数“%1”：窗口程序不读文件名"), {arg});
    }
    return line;
}

}  // namespace clocktest
