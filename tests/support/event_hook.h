// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QEvent>
#include <QObject>
#include <functional>

namespace clocktest::testing {

// Calls a function for each event of one type that reaches an object. It is the object's
// own filter, so it sees only what the application's filters let through: a repaint
// request the window holds back is not seen until it is delivered.
class EventHook final : public QObject {
public:
    EventHook(QObject* object, QEvent::Type type, std::function<void()> onEvent = {})
        : type_(type), onEvent_(std::move(onEvent)) {
        object->installEventFilter(this);
    }
    int count() const { return count_; }

    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() != type_) return false;
        ++count_;
        if (onEvent_) onEvent_();
        return false;
    }

private:
    QEvent::Type type_;
    std::function<void()> onEvent_;
    int count_ = 0;
};

}  // namespace clocktest::testing
