// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace clocktest {

// The core words what it tells a person in Chinese, and every such text goes through
// translate(context, text) with both as string literals, so Qt's lupdate finds them where
// they are written. Until the shell installs a translator the Chinese text is the answer;
// the shell's translator looks the text up in the chosen language. Only texts for the
// window and its messages go through here: log lines, files and the record are data and
// stay the same bytes whatever the language.
using Translator = std::string (*)(const char* context, const char* text);

// nullptr puts the Chinese texts back. Safe to call while other threads translate.
void setTranslator(Translator translator);
std::string translate(const char* context, const char* text);

// pattern with %1 … %9 replaced by args[0] … args[8] in one pass, so an argument that
// itself holds "%1" (a path, a device name) stays as it is. A %n without its argument is
// left as it is.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace clocktest
