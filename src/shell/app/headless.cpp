// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/app/headless.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QString>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/acquisition/link_status.h"
#include "core/acquisition/port_fault.h"
#include "core/acquisition/port_names.h"
#include "core/acquisition/serial_devices.h"
#include "core/judging/verdict.h"
#include "core/text/number_text.h"
#include "core/time/wall_clock.h"
#include "core/display/colours.h"
#include "core/limits/bench_verification.h"
#include "core/limits/limit_store.h"
#include "core/limits/reference_registry.h"
#include "core/record/past_checks.h"
#include "core/record/record_export.h"
#include "core/record/record_listener.h"
#include "core/text/hostile_text.h"
#include "core/text/words.h"
#include "shell/acquisition/acquisition_chain.h"
#include "shell/app/display_setup.h"
#include "shell/time/qt_timer.h"
#include "shell/app/termination_signals.h"

namespace clocktest {

namespace {

// The second half of clocktest --help, after the window's lines (whose usage lines name
// --headless's options).
const char* const kUsage = QT_TRANSLATE_NOOP(
    "Headless",
    "带 --headless 时不开窗口，照窗口的方式读串口、判定并记录；每个读数在标准输出上\n"
    "写成一行 CSV（列与记录的 CSV 导出相同，第一行是列名），说明写在标准错误上。\n"
    "收到 SIGINT、SIGTERM 或 SIGHUP 时结束本次记录并以 0 退出。\n"
    "\n"
    "  --port COMn      打开 COM1 … COM6（默认 COM3），与窗口的端口列表相同：\n"
    "                   工作目录中的 COMn 链接，没有时为 /dev/ttyS(n-1)\n"
    "  --device 路径    直接打开这个设备，例如 /dev/ttyUSB0\n"
    "  --mode 档位      ppm、sd（S/D，默认）或 sm（S/M）\n"
    "  --limit 上下限   判定用的上下限；不给时从工作目录中该档位的上下限文件读\n"
    "                   （sx00.edb、sx01.edb、sx02.edb），与窗口启动时相同\n"
    "  --wait           启动时串口打不开也不退出，像窗口一样等它出现\n"
    "  --block-stdout   标准输出跟不上时等它，哪怕记录因此停下；不加时读数照常记录，\n"
    "                   标准输出放不下的行不写，结束时在标准错误上说明少写了几行\n"
    "  --language zh|en 标准错误上说明的语言；不给时用设置文件中的，也不记入设置文件\n"
    "\n"
    "带 --headless 时的退出码：0 正常结束；1 串口在启动时打不开（没有 --wait）\n"
    "或标准输出写不进去；2 命令行有误。\n");

// Diagnostics are lines of plain words on standard error, written whole; text from a file
// or the command line in them shows its control characters rather than acting on the terminal.
void say(const std::string& text) {
    std::string line = "clocktest: " + visibleText(text);
    if (line.back() != '\n') line += '\n';
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The reference clocks of the working directory and each channel's last check from the
// record, as the window takes them: a channel checked in the window before stays verified
// here, and readings on a channel whose check failed or is overdue are flagged. No window
// waits on this, so the record is read here and now.
void loadReferences(const std::filesystem::path& workDir, const std::filesystem::path& recordFile,
                    BenchVerifier& verifier) {
    const std::filesystem::path file = workDir / kReferenceFileName;
    ReferenceLoad load = loadReferenceRegistry(file);
    if (!load.error.empty()) {
        say(fill(translate("Headless", "参考钟文件 %1 读不出来，本次不做通道校验：%2"), {file.string(), load.error}));
        return;
    }
    for (const std::string& problem : load.registry.problems)
        say(fill(translate("Headless", "参考钟文件 %1 中无法使用、已略过：%2"), {file.string(), problem}));
    verifier.setRegistry(std::move(load.registry));
    if (!verifier.inUse()) return;
    const PastChecks past = readPastChecks(recordFile, verifier.registry());
    if (!past.ok) {
        say(fill(translate("Headless", "没能从记录中读出各通道上次的校验（%1），各通道的读数在重新校验之前标为校验过期"),
                 {past.error}));
        return;
    }
    restorePastChecks(verifier, past);
    const std::int64_t now = SystemWallClock().now().utcMs;
    for (int k = 1; k <= BenchVerifier::kChannels; ++k)
        say(fill(translate("Headless", "通道 %1：%2"), {std::to_string(k), checkStatusText(verifier.status(k, now))}));
}

struct Options {
    bool help = false;
    int port = kStartPort;
    std::optional<std::filesystem::path> device;
    MeasureMode mode = MeasureMode::SecondsPerDay;  // the window starts in S/D
    std::optional<std::string> limit;
    bool wait = false;
    bool blockStdout = false;
    std::string error;  // what is wrong with the command line, if anything
};

std::optional<MeasureMode> modeFromText(std::string_view text) {
    const QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
    if (t == QLatin1String("ppm")) return MeasureMode::Ppm;
    if (t == QLatin1String("sd") || t == QLatin1String("s/d")) return MeasureMode::SecondsPerDay;
    if (t == QLatin1String("sm") || t == QLatin1String("s/m")) return MeasureMode::SecondsPerMonth;
    return std::nullopt;
}

std::optional<int> portFromText(std::string_view text) {
    if (text.size() < 4 || QString::fromLatin1(text.data(), 3).toUpper() != QLatin1String("COM")) return std::nullopt;
    bool ok = false;
    const int n = QString::fromLatin1(text.data() + 3, static_cast<qsizetype>(text.size() - 3)).toInt(&ok);
    if (!ok || !isPortNumber(n)) return std::nullopt;
    return n;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    bool port = false;
    for (int i = 1; i < argc && o.error.empty(); ++i) {
        std::string_view arg = argv[i];
        std::optional<std::string_view> inlineValue;
        if (arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
            inlineValue = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        const auto value = [&]() -> std::optional<std::string_view> {
            if (inlineValue) return inlineValue;
            if (i + 1 < argc) return std::string_view(argv[++i]);
            o.error = fill(translate("Headless", "%1 后面少了值"), {arg});
            return std::nullopt;
        };
        if (arg == "--headless") continue;
        if (arg == "--language") {
            // The language the main program already chose: its value is checked there.
            if (!inlineValue) ++i;
        } else if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "--wait") {
            o.wait = true;
        } else if (arg == "--block-stdout") {
            o.blockStdout = true;
        } else if (arg == "--port") {
            const auto v = value();
            if (!v) break;
            const auto n = portFromText(*v);
            if (!n) o.error = fill(translate("Headless", "--port 要写 COM1 到 COM6，不是“%1”"), {*v});
            else o.port = *n;
            port = true;
        } else if (arg == "--device") {
            const auto v = value();
            if (!v) break;
            if (v->empty()) o.error = translate("Headless", "--device 后面的设备路径是空的");
            else o.device = std::filesystem::path(std::string(*v));
        } else if (arg == "--mode") {
            const auto v = value();
            if (!v) break;
            const auto mode = modeFromText(*v);
            if (!mode) o.error = fill(translate("Headless", "--mode 要写 ppm、sd 或 sm，不是“%1”"), {*v});
            else o.mode = *mode;
        } else if (arg == "--limit") {
            const auto v = value();
            if (!v) break;
            // The window's limit box takes this many characters; a longer limit would be
            // judged here but cut there.
            const QString text = QString::fromLocal8Bit(v->data(), static_cast<qsizetype>(v->size()));
            if (text.size() > LimitStore::kMaxLimitLength)
                o.error = fill(translate("Headless", "--limit 最多 %1 个字符"),
                               {std::to_string(LimitStore::kMaxLimitLength)});
            else if (const std::string note = limitTextNote(text.toStdString()); !note.empty())
                o.error = fill(translate("Headless", "--limit 要写一个普通的数，例如 1.7：%1"), {note});
            else o.limit = text.toStdString();
        } else {
            o.error = fill(translate("Headless", "不认识的选项“%1”"), {argv[i]});
        }
    }
    if (o.error.empty() && port && o.device) o.error = translate("Headless", "--port 和 --device 只能选一个");
    return o;
}

// The headless recorder shows nothing per channel: the rows on standard output are its display.
class NoView final : public ChannelView {
public:
    void setValueText(const std::string&) override {}
    void setIndicatorColour(ColourValue) override {}
    void setVerdict(ColourValue, std::string_view) override {}
    void appendLogLine(const std::string&) override {}
};

// The mode and limit as the limit store sees them: the mode is fixed for the run.
class FixedModeSettings final : public SettingsHost {
public:
    explicit FixedModeSettings(MeasureMode mode) : mode_(mode) {}
    RadioStates radios() const override {
        return {mode_ == MeasureMode::Ppm, mode_ == MeasureMode::SecondsPerDay, mode_ == MeasureMode::SecondsPerMonth};
    }
    void setRadioChecked(MeasureMode, bool) override {}
    void setUnitText(std::string_view) override {}
    std::string limitText() const override { return limit_; }
    void setLimitText(const std::string& text) override { limit_ = text; }

private:
    MeasureMode mode_;
    std::string limit_;
};

// Each judged reading as the export's CSV row on standard output, written at the end of
// the chunk of bytes it came in, after the record's commit: a pipe reader sees a reading
// as soon as the record holds it. A reading the record could not keep (disk full, record
// in use) is printed with session and seq empty.
//
// A reader that does not keep up never holds up the record: standard output (a pipe or a
// socket) is written without blocking, rows it cannot take yet wait here up to
// kMaxWaitingBytes, and whole rows beyond that are left out and counted. With
// --block-stdout every row waits for the reader, as a plain `write` would.
class CsvPrinter final : public ReadingListener {
public:
    // About 2 400 rows: eight minutes of five channels at a reading a second.
    static constexpr std::size_t kMaxWaitingBytes = 256 * 1024;

    // onClosed: called once when standard output can take no more: 0 when its reader has
    // gone, 1 for any other failure.
    CsvPrinter(bool block, std::function<void(int)> onClosed) : block_(block), onClosed_(std::move(onClosed)) {
        struct stat st {};
        const bool stream = ::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
        // A terminal or a file is shared with the shell or takes every write at once: only
        // a pipe's or socket's flags are changed, and put back at the end.
        if (!block_ && stream) {
            flags_ = ::fcntl(STDOUT_FILENO, F_GETFL);
            if (flags_ >= 0 && ::fcntl(STDOUT_FILENO, F_SETFL, flags_ | O_NONBLOCK) == 0) {
                notifier_ = std::make_unique<QSocketNotifier>(STDOUT_FILENO, QSocketNotifier::Write);
                notifier_->setEnabled(false);
                QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { flush(); });
            } else {
                flags_ = -1;
            }
        }
    }
    ~CsvPrinter() override {
        if (flags_ >= 0) ::fcntl(STDOUT_FILENO, F_SETFL, flags_);
    }

    void setRecord(RecordStore* record) {
        record_ = record;
        lastSeq_ = record_ ? record_->lastSeq() : 0;
    }

    void readingJudged(const JudgedReading& j) override {
        Row& row = rows_.emplace_back();
        CsvReading& r = row.reading;
        // The record's listener comes first: a reading it appended has the next seq.
        if (record_ && record_->lastSeq() == lastSeq_ + 1) r.seq = ++lastSeq_;
        r.utcMs = j.time.utcMs;
        r.utcOffsetMin = j.time.utcOffsetMin;
        r.channel = j.channel;
        r.signByte = j.reading->signByte;
        r.count = j.reading->count;
        r.mode = modeCaption(j.mode);
        row.text.assign(j.text);
        r.value = recordedValue(j.text, j.value);
        row.limitText.assign(j.limitText);
        r.verdict = verdictLabel(j.verdict);
        row.unitSerial.assign(j.unitSerial);
        r.benchFlag = benchFlagText(j.benchFlag);
        r.checkBias = j.checkBias;
        r.backlog = j.backlog;
    }

    void batchEnded() override {
        if (rows_.empty()) return;
        // A failed commit takes the batch's seqs back; those rows are not in the record.
        const std::int64_t kept = record_ ? record_->lastSeq() : 0;
        const std::optional<std::int64_t> session = record_ ? record_->sessionId() : std::nullopt;
        for (const Row& row : rows_) {
            CsvReading r = row.reading;
            if (r.seq && *r.seq <= kept) r.session = session;
            else r.seq.reset();
            // The texts are the row's own: views into them taken when the vector had
            // grown could have moved with it.
            r.text = row.text;
            r.limitText = row.limitText;
            r.unitSerial = row.unitSerial;
            line_.clear();
            appendCsvRow(line_, r);
            offer(line_);
        }
        rows_.clear();
        lastSeq_ = kept;
        flush();
    }

    // Queues one whole row, or counts it left out when the reader is that far behind.
    void offer(std::string_view row) {
        if (closed_) return;
        if (!block_ && flags_ >= 0 && waiting_.size() + row.size() > kMaxWaitingBytes) {
            ++leftOut_;
            return;
        }
        waiting_ += row;
    }

    void write(std::string_view bytes) {
        offer(bytes);
        flush();
    }

    // Writes what standard output takes now; the rest waits for it to be writable.
    void flush() {
        std::size_t done = 0;
        while (!closed_ && done < waiting_.size()) {
            const ssize_t n = ::write(STDOUT_FILENO, waiting_.data() + done, waiting_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                closed_ = true;
                waiting_.clear();
                done = 0;
                if (error == EPIPE) {
                    say(translate("Headless", "标准输出已关闭（读取的一方已结束），记录到此结束"));
                    onClosed_(0);
                } else {
                    say(fill(translate("Headless", "标准输出写不进去（%1），记录到此结束"), {systemErrorText(error)}));
                    onClosed_(1);
                }
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        waiting_.erase(0, done);
        if (notifier_) notifier_->setEnabled(!closed_ && !waiting_.empty());
    }

    // At the end: rows never written, whole or in part, with those left out on the way.
    std::uint64_t unwritten() {
        flush();
        std::uint64_t rows = leftOut_;
        for (const char c : waiting_) rows += c == '\n';
        return rows;
    }

private:
    // A reading as judged, its texts held until the batch is printed.
    struct Row {
        // Its mode, verdict and flag views are of texts that live as long as the program;
        // its text views are set when printed.
        CsvReading reading;
        std::string text;
        std::string limitText;
        std::string unitSerial;
    };

    bool block_;
    std::function<void(int)> onClosed_;
    int flags_ = -1;  // standard output's flags before O_NONBLOCK, when it was set
    std::unique_ptr<QSocketNotifier> notifier_;
    RecordStore* record_ = nullptr;
    std::int64_t lastSeq_ = 0;
    std::vector<Row> rows_;
    std::string line_;
    std::string waiting_;  // whole rows standard output has not taken yet
    std::uint64_t leftOut_ = 0;
    bool closed_ = false;
};

// Tells the port's state on standard error each time it changes: opened, why not, gone
// and back, silent.
class PortReporter {
public:
    explicit PortReporter(AcquisitionChain& chain) : chain_(chain) {}

    void report() {
        const SerialLink& serial = chain_.serial();
        LinkStatus s;
        s.port = serial.hasDevice() ? translate("Headless", "串口") : portName(serial.portNumber());
        s.device = serial.devicePath(serial.portNumber()).toStdString();
        s.open = serial.isOpen();
        s.fault = serial.fault();
        s.faultDetail = serial.faultDetail();
        s.noUart = serial.noUart();
        s.silentMs = chain_.supervisor().silentMs();
        s.gap = chain_.supervisor().gap();
        s.retryMs = chain_.supervisor().retryDelayMs();
        const Key key{s.open, s.fault, s.faultDetail, s.noUart, s.silentMs.has_value(),
                      s.gap ? s.gap->since.utcMs : -1, s.gap && s.gap->ongoing, s.retryMs > 0};
        if (key == last_) return;
        last_ = key;
        if (!s.open || s.silentMs) s.detected = detectedSummary(scanSerialDevices());
        std::string text = linkStateText(s);
        for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) text.replace(at, 1, translate("Headless", "；"));
        say(text);
    }

private:
    struct Key {
        bool open;
        PortFault fault;
        std::string detail;
        bool noUart;
        bool silent;
        std::int64_t gapSince;
        bool gapOngoing;
        bool retrying;
        friend bool operator==(const Key&, const Key&) = default;
    };
    AcquisitionChain& chain_;
    std::optional<Key> last_;
};

std::string recordLine(const RecordStore& record) {
    if (record.sessionId())
        return fill(translate("Headless", "记录 %1：%2，本次为第 %3 次"),
                    {record.filePath().string(), recordStatusText(record.status()), std::to_string(*record.sessionId())});
    return fill(translate("Headless", "记录 %1：%2"), {record.filePath().string(), recordStatusText(record.status())});
}

}  // namespace

std::string headlessUsage() { return translate("Headless", kUsage); }

int runHeadless(int argc, char** argv, Language language) {
    // A standard descriptor closed by the caller (`>&-`) would be taken by the next file
    // opened, the port or the record, and rows meant for the reader would go there.
    bool stdoutClosed = false;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
        stdoutClosed = stdoutClosed || fd == STDOUT_FILENO;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("clocktest"));
    // What it says on standard error is in the chosen language; the CSV rows are data.
    if (!useLanguage(language)) say("the English translation could not be loaded; messages stay in Chinese");
    // The port's own log lines say in English what the lines below say in plain words;
    // QT_LOGGING_RULES still brings them back.
    QLoggingCategory::setFilterRules(QStringLiteral("clocktest.port.info=false\nclocktest.port.warning=false"));

    const Options options = parseOptions(argc, argv);
    if (stdoutClosed) say(translate("Headless", "标准输出是关闭的（例如用了 >&-），读数不打印，只记入记录"));
    if (!options.error.empty()) {
        say(fill(translate("Headless", "%1（clocktest --help 列出选项）"), {options.error}));
        return 2;
    }
    if (options.help) {
        const std::string usage = headlessUsage();
        [[maybe_unused]] const auto n = ::write(STDOUT_FILENO, usage.data(), usage.size());
        return 0;
    }

    const std::filesystem::path workDir = std::filesystem::current_path();
    SystemWallClock wallClock;
    QtTimerFactory timers(&app);
    PerChannel<NoView> views;
    PerChannel<ChannelView*> viewPointers;
    for (int k = kFirstChannel; k <= kLastChannel; ++k) viewPointers[k] = &views[k];
    // Before the chain, so it outlives the pipeline that shows it every reading.
    BenchVerifier verifier;
    AcquisitionChain chain(timers, wallClock, steadyMs, workDir, viewPointers);
    ReadingPipeline& pipeline = chain.pipeline();

    pipeline.setMode(options.mode);
    const std::string mode(modeCaption(options.mode));
    if (options.limit) {
        pipeline.setLimit(*options.limit);
        say(fill(translate("Headless", "档位 %1，上下限 %2（--limit）"), {mode, *options.limit}));
    } else {
        FixedModeSettings settings(options.mode);
        LimitStore store(workDir, settings);
        const std::string notice = loadNotice(store.loadLimit(), options.mode);
        // The file's bytes go into the record and to the server: kept, but as UTF-8.
        bool escaped = false;
        settings.setLimitText(escapedUtf8(settings.limitText(), &escaped));
        pipeline.setLimit(settings.limitText());
        const std::string file(LimitStore::fileName(options.mode));
        if (notice.empty()) {
            say(fill(translate("Headless", "档位 %1，上下限 %2（%3）"), {mode, settings.limitText(), file}));
            if (escaped)
                say(fill(translate("Headless", "%1 中的上下限有不是 UTF-8 的字节，按 \\xNN 的写法原样记入记录"), {file}));
            if (const std::string note = limitTextNote(settings.limitText()); !note.empty()) say(note);
        } else
            say(notice + " " +
                fill(translate("Headless", "档位 %1 的上下限文件 %2 读不出来，上下限为空，除 0 以外的读数都判为不合格（FAIL）"),
                     {mode, file}));
    }

    SerialLink& serial = chain.serial();
    if (options.device) serial.setDevice(*options.device);
    else serial.setPortNumber(options.port);
    PortReporter reporter(chain);
    QObject::connect(&serial, &SerialLink::stateChanged, &chain, [&reporter] { reporter.report(); });
    chain.supervisor().setOnChange([&reporter] { reporter.report(); });
    // The supervisor notices silence without an event of its own: look once a second.
    TimerHandle silenceCheck(timers.createTimer("静默检查"), [&reporter] { reporter.report(); });
    silenceCheck.setPeriod(1000);

    const OpenOutcome opened = chain.openChosenPort();
    reporter.report();
    if (opened != OpenOutcome::Opened && !options.wait) {
        say(translate("Headless", "串口在启动时打不开，没有开始记录（加 --wait 可以等它出现）"));
        return 1;
    }

    const Recovery recovery = chain.openRecord();
    RecordStore& record = *chain.record();
    if (recovery.session)
        say(fill(translate("Headless", "上次第 %1 次没有正常结束，已在记录中把它结束"), {std::to_string(*recovery.session)}));
    say(recordLine(record));
    loadReferences(workDir, chain.recordFile(), verifier);
    pipeline.setBenchVerifier(&verifier);

    int status = 0;
    bool outputClosed = false;
    CsvPrinter printer(options.blockStdout, [&status, &outputClosed](int code) {
        status = code;
        outputClosed = true;
        QCoreApplication::exit(code);
    });
    // The chain puts its own listeners first, the record's among them, so each row knows
    // whether the record kept it; the watch after the printer, so a change of the record's
    // state is said after the row that met it.
    chain.addListener(printer);
    printer.setRecord(&record);
    // The record's state is worth a line when it changes (disk full, and back).
    struct RecordWatch final : ReadingListener {
        explicit RecordWatch(RecordStore& r) : record(r), fault(r.status().fault), recording(r.status().recording) {}
        void readingJudged(const JudgedReading&) override {}
        void batchEnded() override {
            const RecordStatus& s = record.status();
            if (s.fault == fault && s.recording == recording) return;
            fault = s.fault;
            recording = s.recording;
            say(recordLine(record));
        }
        RecordStore& record;
        RecordFault fault;
        bool recording;
    } watch(record);
    chain.addListener(watch);

    printer.write(kCsvHeader);
    // A reader of standard output that goes away is seen as EPIPE, not as a signal that kills.
    std::signal(SIGPIPE, SIG_IGN);
    if (!endOnTerminationSignals(app, [] { QCoreApplication::exit(0); })) say(fill(translate("Headless", "收不到结束信号（%1），只能用 SIGKILL 结束，本次记录不会正常结束"),
                 {systemErrorText(errno)}));
    if (!outputClosed) status = QCoreApplication::exec();

    chain.removeListener(watch);
    chain.removeListener(printer);
    pipeline.setBenchVerifier(nullptr);
    silenceCheck = {};
    chain.supervisor().setOnChange({});
    if (const std::uint64_t unwritten = printer.unwritten(); unwritten > 0 && !outputClosed)
        say(fill(translate("Headless",
                           "标准输出跟不上，有 %1 行读数没有写到标准输出（读数都已记入记录；要等标准输出，加 --block-stdout）"),
                 {std::to_string(unwritten)}));
    const std::optional<std::int64_t> session = record.sessionId();
    const std::int64_t readings = record.lastSeq();
    chain.endRecord();
    if (session)
        say(fill(translate("Headless", "记录第 %1 次已结束，%2 个读数在记录中"),
                 {std::to_string(*session), std::to_string(readings)}));
    else say(fill(translate("Headless", "本次没有记录：%1"), {recordStatusText(record.status())}));
    return status;
}

}  // namespace clocktest
