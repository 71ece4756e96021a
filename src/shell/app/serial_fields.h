// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <string_view>

#include "core/acquisition/channels.h"
#include "core/acquisition/measure_mode.h"
#include "core/units/serial_pattern.h"
#include "core/units/unit_book.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace clocktest {

// One serial-number field per channel in the right-hand panel, for a barcode scanner that
// types the code and presses Enter. Enter checks the field against the pattern: an accepted
// serial goes to the channel and the next channel's field takes the focus with its text
// selected, so five units scan in a row without the mouse and a rescan replaces the old
// code. A rejected scan is told beside its field, in red, at once and without a message box
// that would swallow the next scan; the field keeps the focus with the text selected for
// the rescan, and the channel has no serial until then: its readings are never put down to
// the unit that was there before. Leaving a changed field applies it as Enter would.
class SerialFields final : public QObject {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 25;

    // Lays the rows out in parent from top down.
    SerialFields(QWidget* parent, int top);

    // Called with (channel, serial) for every accepted change, and with "" after a rejection.
    void setOnChange(std::function<void(int, const std::string&)> onChange) { onChange_ = std::move(onChange); }
    void setPattern(SerialPattern pattern);
    const SerialPattern& pattern() const { return pattern_; }

    // The unit now on the channel (serial, "" for none) under the mode and limit in force:
    // its readings so far and verdict beside the field. Null tally: no reading yet.
    void showUnit(int channel, std::string_view serial, const UnitTally* tally, MeasureMode mode);

    // Puts back a serial the record kept from a run that ended in a crash, as accepted
    // then, and tells onChange as a scan would.
    void restore(int channel, const std::string& serial);

    QLineEdit* field(int channel) const { return fields_[channel]; }
    QLabel* note(int channel) const { return notes_[channel]; }
    QPushButton* patternButton() const { return patternButton_; }
    // True while the channel's field shows a rejected scan.
    bool rejected(int channel) const { return rejected_[channel]; }

private:
    void submit(int channel, bool moveOn);
    void paint(int channel, bool red);
    void setNote(int channel, const QString& text, const QColor& colour);

    SerialPattern pattern_;
    std::function<void(int, const std::string&)> onChange_;
    PerChannel<QLineEdit*> fields_{};
    PerChannel<QLabel*> notes_{};
    PerChannel<QString> submitted_;  // the text last checked, so Enter then focus loss checks once
    PerChannel<bool> rejected_{};
    QPushButton* patternButton_ = nullptr;
};

}  // namespace clocktest
