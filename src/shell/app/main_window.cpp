// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/app/main_window.h"

#include <QCloseEvent>

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <cmath>

#include "core/limits/limit_store.h"
#include "shell/display/log_box.h"
#include "shell/display/frame_picture_style.h"
#include "shell/display/look.h"
#include "shell/display/picture_label.h"
#include "shell/display/trend_plot.h"

namespace clocktest {

const QString MainWindow::kMakerAddress = QStringLiteral("www.example.com");
// The widest line a log shows whatever the limit: the latest time, the widest PPM value and
// its unit, a fail. (A pass line is wider, but a pass with a four-digit PPM value needs a
// limit of 1000 PPM or more; such a line takes a second row, as it does at full size.)
const QString MainWindow::kWidestLogLine = QStringLiteral(" 23:59:59..-3999 PPM \u00D7");

namespace {

// Whether the layout placed w itself; headers, scroll bars and the parts of a combo box
// are placed by the control they belong to and follow it.
bool placedByHand(const QWidget* w, const QWidget* client) {
    if (w->isWindow() || w->parentWidget()->layout()) return false;
    for (const QWidget* p = w->parentWidget(); p && p != client; p = p->parentWidget())
        if (p->inherits("QAbstractScrollArea") || p->inherits("QComboBox")) return false;
    return true;
}

template <typename W>
W* place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromUtf8(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

PictureLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                    int height, int fontPx, bool bold = false) {
    // Drawn from a picture of their text while it holds: the banner's moves repaint the
    // band it crosses, a value box's repaint its unit label (see PictureLabel).
    auto* l = place(new PictureLabel(text, parent), name, left, top, width, height);
    // Captions, verdicts and counts: the program's own text.
    l->setFont(withoutShaping(songFont(fontPx, bold)));
    return l;
}

QGroupBox* group(QWidget* parent, const char* name, int left, int top, int width, int height) {
    return place(new QGroupBox(parent), name, left, top, width, height);
}

QPushButton* smallButton(QWidget* parent, const char* name, const QString& caption, int left, int top) {
    auto* b = place(new QPushButton(caption, parent), name, left, top, 26, 36);
    b->setFont(songFont(12));
    // Two 12 px characters only fit the 26 px button without the style's padding.
    b->setStyleSheet(QStringLiteral("padding: 0px;"));
    return b;
}

struct ChannelNames {
    const char* box;
    const char* value;
    const char* unit;
    const char* indicator;
    const char* verdictBar;
    const char* verdictBox;
    const char* verdictLabel;
    const char* log;
    const char* clear;
    const char* save;
};

constexpr std::array<ChannelNames, kChannelCount> kNames{{
    {"分组框1", "编辑框1", "标签6", "外形框1", "外形框6", "分组框10", "标签16", "编辑框7", "按钮2", "按钮3"},
    {"分组框4", "编辑框2", "标签7", "外形框2", "外形框7", "分组框11", "标签17", "编辑框8", "按钮4", "按钮5"},
    {"分组框6", "编辑框3", "标签8", "外形框3", "外形框8", "分组框12", "标签18", "编辑框9", "按钮6", "按钮7"},
    {"分组框7", "编辑框4", "标签9", "外形框4", "外形框9", "分组框13", "标签19", "编辑框10", "按钮8", "按钮9"},
    {"分组框8", "编辑框5", "标签10", "外形框5", "外形框10", "分组框14", "标签20", "编辑框11", "按钮10", "按钮11"},
}};

constexpr std::array<int, kChannelCount> kBoxX{40, 232, 424, 616, 808};
constexpr std::array<int, kChannelCount> kButtonX{211, 403, 595, 787, 981};

}  // namespace

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeGuard_ && !closeGuard_()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QString());

    auto* client = new QWidget;
    client_ = client;
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(kDesignWidth, kDesignHeight);

    // The decoration lies under everything else, the banner under the title.
    decoration_ = group(client, "分组框17", 1040, -24, 744, 736);
    decoration_->setAutoFillBackground(true);
    QPalette teal = decoration_->palette();
    teal.setColor(QPalette::Window, QColor(0x00, 0x80, 0x80));
    decoration_->setPalette(teal);

    // The value boxes' panels and the group boxes' frames are drawn from pictures (see
    // FramePictureStyle): the boxes are repainted at every refresh while frames come, and
    // the decoration at each of the banner's moves. The window owns the style.
    pictureStyle_ = new FramePictureStyle;
    pictureStyle_->setParent(this);

    buildTopBand(client);
    buildSettingsRow(client);
    buildChannels(client);
    buildMenu();
    for (QGroupBox* box : client->findChildren<QGroupBox*>()) box->setStyle(pictureStyle_);

    // On a screen smaller than the design the client area scrolls instead of clipping.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("clientScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(client);
    setCentralWidget(scroll);
    placeOnScreen();
}

void MainWindow::placeOnScreen() {
    QSize size(client_->width(), client_->height() + menuBar()->sizeHint().height());
    QRect available(QPoint(0, 0), size);
    if (const QScreen* screen = this->screen()) available = screen->availableGeometry();
    size = size.boundedTo(available.size());
    resize(size);
    // 50 px from the left as designed where the screen has room for it, else as far left
    // as keeps the right-hand panel and the window's frame (not known before the window
    // is shown: 16 px allowed) on the screen.
    constexpr int kFrameAllowance = 16;
    move(available.left() + std::clamp(available.width() - size.width() - kFrameAllowance, 0, 50), available.top());
}

void MainWindow::setLayoutScale(double factor) {
    if (factor <= 0) return;
    if (factor == layoutScale_) {
        placeOnScreen();  // the window may have moved to another screen meanwhile
        return;
    }
    const double change = factor / layoutScale_;
    // Edges, not sizes, are scaled and rounded, so controls that touched still touch.
    const auto scaled = [change](const QRect& r) {
        const int left = qRound(r.left() * change), top = qRound(r.top() * change);
        return QRect(left, top, qRound((r.left() + r.width()) * change) - left,
                     qRound((r.top() + r.height()) * change) - top);
    };
    // Every control's font as designed, kept from the first change, before a parent's new
    // font reaches its children; each control then gets its own, at the new size.
    const QList<QWidget*> widgets = client_->findChildren<QWidget*>();
    if (designFonts_.isEmpty())
        for (QWidget* w : widgets) designFonts_.insert(w, w->font());
    QList<QFont> fonts;
    for (QWidget* w : widgets) fonts << designFonts_.value(w, w->font());
    const double dpi = client_->logicalDpiY();
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        QWidget* w = widgets[i];
        QFont font = fonts[i];
        const double designPx = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * dpi / 72.0;
        // Frames, paddings and scroll bars keep some whole pixels the style draws at any
        // size: a smaller window's texts shrink a little more than its controls, so that a
        // text that filled its control as designed (a log line in its box) still fits.
        const double px = designPx * factor * (factor < 1 ? 0.96 : 1.0);
        auto* log = qobject_cast<LogBox*>(w);
        if (log && px < kCrispBelowPx) {
            // The Song faces' Latin letters and digits are hairlines below 12 px: drawn
            // there, a log line is thin and grey (a minus like "=", a colon like ";").
            // Smaller, the log's digits come from a face drawn for small sizes, hinted
            // to whole pixels, at the largest whole size at which the widest line fits
            // its box; Chinese a user types still comes from the Song faces.
            QStringList families{QStringLiteral("DejaVu Sans Condensed")};
            families << font.families();
            font.setFamilies(families);
            font.setHintingPreference(QFont::PreferFullHinting);
            const double room = log->textRoom(qRound(qRound(w->width() / layoutScale_) * factor), factor);
            int pixels = static_cast<int>(std::ceil(designPx * factor));
            font.setPixelSize(pixels);
            while (pixels > kMinLogPx && QFontMetricsF(font).horizontalAdvance(kWidestLogLine) > room)
                font.setPixelSize(--pixels);
        } else if (px < kCrispBelowPx) {
            // Other small text keeps its widths in proportion (it fitted its control as
            // designed), its horizontal strokes on the pixel grid.
            font.setPointSizeF(px * 72.0 / dpi);
            font.setHintingPreference(QFont::PreferVerticalHinting);
        } else {
            // Large text is crisp at any size; unhinted, its widths stay in proportion.
            font.setPointSizeF(px * 72.0 / dpi);
            font.setHintingPreference(QFont::PreferNoHinting);
        }
        if (auto* plot = qobject_cast<TrendPlot*>(w)) plot->setScale(factor);
        if (log) log->setScale(factor);
        w->setFont(font);
        if (auto* header = qobject_cast<QHeaderView*>(w))
            header->setMinimumSectionSize(qRound(header->minimumSectionSize() * change));
        if (placedByHand(w, client_)) w->setGeometry(scaled(w->geometry()));
        if (auto* label = qobject_cast<QLabel*>(w)) label->setMargin(qRound(label->margin() * change));
    }
    // A drop-down's arrow and a button's frame keep their whole pixels, and edges rounded
    // to whole pixels leave some buttons a pixel narrower than others: below some factor a
    // caption or item would run past its room, so its text is made as much smaller as
    // that needs.
    for (QWidget* w : widgets) {
        if (!placedByHand(w, client_)) continue;
        QStringList texts;
        QRect room;
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.rect = QRect(QPoint(0, 0), combo->size());
            room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            for (int n = 0; n < combo->count(); ++n) texts << combo->itemText(n);
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.rect = QRect(QPoint(0, 0), button->size());
            option.text = button->text();
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            texts = button->text().split(QLatin1Char('\n'));
        } else {
            continue;
        }
        QFont font = w->font();
        const auto widest = [&texts](const QFont& f) {
            double most = 0;
            for (const QString& t : texts) most = std::max(most, QFontMetricsF(f).horizontalAdvance(t));
            return most;
        };
        if (widest(font) <= room.width()) continue;
        while (widest(font) > room.width() && font.pointSizeF() > 4) font.setPointSizeF(font.pointSizeF() * 0.97);
        w->setFont(font);
    }
    layoutScale_ = factor;
    client_->setFixedSize(qRound(kDesignWidth * factor), qRound(kDesignHeight * factor));
    placeOnScreen();
}

void MainWindow::buildTopBand(QWidget* client) {
    // Fifty-one spaces let the text enter from the right-hand side of the band.
    const QString bannerText =
        QString(51, QLatin1Char(' ')) +
        tr("欢迎使用时钟测试系统！本系统采用感应式传感器，测频范围1Hz至100MHz；"
           "由上位机与测试单元组成，一台上位机可带5至10路时钟测试通道；"
           "测试结果依次上传并保存在电脑中，便于统计；三种量程可选；"
           "设置自动保存，下次开机沿用；报警上下限可随时调整。"
           "技术支持电话：000-00000000，000-00000001；网址：www.example.com；联系人：技术部。") +
        QStringLiteral("\r\n");
    banner_ = label(client, "标签22", bannerText, 40, 16, 32767, 24, 16);
    QPalette blue = banner_->palette();
    blue.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0xFF));
    banner_->setPalette(blue);

    // The title and the link button are opaque so the banner passes behind them.
    auto* title = label(client, "标签27", QStringLiteral("  ") + tr("VORLEX 电子产品时钟测试系统") + QStringLiteral("\r\n\r\n"), 248, 8, 552, 48, 24);
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title->setAutoFillBackground(true);

    linkButton_ = place(new QPushButton(kMakerAddress, client), "按钮1", 800, 8, 194, 32);
    linkButton_->setFont(songFont(20));
    linkButton_->setCursor(Qt::PointingHandCursor);
}

void MainWindow::buildSettingsRow(QWidget* client) {
    auto* portBox = group(client, "分组框5", 16, 64, 80, 64);
    portList_ = place(new QComboBox(portBox), "_组合框_端口号", 8, 24, 64, 20);
    for (int n = 1; n <= 6; ++n) portList_->addItem(QStringLiteral(" COM%1").arg(n));
    // The style's default face leaves " COM3" no room beside the arrow in the 64 px box.
    portList_->setFont(songFont(12));
    portList_->setCurrentIndex(2);  // the port the program opens at start

    auto* modeBox = group(client, "分组框2", 104, 64, 488, 64);
    ppmRadio_ = place(new QRadioButton(QStringLiteral("PPM"), modeBox), "单选框1", 40, 24, 96, 24);
    sdRadio_ = place(new QRadioButton(QStringLiteral("S/D"), modeBox), "单选框2", 200, 24, 96, 24);
    smRadio_ = place(new QRadioButton(QStringLiteral("S/M"), modeBox), "单选框3", 376, 24, 88, 24);
    for (auto* r : {ppmRadio_, sdRadio_, smRadio_}) r->setFont(songFont(32));
    sdRadio_->setChecked(true);

    auto* limitCaptionBox = group(client, "分组框9", 616, 64, 80, 64);
    label(limitCaptionBox, "标签12", tr("上下限"), 8, 24, 64, 24, 21);

    auto* limitGroup = group(client, "分组框3", 704, 64, 216, 64);
    label(limitGroup, "标签13", QStringLiteral("±"), 8, 16, 24, 40, 24, true);
    limitBox_ = place(new QLineEdit(limitGroup), "编辑框6", 40, 16, 104, 40);
    // No more than a load reads back; a huge paste is cut to this.
    limitBox_->setMaxLength(LimitStore::kMaxLimitLength);
    limitBox_->setFont(songFont(24));
    limitBox_->setAlignment(Qt::AlignCenter);
    setWhiteBackground(limitBox_);
    limitUnit_ = label(limitGroup, "标签11", QStringLiteral("S"), 160, 20, 48, 32, 24);

    auto* saveGroup = group(client, "分组框15", 928, 72, 72, 52);
    settingsSave_ = place(new QPushButton(tr("保存"), saveGroup), "设置保存", 8, 15, 56, 27);
    settingsSave_->setFont(songFont(12));
    settingsSave_->setCursor(Qt::PointingHandCursor);
}

void MainWindow::buildChannels(QWidget* client) {
    label(client, "标签1", QStringLiteral("1"), 120, 144, 72, 64, 64);
    label(client, "标签2", QStringLiteral("2"), 304, 128, 72, 96, 64);
    label(client, "标签3", QStringLiteral("3"), 496, 128, 72, 96, 64);
    label(client, "标签4", QStringLiteral("4"), 688, 128, 72, 96, 64);
    label(client, "标签5", QStringLiteral("5"), 880, 128, 72, 96, 64);

    for (int k = kFirstChannel; k <= kLastChannel; ++k) {
        const auto i = static_cast<std::size_t>(k - kFirstChannel);
        const ChannelNames& n = kNames[i];
        ChannelControls& c = channels_[k];
        const int x = kBoxX[i];
        const int barX = x + 8;
        const int buttonX = kButtonX[i];

        c.box = group(client, n.box, x, 216, 176, 120);
        c.valueBox = place(new QLineEdit(c.box), n.value, 7, 12, 160, 100);
        // Read-only, only ever a value. 56 px as first laid out cut the minus sign of
        // "-10367" and "-345.5" off at the box's left edge.
        c.valueBox->setFont(withoutShaping(songFont(kValuePx)));
        c.valueBox->setAlignment(Qt::AlignCenter);
        c.valueBox->setReadOnly(true);
        c.valueBox->setStyle(pictureStyle_);
        setWhiteBackground(c.valueBox);
        // The style lays the white ground under the panel's corners and edges only (see
        // FramePictureStyle), instead of Qt filling the whole box before the panel.
        c.valueBox->setAttribute(Qt::WA_OpaquePaintEvent);
        PictureLabel* unit = label(c.box, n.unit, QStringLiteral("S"), 126, 88, 36, 24, 24);
        setWhiteBackground(unit);
        unit->setOwnGround(true);  // the box's repaint stays one rectangle
        unit->raise();             // sits in the value box's lower right corner
        c.unitLabel = unit;

        c.indicatorBar = place(new QFrame(client), n.indicator, barX, 368, 160, 12);
        c.verdictBar = place(new QFrame(client), n.verdictBar, barX, 400, 160, 12);
        for (QFrame* bar : {c.indicatorBar, c.verdictBar}) bar->setFrameShape(QFrame::Box);

        c.verdictBox = group(client, n.verdictBox, barX, 424, 160, 48);
        c.verdictLabel = label(c.verdictBox, n.verdictLabel, QStringLiteral("PASS"), k == 3 ? 32 : 40, 12, 80, 24, 29);

        c.logBox = place(new LogBox(client), n.log, barX, 488, 160, 192);
        c.logBox->setFont(songFont(12));
        if (k == kFirstChannel) c.logBox->setTypingLimit(200);

        c.clearButton = smallButton(client, n.clear, tr("清屏"), buttonX, 528);
        c.saveButton = smallButton(client, n.save, tr("保存"), buttonX, 616);
    }
}

void MainWindow::buildMenu() {
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(tr("文件"));
    file->addAction(tr("打开"));
    file->addAction(tr("清空"));
    file->addAction(tr("保存"));

    QMenu* edit = bar->addMenu(tr("编辑"));
    menuPpm_ = edit->addAction(QStringLiteral("PPM"));
    menuSd_ = edit->addAction(QStringLiteral("S/D"));
    menuSm_ = edit->addAction(QStringLiteral("S/M"));

    QMenu* frequency = bar->addMenu(tr("频选"));
    frequency->addAction(QStringLiteral("F:32.768KHZ"));

    QMenu* help = bar->addMenu(tr("帮助"));
    QMenu* topics = help->addMenu(tr("主题"));
    contact_ = topics->addAction(tr("技术支持电话：000-00000000，000-00000001  QQ：00000000  网址：www.example.com"));

    // Each language by its own name, so someone who cannot read the current one finds theirs.
    QMenu* language = bar->addMenu(tr("语言"));
    language->setObjectName(QStringLiteral("语言菜单"));
    auto* languages = new QActionGroup(language);
    chinese_ = language->addAction(QStringLiteral("中文"));
    english_ = language->addAction(QStringLiteral("English"));
    chinese_->setObjectName(QStringLiteral("语言_中文"));
    english_->setObjectName(QStringLiteral("语言_English"));
    for (QAction* a : {chinese_, english_}) {
        a->setCheckable(true);
        languages->addAction(a);
    }
}

}  // namespace clocktest
