// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QString>
#include <string_view>

class QFrame;
class QWidget;

namespace clocktest {

// The core speaks UTF-8; every text it hands the window goes through here.
inline QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The Song face the layout asks for; fontconfig falls back to an installed Song-style CJK
// face where SimSun itself is missing.
QFont songFont(int pixelSize, bool bold = false);

// The same face laid out without HarfBuzz, for text that is only Latin, digits, signs and
// Han characters: the Song faces have no kerning or ligatures there, so the pixels are the
// same, and laying out a value box's or a log line's text costs about a fifth less. Not for
// text a user may write in a script that joins or combines (Arabic, Devanagari), which
// would then show unjoined.
QFont withoutShaping(QFont font);

// Boxes that show values keep a white ground whatever the style's default.
void setWhiteBackground(QWidget* w);

// Sets a bar's colour from a 0x00BBGGRR value.
void setBarColour(QFrame* bar, unsigned colourValue);

}  // namespace clocktest
