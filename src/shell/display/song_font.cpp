// SPDX-License-Identifier: GPL-3.0-or-later
// Apart from look.cpp so the shift report, which needs Qt's GUI module but no widgets,
// draws in the same face as the window.
#include "shell/display/look.h"

#include <QStringList>

namespace clocktest {

QFont songFont(int pixelSize, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("AR PL UMing CN"),
                      QStringLiteral("AR PL UMing TW"), QStringLiteral("Noto Serif CJK SC")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QFont withoutShaping(QFont font) {
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

}  // namespace clocktest
