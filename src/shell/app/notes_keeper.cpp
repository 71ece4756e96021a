// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/app/notes_keeper.h"

#include <QLoggingCategory>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "core/files/file_write.h"
#include "shell/display/log_box.h"

namespace clocktest {

namespace {

// Holds unsaved log box text in a recovery file and reads it back. An edit restarts a timer; when
// it fires, write() copies the text of the boxes flagged as edited and hands the bytes to a
// std::async task, whose future sits in pending_. The next write, the removal of the file and the
// destructor first wait for that future, so at most one write is in flight. load() parses the same
// format, and restore() refills the boxes and flags them again.
Q_LOGGING_CATEGORY(lcNotes, "clocktest.notes", QtInfoMsg)

// "clocktest-notes 1\n", then for each box kept: "channel K BYTES\n", BYTES of UTF-8 text
// (the box's text with CR LF), "\n".
constexpr std::string_view kMagic = "clocktest-notes 1\n";

}  // namespace

NotesKeeper::NotesKeeper(TimerFactory& timers, const PerChannel<LogBox*>& boxes, std::filesystem::path directory,
                         QObject* parent)
    : QObject(parent), boxes_(boxes), directory_(std::move(directory)), timer_(timers.createTimer("笔记保存"), [this] {
          timer_.setPeriod(0);
          write();
      }) {
    for (int k = kFirstChannel; k <= kLastChannel; ++k)
        connect(boxes_[k], &LogBox::userEdited, this, &NotesKeeper::onEdited);
}

NotesKeeper::~NotesKeeper() {
    timer_ = {};  // no autosave may start while the last write is awaited
    waitForWrite();
}

void NotesKeeper::onEdited() {
    // Restarted by every key: the file is written once the typing pauses.
    timer_.setPeriod(kAutosaveMs);
}

std::vector<int> NotesKeeper::unsavedChannels() const {
    std::vector<int> channels;
    for (int k = kFirstChannel; k <= kLastChannel; ++k)
        if (boxes_[k]->hasUnsavedEdits()) channels.push_back(k);
    return channels;
}

void NotesKeeper::saved(int channel) {
    if (!isChannel(channel)) return;
    // Cleared before write(), which picks boxes by this flag: with 2 and 4 unsaved and 2 just
    // saved, the new file holds channel 4 alone.
    boxes_[channel]->setUnsavedEdits(false);
    // The file keeps only what is unsaved; it is rewritten (or removed) at once.
    timer_.setPeriod(0);
    write();
}

void NotesKeeper::waitForWrite() {
    // The future is invalid before the first write and again after get(), and get() may not be
    // called on it then.
    if (!pending_.valid()) return;
    const int failure = pending_.get();
    if (failure != 0)
        qCWarning(lcNotes).noquote() << "the recovery file" << QString::fromStdString(filePath().string())
                                     << "was not written:" << QString::fromStdString(writeErrorText(failure));
}

void NotesKeeper::write() {
    std::string bytes(kMagic);
    bool any = false;
    for (int k = kFirstChannel; k <= kLastChannel; ++k) {
        if (!boxes_[k]->hasUnsavedEdits()) continue;
        const QByteArray text = boxes_[k]->text().toUtf8();
        // The length counts UTF-8 bytes, not characters: a text of 语言 in box 2 gives "channel 2
        // 6". Because load() goes by length, the text may itself contain line breaks or lines that
        // look like a header.
        bytes += "channel " + std::to_string(k) + " " + std::to_string(text.size()) + "\n";
        bytes.append(text.constData(), static_cast<std::size_t>(text.size()));
        bytes += '\n';
        any = true;
    }
    // The last write is ended first, so the writes land in order.
    waitForWrite();
    ++writes_;
    if (!any) {
        std::error_code ec;
        std::filesystem::remove(filePath(), ec);
        return;
    }
    // The task owns its copies of the path and the bytes, so it touches neither this object nor
    // the boxes from its thread.
    pending_ = std::async(std::launch::async, [file = filePath(), bytes = std::move(bytes)] {
        return writeWholeFile(file, bytes, LinkPolicy::Refuse);
    });
}

void NotesKeeper::writeNow() {
    timer_.setPeriod(0);
    write();
    waitForWrite();
}

void NotesKeeper::discard() {
    timer_.setPeriod(0);
    // Waited for before the removal, or a write still running could put the file back.
    waitForWrite();
    std::error_code ec;
    std::filesystem::remove(filePath(), ec);
}

std::optional<NotesKeeper::Texts> NotesKeeper::load() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(filePath(), ec);
    // A missing file sets ec, so a start with nothing to recover ends here.
    if (ec || size > kLargestFile) return std::nullopt;
    std::ifstream in(filePath(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!bytes.starts_with(kMagic)) return std::nullopt;
    Texts texts;
    bool any = false;
    std::string_view rest = std::string_view(bytes).substr(kMagic.size());
    // A damaged or foreign file gives back what is whole up to the damage, nothing after.
    while (rest.starts_with("channel ")) {
        rest.remove_prefix(8);
        int channel = 0;
        std::size_t length = 0;
        auto r = std::from_chars(rest.data(), rest.data() + rest.size(), channel);
        if (r.ec != std::errc() || !isChannel(channel) || r.ptr == rest.data() + rest.size() || *r.ptr != ' ') break;
        rest.remove_prefix(static_cast<std::size_t>(r.ptr - rest.data()) + 1);
        r = std::from_chars(rest.data(), rest.data() + rest.size(), length);
        if (r.ec != std::errc() || r.ptr == rest.data() + rest.size() || *r.ptr != '\n') break;
        rest.remove_prefix(static_cast<std::size_t>(r.ptr - rest.data()) + 1);
        // The text must be followed by its newline, so length 4 needs at least 5 bytes left.
        // Comparing this way avoids length + 1, which could overflow on a damaged count.
        if (length >= rest.size() || rest[length] != '\n') break;
        texts[static_cast<std::size_t>(channel - kFirstChannel)] =
            QString::fromUtf8(rest.data(), static_cast<qsizetype>(length));
        rest.remove_prefix(length + 1);
        any = true;
    }
    if (!any) return std::nullopt;
    return texts;
}

void NotesKeeper::restore(const Texts& texts) {
    for (int k = kFirstChannel; k <= kLastChannel; ++k) {
        const auto& text = texts[static_cast<std::size_t>(k - kFirstChannel)];
        // Tests for an absent text, not an empty one: a box that was edited down to nothing is
        // restored as empty and unsaved.
        if (!text) continue;
        boxes_[k]->setText(*text);
        boxes_[k]->setUnsavedEdits(true);
    }
}

}  // namespace clocktest
