#include "app/views/SettingsView.h"

#include "app/AppState.h"
#include "app/FileManager.h"
#include "app/LaunchAtLogin.h"
#include "app/views/WindowFront.h"
#include "core/AppPaths.h"
#include "core/Fmt.h"
#include "core/Prefs.h"
#include "core/views/Card.h"
#include "core/views/Icons.h"
#include "core/views/Style.h"
#include "core/views/Switch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <chrono>

namespace {

QPointer<SettingsView> &theWindow() {
    static QPointer<SettingsView> w;
    return w;
}

std::function<qint64(const QString &)> &measureOverride() {
    static std::function<qint64(const QString &)> f;
    return f;
}

QLocale portLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

// One titled section of the form.
Card *section(const QString &title, const QString &name, QVBoxLayout *&content, QWidget *parent) {
    auto *card = new Card(0.08, parent);
    card->setObjectName(name);
    content = new QVBoxLayout(card);
    content->setContentsMargins(12, 10, 12, 12);
    content->setSpacing(6);
    auto *heading = Style::label(title, Style::headline(), card);
    heading->setObjectName(name + QStringLiteral("Title"));
    content->addWidget(heading);
    return card;
}

} // namespace

SettingsView::SettingsView(AppState &app, EngineManager &engine, bool trayAvailable,
                           QWidget *parent)
    : QWidget(parent)
    , app_(app)
    , engine_(engine) {
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Settings"));
    setWindowIcon(Icons::appIcon());
    resize(520, 520);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // Storage.
    QVBoxLayout *storage = nullptr;
    column->addWidget(
        section(QStringLiteral("Storage"), QStringLiteral("storageSection"), storage, this));
    auto *path = new QLabel(AppPaths::modelsDir(), this);
    path->setObjectName(QStringLiteral("modelsPath"));
    path->setFont(Style::monoCaption());
    path->setWordWrap(true);
    Style::selectable(path);
    storage->addWidget(path);
    auto *storageRow = new QHBoxLayout;
    storageRow->setSpacing(8);
    auto *show = Style::button(QStringLiteral("Show in File Manager"),
                               QStringLiteral("showInFileManager"), this);
    storageRow->addWidget(show);
    usedText_ = Style::label({}, font(), this);
    usedText_->setObjectName(QStringLiteral("usedBytes"));
    Style::secondary(usedText_);
    storageRow->addWidget(usedText_, 1);
    storage->addLayout(storageRow);
    connect(show, &QPushButton::clicked, this, [] {
        const QString folder = AppPaths::modelsDir();
        AppPaths::ensure(folder);
        FileManager::showItem(folder);
    });

    // Server.
    QVBoxLayout *server = nullptr;
    column->addWidget(
        section(QStringLiteral("Server"), QStringLiteral("serverSection"), server, this));
    auto *portRow = new QHBoxLayout;
    portRow->setSpacing(8);
    auto *portLabel = new QLabel(QStringLiteral("Port"), this);
    portRow->addWidget(portLabel);
    portField_ = new QLineEdit(this);
    portField_->setObjectName(QStringLiteral("portField"));
    portField_->setAccessibleName(QStringLiteral("Port"));
    portField_->setMaxLength(12);
    portField_->setFixedWidth(90);
    portLabel->setBuddy(portField_);
    portRow->addWidget(portField_);
    portRow->addStretch(1);
    server->addLayout(portRow);
    connect(portField_, &QLineEdit::editingFinished, this, &SettingsView::commitPort);
    // Right under the field: why a typed port was not taken.
    portError_ = Style::label({}, Style::caption(), this);
    portError_->setObjectName(QStringLiteral("portError"));
    Style::tint(portError_, Style::red());
    Style::selectable(portError_);
    portError_->hide();
    server->addWidget(portError_);
    auto *help = Style::label(QStringLiteral("Takes effect the next time the server starts. "
                                             "Default 11435, separate from the Ollama app's "
                                             "11434."),
                              Style::caption(), this);
    help->setObjectName(QStringLiteral("portHelp"));
    Style::secondary(help);
    server->addWidget(help);
    restart_ =
        Style::button(QStringLiteral("Restart server"), QStringLiteral("restartServer"), this);
    server->addWidget(restart_, 0, Qt::AlignLeft);
    // A stopped server is started too; a Stop pressed during the pause stands.
    connect(restart_, &QPushButton::clicked, this,
            [this] { engine_.restart(EngineManager::AfterPause::start); });

    // General.
    QVBoxLayout *general = nullptr;
    column->addWidget(
        section(QStringLiteral("General"), QStringLiteral("generalSection"), general, this));
    launchSwitch_ = new Switch(QStringLiteral("Launch at login"), this);
    launchSwitch_->setObjectName(QStringLiteral("launchAtLogin"));
    launchSwitch_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    launchSwitch_->setChecked(LaunchAtLogin::isEnabled());
    general->addWidget(launchSwitch_);
    connect(launchSwitch_, &Switch::clicked, this, &SettingsView::launchClicked);
    loginErrorText_ = Style::label({}, Style::caption(), this);
    loginErrorText_->setObjectName(QStringLiteral("loginError"));
    Style::tint(loginErrorText_, Style::red());
    Style::selectable(loginErrorText_);
    loginErrorText_->hide();
    general->addWidget(loginErrorText_);
    traySwitch_ = new Switch(QStringLiteral("Show status in the system tray"), this);
    traySwitch_->setObjectName(QStringLiteral("showInTray"));
    traySwitch_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    traySwitch_->setEnabled(trayAvailable);
    traySwitch_->setChecked(Prefs::shared().showTrayIcon());
    general->addWidget(traySwitch_);
    connect(traySwitch_, &Switch::clicked, this,
            [](bool on) { Prefs::shared().setShowTrayIcon(on); });
    connect(&Prefs::shared(), &Prefs::showTrayIconChanged, this,
            [this] { traySwitch_->setChecked(Prefs::shared().showTrayIcon()); });
    if (!trayAvailable) {
        auto *noTray = Style::label(QStringLiteral("This desktop has no system tray."),
                                    Style::caption(), this);
        noTray->setObjectName(QStringLiteral("noTrayNote"));
        Style::secondary(noTray);
        general->addWidget(noTray);
    }

    // About.
    QVBoxLayout *about = nullptr;
    column->addWidget(
        section(QStringLiteral("About"), QStringLiteral("aboutSection"), about, this));
    aboutText_ = Style::label({}, font(), this);
    aboutText_->setObjectName(QStringLiteral("aboutText"));
    about->addWidget(aboutText_);
    auto *licenses = Style::label(QStringLiteral("Ollama is a separate open source project (MIT "
                                                 "license). Models have their own licenses; see "
                                                 "each model's details."),
                                  Style::caption(), this);
    licenses->setObjectName(QStringLiteral("licenseText"));
    Style::secondary(licenses);
    about->addWidget(licenses);
    column->addStretch(1);

    connect(&engine_, &EngineManager::enginePathChanged, this, &SettingsView::refreshServer);
    connect(&engine_, &EngineManager::portChanged, this, &SettingsView::refreshServer);
    connect(&engine_, &EngineManager::endpointChanged, this, &SettingsView::refreshServer);
    refreshServer();
    showUsed();
}

SettingsView::~SettingsView() = default;

SettingsView *SettingsView::showWindow(AppState &app, EngineManager &engine, bool trayAvailable) {
    QPointer<SettingsView> &w = theWindow();
    if (!w) {
        w = new SettingsView(app, engine, trayAvailable);
        w->setAttribute(Qt::WA_DeleteOnClose);
    }
    bringToFront(w);
    return w;
}

SettingsView *SettingsView::openWindow() {
    return theWindow();
}

void SettingsView::setMeasureForTesting(std::function<qint64(const QString &)> measure) {
    measureOverride() = std::move(measure);
}

QString SettingsView::portText(int port) {
    return portLocale().toString(port);
}

std::optional<int> SettingsView::parsePort(const QString &text) {
    bool ok = false;
    const int value = portLocale().toInt(text.trimmed(), &ok);
    if (!ok || value < 0 || value > 65535)
        return std::nullopt;
    return value;
}

void SettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        measure();
}

QCoro::Task<> SettingsView::measure() {
    // Each showing measures afresh; only the latest measurement is shown.
    const quint64 serial = ++measureSerial_;
    usedBytes_.reset();
    showUsed();
    const QString folder = AppPaths::modelsDir();
    std::function<qint64(const QString &)> measureFolder = measureOverride();
    if (!measureFolder)
        measureFolder = [](const QString &f) { return AppPaths::directorySize(f); };
    QPointer<SettingsView> self(this);
    const qint64 total = co_await QtConcurrent::run(measureFolder, folder);
    if (!self || serial != measureSerial_)
        co_return;
    usedBytes_ = total;
    showUsed();
    emit measured();
}

void SettingsView::showUsed() {
    usedText_->setText(usedBytes_ ? QStringLiteral("Total size used: ") + Fmt::bytes(*usedBytes_)
                                  : QStringLiteral("Measuring…"));
}

void SettingsView::refreshServer() {
    // A server someone else runs is not ours to restart, and nothing stays offline.
    const bool remote = engine_.isRemote();
    restart_->setEnabled(!remote && engine_.enginePath().has_value());
    aboutText_->setText(remote ? tr("Vantrel chats with models on a server elsewhere. Messages go "
                                    "to %1.")
                                     .arg(engine_.endpoint().displayHost())
                               : tr("Vantrel controls Ollama on your computer: install the "
                                    "engine, download models and chat, all offline."));
    if (!portField_->hasFocus() || !portField_->isModified())
        portField_->setText(portText(engine_.port()));
}

std::optional<QString> SettingsView::portProblem(const QString &text) {
    const QString range =
        tr("Use a port between %1 and %2.").arg(portText(lowestPort), portText(highestPort));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return tr("Type a port number.") + QLatin1Char(' ') + range;
    bool ok = false;
    const qlonglong value = portLocale().toLongLong(trimmed, &ok);
    if (!ok)
        return tr("“%1” is not a number.").arg(trimmed) + QLatin1Char(' ') + range;
    // 0 stands for the default port.
    if (value != 0 && (value < lowestPort || value > highestPort))
        return tr("Port %1 can’t be used.").arg(trimmed) + QLatin1Char(' ') + range;
    return std::nullopt;
}

void SettingsView::commitPort() {
    const QString typed = portField_->text();
    portField_->setModified(false);
    const std::optional<QString> problem = portProblem(typed);
    if (!problem) {
        if (const auto port = parsePort(typed))
            engine_.setPort(*port);
    }
    setPortError(problem);
    // Shows the port the engine will use: a bad entry goes back to it, 0 shows as 11435.
    portField_->setText(portText(engine_.port()));
}

void SettingsView::setPortError(const std::optional<QString> &text) {
    portError_->setText(text.value_or(QString()));
    portError_->setVisible(text.has_value());
    portField_->setAccessibleDescription(text.value_or(QString()));
}

void SettingsView::launchClicked(bool on) {
    if (const auto failure = LaunchAtLogin::setEnabled(on)) {
        setLoginError(QStringLiteral("Could not change this setting: ") + *failure);
    } else {
        setLoginError(std::nullopt);
    }
    // The switch shows what is on disk, whatever the click asked for.
    launchSwitch_->setChecked(LaunchAtLogin::isEnabled());
}

void SettingsView::setLoginError(std::optional<QString> text) {
    loginError_ = std::move(text);
    loginErrorText_->setText(loginError_.value_or(QString()));
    loginErrorText_->setVisible(loginError_.has_value());
}
