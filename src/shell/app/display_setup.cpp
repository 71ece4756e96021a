// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/app/display_setup.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>
#include <optional>
#include <vector>

#include "core/app/config_file.h"
#include "core/text/words.h"
#include "shell/app/main_window.h"

namespace clocktest {

namespace {

// Room for what surrounds the client area on a desktop, in pixels: the menu bar (about
// 24), a window manager's title bar (about 30) and its borders.
constexpr int kChromeWidth = 16;
constexpr int kChromeHeight = 64;

std::optional<QByteArray> userScaleFactor;
bool scaleFactorSet = false;

std::unique_ptr<QTranslator>& translator() {
    static std::unique_ptr<QTranslator> installed;
    return installed;
}

// Qt's own texts (the file dialog, message-box buttons, a text box's context menu) in
// Chinese, from the system's Qt translations; Qt's built-in texts are English already.
std::unique_ptr<QTranslator>& qtTranslator() {
    static std::unique_ptr<QTranslator> installed;
    return installed;
}

std::string qtWords(const char* context, const char* text) {
    return QCoreApplication::translate(context, text).toStdString();
}

}  // namespace

DisplaySetup readDisplaySetup(int argc, char** argv, const std::filesystem::path& configFile) {
    DisplaySetup setup;
    const StartOptions options = parseStartOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.error.empty()) {
        setup.error = options.error;
        return setup;
    }
    setup.choice = displayChoice(ConfigFile::load(configFile));
    if (options.language) setup.choice.language = *options.language;
    if (options.scale) setup.choice.scale = *options.scale;
    setup.fromCommandLine = options.language || options.scale;
    return setup;
}

QString rememberDisplayChoice(const DisplaySetup& setup, const std::filesystem::path& configFile) {
    if (!setup.fromCommandLine) return {};
    // Read again before writing, so the file's other settings survive.
    ConfigFile config = ConfigFile::load(configFile);
    std::string why = config.error();
    if (why.empty()) {
        storeDisplayChoice(config, setup.choice);
        if (config.save(configFile, &why)) return {};
    }
    return QCoreApplication::translate("clocktest::DisplaySetup",
                                       "界面语言和大小本次运行已生效，但没有保存到“%1”（%2）；下次启动仍用原来的设置。")
        .arg(QString::fromStdString(configFile.string()), QString::fromStdString(why));
}

double layoutScale(double scale, int availableWidth, int availableHeight) {
    if (scale >= 1) return 1;
    if (scale > 0) return scale;
    return fitScale(MainWindow::kDesignWidth + kChromeWidth, MainWindow::kDesignHeight + kChromeHeight,
                    availableWidth, availableHeight);
}

void enlargeBeforeStart(double scale) {
    if (scale <= 1) return;
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) userScaleFactor = qgetenv("QT_SCALE_FACTOR");
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    scaleFactorSet = true;
}

void restoreScaleEnvironment() {
    if (!scaleFactorSet) return;
    if (userScaleFactor) qputenv("QT_SCALE_FACTOR", *userScaleFactor);
    else qunsetenv("QT_SCALE_FACTOR");
    scaleFactorSet = false;
}

bool useLanguage(Language language) {
    for (std::unique_ptr<QTranslator>* t : {&translator(), &qtTranslator()}) {
        if (*t) {
            QCoreApplication::removeTranslator(t->get());
            t->reset();
        }
    }
    setTranslator(nullptr);
    // Dates and sizes in the file dialog, and the standard buttons' order, follow the
    // window's language rather than the desktop's locale.
    const QLocale locale = language == Language::English ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                         : QLocale(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(locale);
    if (language == Language::Chinese) {
        auto qt = std::make_unique<QTranslator>();
        if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(qt.get());
            qtTranslator() = std::move(qt);
        }
        return true;
    }
    auto english = std::make_unique<QTranslator>();
    if (!english->load(QStringLiteral(":/i18n/clocktest_en.qm"))) return false;
    QCoreApplication::installTranslator(english.get());
    translator() = std::move(english);
    setTranslator(&qtWords);
    return true;
}

bool qtTextsInLanguage() { return currentLanguage() == Language::English || qtTranslator() != nullptr; }

Language currentLanguage() { return translator() ? Language::English : Language::Chinese; }

}  // namespace clocktest
