/*
 * Shows the settings window and applies most changes at once; moving to a server elsewhere first
 * needs a Connect that succeeds. The port, the switches and the texts are filled again from the
 * engine manager, Prefs and LaunchAtLogin after a click or a signal, so they show what is in force
 * and not what was asked for. Connecting and measuring the models folder are coroutines that
 * finish after the call that started them. Each takes a serial number and, when it resumes, goes
 * on only if the window still exists and the number is still the latest.
 */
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

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <chrono>

namespace {

// The one settings window, or null. The QPointer empties itself when the window is deleted on
// close, so the next showWindow() builds a new one.
QPointer<SettingsView> &theWindow() {
    static QPointer<SettingsView> w;
    return w;
}

// Replaces the folder measurement when set; while it is empty, measure() uses
// AppPaths::directorySize().
std::function<qint64(const QString &)> &measureOverride() {
    static std::function<qint64(const QString &)> f;
    return f;
}

// The locale for both writing and reading ports, without group separators either way. In an
// English locale 11435 is shown as "11435", and a typed "11,435" is refused instead of being read
// as a number.
QLocale portLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

// One titled section of the form.
Card *section(const QString &title, const QString &name, QVBoxLayout *&content, QWidget *parent) {
    auto *card = new Card(0.08, parent);
    card->setObjectName(name);
    // The caller's pointer is set to the card's layout. The heading goes in first, so whatever the
    // caller adds lands below it.
    content = new QVBoxLayout(card);
    content->setContentsMargins(12, 10, 12, 12);
    content->setSpacing(6);
    auto *heading = Style::label(title, Style::headline(), card);
    heading->setObjectName(name + QStringLiteral("Title"));
    content->addWidget(heading);
    return card;
}

using ServerKind = ServerChoice::Kind;

// A symbol drawn beside a line of text, so its meaning does not rest on colour alone.
QLabel *symbolLabel(const QString &name, QWidget *parent) {
    auto *symbol = new QLabel(parent);
    symbol->setObjectName(name);
    symbol->setFixedSize(16, 16);
    return symbol;
}

// The pixmap has the same 16 by 16 size as the label made by symbolLabel(), so changing the symbol
// never moves the text beside it.
void setSymbol(QLabel *label, Symbol symbol, const QColor &color) {
    label->setPixmap(Icons::tinted(symbol, color).pixmap(16, 16));
}

} // namespace

// Builds the sections from top to bottom, then fills them. Many widgets are created with this
// window as parent, but adding them to a section's layout moves them under that section's card.
// refreshServer() and showUsed() come last because they write to widgets from several sections
// without checking that these exist. trayAvailable is read only here, so the tray switch stays
// enabled or disabled for as long as the window lives.
SettingsView::SettingsView(AppState &app, EngineManager &engine, bool trayAvailable,
                           QWidget *parent)
    : QWidget(parent)
    , app_(app)
    , engine_(engine)
    , choice_(app.serverChoice()) {
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(tr("Settings"));
    setWindowIcon(Icons::appIcon());
    resize(520, 520);

    // The form scrolls in a short window; Tab goes to the controls, which scroll into view.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto *page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("settingsPage"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // Engine: first, since everything else follows from where the engine is.
    column->addWidget(makeEngineSection());

    // Storage.
    QVBoxLayout *storage = nullptr;
    column->addWidget(section(tr("Storage"), QStringLiteral("storageSection"), storage, this));
    auto *path = new QLabel(AppPaths::modelsDir(), this);
    path->setObjectName(QStringLiteral("modelsPath"));
    path->setFont(Style::monoCaption());
    path->setWordWrap(true);
    Style::selectable(path);
    storage->addWidget(path);
    auto *storageRow = new QHBoxLayout;
    storageRow->setSpacing(8);
    auto *show =
        Style::button(tr("Show in File Manager"), QStringLiteral("showInFileManager"), this);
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
    column->addWidget(section(tr("Server"), QStringLiteral("serverSection"), server, this));
    auto *portRow = new QHBoxLayout;
    portRow->setSpacing(8);
    auto *portLabel = new QLabel(tr("Port"), this);
    portRow->addWidget(portLabel);
    portField_ = new QLineEdit(this);
    portField_->setObjectName(QStringLiteral("portField"));
    portField_->setAccessibleName(tr("Port"));
    // Leaves room for more than five digits, so a port that is too large can be typed and then
    // explained by portProblem().
    portField_->setMaxLength(12);
    portField_->setFixedWidth(90);
    portLabel->setBuddy(portField_);
    portRow->addWidget(portField_);
    portRow->addStretch(1);
    server->addLayout(portRow);
    // Qt raises editingFinished on Enter and when the field loses focus, so a port is committed
    // without a button. The field has no validator, which would hold the signal back for bad text
    // and leave the error unexplained.
    connect(portField_, &QLineEdit::editingFinished, this, &SettingsView::commitPort);
    // Right under the field: why a typed port was not taken.
    portError_ = Style::label({}, Style::caption(), this);
    portError_->setObjectName(QStringLiteral("portError"));
    Style::tint(portError_, Style::red());
    Style::selectable(portError_);
    portError_->hide();
    server->addWidget(portError_);
    auto *help = Style::label(tr("Takes effect the next time the server starts. "
                                 "Default 11435, separate from the Ollama app's "
                                 "11434."),
                              Style::caption(), this);
    help->setObjectName(QStringLiteral("portHelp"));
    Style::secondary(help);
    server->addWidget(help);
    remoteNote_ = Style::label(tr("Vantrel is using a server elsewhere; the port and the restart "
                                  "apply to this computer’s engine."),
                               Style::caption(), this);
    remoteNote_->setObjectName(QStringLiteral("remoteNote"));
    Style::secondary(remoteNote_);
    remoteNote_->hide();
    server->addWidget(remoteNote_);
    restart_ = Style::button(tr("Restart server"), QStringLiteral("restartServer"), this);
    server->addWidget(restart_, 0, Qt::AlignLeft);
    // A stopped server is started too; a Stop pressed during the pause stands.
    connect(restart_, &QPushButton::clicked, this,
            [this] { engine_.restart(EngineManager::AfterPause::start); });

    // General.
    QVBoxLayout *general = nullptr;
    column->addWidget(section(tr("General"), QStringLiteral("generalSection"), general, this));
    launchSwitch_ = new Switch(tr("Launch at login"), this);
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
    traySwitch_ = new Switch(tr("Show status in the system tray"), this);
    traySwitch_->setObjectName(QStringLiteral("showInTray"));
    traySwitch_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    traySwitch_->setEnabled(trayAvailable);
    // Without a tray the switch is disabled but still shows the stored preference.
    traySwitch_->setChecked(Prefs::shared().showTrayIcon());
    general->addWidget(traySwitch_);
    connect(traySwitch_, &Switch::clicked, this,
            [](bool on) { Prefs::shared().setShowTrayIcon(on); });
    // Keeps the switch right when the preference is changed from another place. setChecked() does
    // not count as a click, so this does not write the preference back again.
    connect(&Prefs::shared(), &Prefs::showTrayIconChanged, this,
            [this] { traySwitch_->setChecked(Prefs::shared().showTrayIcon()); });
    if (!trayAvailable) {
        auto *noTray = Style::label(tr("This desktop has no system tray."), Style::caption(), this);
        noTray->setObjectName(QStringLiteral("noTrayNote"));
        Style::secondary(noTray);
        general->addWidget(noTray);
    }

    // About.
    QVBoxLayout *about = nullptr;
    column->addWidget(section(tr("About"), QStringLiteral("aboutSection"), about, this));
    // Left empty here; refreshServer() writes the sentence that fits a local or a remote engine.
    aboutText_ = Style::label({}, font(), this);
    aboutText_->setObjectName(QStringLiteral("aboutText"));
    about->addWidget(aboutText_);
    auto *licenses = Style::label(tr("Ollama is a separate open source project (MIT "
                                     "license). Models have their own licenses; see "
                                     "each model's details."),
                                  Style::caption(), this);
    licenses->setObjectName(QStringLiteral("licenseText"));
    Style::secondary(licenses);
    about->addWidget(licenses);
    column->addStretch(1);
    scroll->setWidget(page);
    // As wide as the form needs, so nothing is cut off sideways; the height scrolls.
    scroll->setMinimumWidth(page->minimumSizeHint().width() +
                            scroll->verticalScrollBar()->sizeHint().width());
    setMinimumHeight(320);

    connect(&engine_, &EngineManager::enginePathChanged, this, &SettingsView::refreshServer);
    connect(&engine_, &EngineManager::portChanged, this, &SettingsView::refreshServer);
    connect(&engine_, &EngineManager::remoteChanged, this, &SettingsView::refreshServer);
    connect(&engine_, &EngineManager::endpointChanged, this, &SettingsView::refreshServer);
    refreshServer();
    showUsed();
}

// Builds the choice of engine, a panel of fields for each kind of server, and one Connect area
// that both kinds share. Both panels exist for the whole life of the window and are only shown or
// hidden, so an address typed for one kind is still there after a look at the other. The starting
// state is set at the end, since showKeyringNotes() and showChosenKind() need both panels and the
// Connect area.
QWidget *SettingsView::makeEngineSection() {
    QVBoxLayout *box = nullptr;
    Card *card = section(tr("Engine"), QStringLiteral("engineSection"), box, this);

    kinds_ = new QButtonGroup(card);
    kinds_->setObjectName(QStringLiteral("engineKinds"));
    const struct {
        ServerKind kind;
        QString text;
        const char *name;
    } choices[] = {
        {ServerKind::thisComputer, tr("This computer"), "engineThisComputer"},
        {ServerKind::ollama, tr("An Ollama server"), "engineOllama"},
        {ServerKind::openAI, tr("An OpenAI-compatible server"), "engineOpenAI"},
    };
    for (const auto &choice : choices) {
        auto *radio = new QRadioButton(choice.text, card);
        radio->setObjectName(QString::fromLatin1(choice.name));
        radio->setAccessibleName(choice.text);
        // The kind's number serves as the button's id, and chosenKind() and the idClicked handler
        // cast it back. No kind may have the value -1: Qt takes that as a request to pick an id
        // itself, and checkedId() returns it when nothing is checked.
        kinds_->addButton(radio, int(choice.kind));
        box->addWidget(radio);
    }
    // idClicked comes from clicks only. Checking a button in code does not raise it, so
    // kindClicked() never runs for a change that came from choice_.
    connect(kinds_, &QButtonGroup::idClicked, this,
            [this](int id) { kindClicked(ServerKind(id)); });

    // The chosen server's fields, indented under the buttons they belong to.
    auto *fieldsBox = new QVBoxLayout;
    fieldsBox->setContentsMargins(24, 4, 0, 0);
    fieldsBox->setSpacing(6);
    ollamaFields_ = makeServerFields(ServerKind::ollama, card);
    fieldsBox->addWidget(ollamaFields_.panel);
    openAIFields_ = makeServerFields(ServerKind::openAI, card);
    fieldsBox->addWidget(openAIFields_.panel);

    connectArea_ = new QWidget(card);
    connectArea_->setObjectName(QStringLiteral("connectArea"));
    auto *area = new QVBoxLayout(connectArea_);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(6);
    connect_ = Style::button(tr("Connect"), QStringLiteral("connectButton"), connectArea_);
    connect_->setDefault(true);
    area->addWidget(connect_, 0, Qt::AlignLeft);
    // One button both starts and cancels; connecting_ decides which. Enter in a field goes to
    // connectClicked() directly and so never cancels.
    connect(connect_, &QPushButton::clicked, this, [this] {
        if (connecting_)
            stopConnecting();
        else
            connectClicked();
    });
    // One line: how the last Connect went.
    auto *outcomeRow = new QHBoxLayout;
    outcomeRow->setSpacing(6);
    outcomeIcon_ = symbolLabel(QStringLiteral("connectOutcomeSymbol"), connectArea_);
    outcomeIcon_->hide();
    outcomeRow->addWidget(outcomeIcon_, 0, Qt::AlignTop);
    outcomeText_ = Style::label({}, font(), connectArea_);
    outcomeText_->setObjectName(QStringLiteral("connectOutcome"));
    Style::selectable(outcomeText_);
    outcomeText_->hide();
    outcomeRow->addWidget(outcomeText_, 1);
    area->addLayout(outcomeRow);
    trust_ = Style::button(tr("Trust This Certificate"), QStringLiteral("trustCertificate"),
                           connectArea_);
    trust_->hide();
    area->addWidget(trust_, 0, Qt::AlignLeft);
    connect(trust_, &QPushButton::clicked, this, &SettingsView::trustClicked);
    fieldsBox->addWidget(connectArea_);
    box->addLayout(fieldsBox);

    // When this window made the switch itself, the checked button already matches the new kind and
    // nothing is done here.
    connect(&choice_, &ServerChoice::kindChanged, this, [this] {
        // A switch made elsewhere (or a stored server given up at launch) shows here; while a
        // Connect runs, the buttons stay where the user put them.
        if (!connecting_ && chosenKind() != choice_.kind()) {
            // This does not raise idClicked, so the old outcome and the visible panel have to be
            // updated by hand below.
            kinds_->button(int(choice_.kind()))->setChecked(true);
            clearOutcome();
            showChosenKind();
        }
    });
    connect(&choice_, &ServerChoice::secretsChanged, this, &SettingsView::fillSecrets);
    connect(&choice_, &ServerChoice::keyringAvailableChanged, this,
            &SettingsView::showKeyringNotes);
    kinds_->button(int(choice_.kind()))->setChecked(true);
    showKeyringNotes();
    showChosenKind();
    return card;
}

// Makes the panel for one kind of server and returns pointers to its widgets; the panel owns them,
// the struct does not. The prefix keeps the object names of the two panels apart: the address
// field is "ollamaAddress" in one and "openAIAddress" in the other.
SettingsView::ServerFields SettingsView::makeServerFields(ServerKind kind, QWidget *parent) {
    const bool ollama = kind == ServerKind::ollama;
    const QString prefix = ollama ? QStringLiteral("ollama") : QStringLiteral("openAI");
    ServerFields f;
    f.panel = new QWidget(parent);
    f.panel->setObjectName(prefix + QStringLiteral("Fields"));
    auto *grid = new QGridLayout(f.panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);

    const QString addressText = tr("Address");
    auto *addressLabel = new QLabel(addressText, f.panel);
    addressLabel->setObjectName(prefix + QStringLiteral("AddressLabel"));
    grid->addWidget(addressLabel, 0, 0);
    f.address = new QLineEdit(choice_.address(kind), f.panel);
    f.address->setObjectName(prefix + QStringLiteral("Address"));
    f.address->setAccessibleName(addressText);
    f.address->setPlaceholderText(ollama ? QStringLiteral("https://gpu-box.local:11434")
                                         : QStringLiteral("http://10.0.0.5:8000/v1"));
    f.address->setClearButtonEnabled(true);
    addressLabel->setBuddy(f.address);
    grid->addWidget(f.address, 0, 1);

    // Beside the address, as it is typed: whether the connection is encrypted.
    f.warningRow = new QWidget(f.panel);
    f.warningRow->setObjectName(prefix + QStringLiteral("WarningRow"));
    auto *warningLine = new QHBoxLayout(f.warningRow);
    warningLine->setContentsMargins(0, 0, 0, 0);
    warningLine->setSpacing(6);
    auto *warningSymbol = symbolLabel(prefix + QStringLiteral("WarningSymbol"), f.warningRow);
    setSymbol(warningSymbol, Symbol::warning, Style::orange());
    warningLine->addWidget(warningSymbol, 0, Qt::AlignTop);
    f.warning = Style::label({}, Style::caption(), f.warningRow);
    f.warning->setObjectName(prefix + QStringLiteral("Warning"));
    warningLine->addWidget(f.warning, 1);
    f.warningRow->hide();
    grid->addWidget(f.warningRow, 1, 1);

    const QString secretText = ollama ? tr("Token") : tr("API key");
    auto *secretLabel = new QLabel(secretText, f.panel);
    secretLabel->setObjectName(prefix + QStringLiteral("SecretLabel"));
    grid->addWidget(secretLabel, 2, 0);
    // Text given to the constructor does not mark the field as modified, so fillSecrets() may
    // still replace it with a secret that arrives later.
    f.secret = new QLineEdit(choice_.secret(kind), f.panel);
    f.secret->setObjectName(prefix + (ollama ? QStringLiteral("Token") : QStringLiteral("ApiKey")));
    f.secret->setAccessibleName(secretText);
    f.secret->setPlaceholderText(tr("Optional"));
    f.secret->setEchoMode(QLineEdit::Password);
    secretLabel->setBuddy(f.secret);
    grid->addWidget(f.secret, 2, 1);

    f.noKeyring = Style::label(
        ollama ? tr("No keyring is available; the token is kept until Vantrel quits.")
               : tr("No keyring is available; the API key is kept until Vantrel quits."),
        Style::caption(), f.panel);
    f.noKeyring->setObjectName(prefix + QStringLiteral("NoKeyring"));
    Style::secondary(f.noKeyring);
    f.noKeyring->hide();
    grid->addWidget(f.noKeyring, 3, 1);

    // Enter in either field connects.
    for (QLineEdit *field : {f.address, f.secret})
        connect(field, &QLineEdit::returnPressed, this, &SettingsView::connectClicked);
    // The handler captures the kind and looks the fields up when it runs. It must not capture f by
    // reference, because f is a local that is gone once this function returns.
    connect(f.address, &QLineEdit::textChanged, this, [this, kind] {
        if (ServerFields *fields = fieldsOf(kind))
            showWarning(*fields, kind);
    });
    // Checks the address the field starts with, since textChanged reports only later edits. It
    // uses f directly because the member that fieldsOf() returns is not assigned yet.
    showWarning(f, kind);
    return f;
}

// Returns the member struct for a server kind, and null for this computer, which has no fields.
// Callers that do not test the result must pass one of the two server kinds.
SettingsView::ServerFields *SettingsView::fieldsOf(ServerKind kind) {
    switch (kind) {
    case ServerKind::ollama:
        return &ollamaFields_;
    case ServerKind::openAI:
        return &openAIFields_;
    case ServerKind::thisComputer:
        break;
    }
    return nullptr;
}

// checkedId() is -1 when no button is checked, and that counts as this computer. It is the kind
// the user picked, which can differ from choice_.kind() until a Connect succeeds.
ServerChoice::Kind SettingsView::chosenKind() const {
    const int id = kinds_->checkedId();
    return id < 0 ? ServerKind::thisComputer : ServerKind(id);
}

// Ends a running Connect before anything else, so its late answer cannot appear under another
// kind's fields. Clicking the button that is already checked comes here too and cancels in the
// same way.
void SettingsView::kindClicked(ServerKind kind) {
    // Only "This computer" switches at once; a server switches once Connect succeeds.
    stopConnecting();
    // stopConnecting() returns early when nothing is running, so the outcome of a finished Connect
    // has to be cleared here.
    clearOutcome();
    if (kind == ServerKind::thisComputer)
        choice_.useThisComputer();
    showChosenKind();
}

void SettingsView::showChosenKind() {
    const ServerKind kind = chosenKind();
    Style::setShown(ollamaFields_.panel, kind == ServerKind::ollama);
    Style::setShown(openAIFields_.panel, kind == ServerKind::openAI);
    Style::setShown(connectArea_, kind != ServerKind::thisComputer);
}

// Runs on each change of the address text. The sentence is also set as the field's accessible
// description, so a screen reader gets it with the field; with no warning, the row is hidden and
// both texts are emptied.
void SettingsView::showWarning(ServerFields &fields, ServerKind kind) {
    const std::optional<QString> warning =
        ServerChoice::encryptionWarning(fields.address->text(), kind);
    fields.warning->setText(warning.value_or(QString()));
    Style::setShown(fields.warningRow, warning.has_value());
    fields.address->setAccessibleDescription(warning.value_or(QString()));
}

// Secrets can arrive after the window is built, and this brings them into the fields. A field
// counts as touched once the user edits it; setText() and a successful Connect clear that mark,
// after which the field follows choice_ again.
void SettingsView::fillSecrets() {
    // What the user is typing stays; an untouched field takes the secret that came in.
    for (const ServerKind kind : {ServerKind::ollama, ServerKind::openAI}) {
        // Not null here, because the loop names only the two kinds that have fields.
        ServerFields *fields = fieldsOf(kind);
        if (!fields->secret->isModified() && fields->secret->text() != choice_.secret(kind))
            fields->secret->setText(choice_.secret(kind));
    }
}

// Sets the note in both panels, the hidden one too, so changing the kind needs no further update.
void SettingsView::showKeyringNotes() {
    const bool none = !choice_.keyringAvailable();
    Style::setShown(ollamaFields_.noKeyring, none);
    Style::setShown(openAIFields_.noKeyring, none);
}

// Keeps connectChosen() from running for this computer, where fieldsOf() returns null and would be
// dereferenced. The task is not awaited: it runs up to its first wait and finishes later from the
// event loop.
void SettingsView::connectClicked() {
    if (chosenKind() == ServerKind::thisComputer)
        return;
    connectChosen();
}

// Tries the chosen server with what is in the fields and shows how it went. Starting again during
// a running Connect, as Enter in a field can do, takes a new serial number, and the earlier call
// then drops its result.
QCoro::Task<> SettingsView::connectChosen() {
    const ServerKind kind = chosenKind();
    ServerFields *fields = fieldsOf(kind);
    const quint64 serial = ++connectSerial_;
    // Must come before setBusy(true), which puts "Connecting…" on the same line that this empties.
    // It also hides the certificate button while the new attempt runs.
    clearOutcome();
    setBusy(true);
    QPointer<SettingsView> self(this);
    const ServerChoice::Outcome outcome =
        co_await choice_.connectTo(kind, fields->address->text(), fields->secret->text());
    // The window is tested first, since connectSerial_ is a member and may be read only while the
    // window exists. If this call took number 4 and Cancel raised the counter to 5, then 4 no
    // longer matches and the call leaves without touching the button or the outcome line.
    if (!self || serial != connectSerial_)
        co_return;
    setBusy(false);
    // The field now holds what the server was connected with.
    if (outcome.connected)
        fields->secret->setModified(false);
    showOutcome(outcome);
}

// Does nothing when no Connect is running, so callers need not check. The serial number is raised
// before cancelCheck(), so the waiting connectChosen() is already out of date if the cancellation
// wakes it at once.
void SettingsView::stopConnecting() {
    if (!connecting_)
        return;
    ++connectSerial_;
    choice_.cancelCheck();
    setBusy(false);
    clearOutcome();
}

// Switches the button between Connect and Cancel. Going idle leaves "Connecting…" on the outcome
// line, so each setBusy(false) must be followed by showOutcome() or clearOutcome().
void SettingsView::setBusy(bool busy) {
    connecting_ = busy;
    // The same button cancels, so the focus stays on it.
    const QString text = busy ? tr("Cancel") : tr("Connect");
    connect_->setText(text);
    connect_->setAccessibleName(text);
    if (busy) {
        outcomeIcon_->hide();
        outcomeText_->setText(tr("Connecting…"));
        Style::setShown(outcomeText_, true);
    }
}

// Shows the result of a Connect and keeps its untrusted certificate, if there is one, for
// trustClicked(). The certificate is handled before the empty sentence is tested, so an empty
// outcome also forgets the old certificate and hides its button.
void SettingsView::showOutcome(const ServerChoice::Outcome &outcome) {
    untrusted_ = outcome.untrusted;
    Style::setShown(trust_, outcome.untrusted.has_value());
    if (outcome.sentence.isEmpty()) {
        outcomeIcon_->hide();
        outcomeText_->clear();
        outcomeText_->hide();
        return;
    }
    setSymbol(outcomeIcon_, outcome.connected ? Symbol::checkmark : Symbol::warning,
              outcome.connected ? Style::green() : Style::red());
    outcomeIcon_->setAccessibleName(outcome.connected ? tr("Connected") : tr("Not connected"));
    outcomeText_->setText(outcome.sentence);
    Style::setShown(outcomeIcon_, true);
    Style::setShown(outcomeText_, true);
}

void SettingsView::clearOutcome() {
    showOutcome({});
}

// Accepts the certificate from the last outcome and connects again with what the fields hold now.
// trust() has to come first: connectClicked() clears the outcome, and untrusted_ with it.
void SettingsView::trustClicked() {
    if (!untrusted_)
        return;
    choice_.trust(*untrusted_);
    connectClicked();
}

// stopConnecting() changes the button and the outcome texts. That works here because Qt deletes
// the child widgets only after this body has run.
SettingsView::~SettingsView() {
    // The port field loses the focus while it is destroyed, after this object's part of the
    // window is gone: its editingFinished must not reach commitPort then.
    disconnect(portField_, nullptr, this, nullptr);
    // A Connect the window started ends with it: nothing switches after the window is gone.
    stopConnecting();
}

// Opens the settings window, or brings the open one to the front. The arguments matter only when a
// window is built; an open one keeps what it was given. The window has no parent and deletes
// itself on close, so callers must not delete it or keep the returned pointer past that.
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

// Takes effect from the next measurement, and an empty function brings back the real one. The
// function is called on a worker thread, so it must not touch widgets.
void SettingsView::setMeasureForTesting(std::function<qint64(const QString &)> measure) {
    measureOverride() = std::move(measure);
}

QString SettingsView::portText(int port) {
    return portLocale().toString(port);
}

// Reads a port in the user's locale, ignoring spaces at the ends. " 8080 " gives 8080, while
// "70000", "-1" and empty text give nothing. 0 is let through because it stands for the default
// port; the narrower range is checked by portProblem().
std::optional<int> SettingsView::parsePort(const QString &text) {
    bool ok = false;
    const int value = portLocale().toInt(text.trimmed(), &ok);
    if (!ok || value < 0 || value > 65535)
        return std::nullopt;
    return value;
}

// A spontaneous show event comes from the window system, for example when a minimized window is
// restored. Only a show made by the program starts a new measurement.
void SettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        measure();
}

// Adds up the models folder on a thread pool, so a large folder does not freeze the window, and
// then shows the total. The old total is cleared first, so the text says "Measuring…" and not a
// stale size.
QCoro::Task<> SettingsView::measure() {
    // Each showing measures afresh; only the latest measurement is shown.
    const quint64 serial = ++measureSerial_;
    usedBytes_.reset();
    showUsed();
    const QString folder = AppPaths::modelsDir();
    // This copy goes to the worker, so changing the override later does not affect a measurement
    // that is already running.
    std::function<qint64(const QString &)> measureFolder = measureOverride();
    if (!measureFolder)
        measureFolder = [](const QString &f) { return AppPaths::directorySize(f); };
    QPointer<SettingsView> self(this);
    const qint64 total = co_await QtConcurrent::run(measureFolder, folder);
    // Closing the window does not stop the worker; its result is simply dropped here. A newer
    // showing drops it too, and measured() is then emitted only for the newer one.
    if (!self || serial != measureSerial_)
        co_return;
    usedBytes_ = total;
    showUsed();
    emit measured();
}

// Tests whether there is a total, not its value: an empty folder measures 0 bytes and is shown as
// a size, not as "Measuring…".
void SettingsView::showUsed() {
    usedText_->setText(usedBytes_ ? tr("Total size used: %1").arg(Fmt::bytes(*usedBytes_))
                                  : tr("Measuring…"));
}

// Brings the Server section and the About text in line with the engine manager. It sets everything
// each time, so the four signals connected to it may come in any order or more than once.
void SettingsView::refreshServer() {
    // The port and the restart are this computer's engine's; a server elsewhere has its own,
    // and with it nothing stays offline.
    const bool remote = engine_.isRemote();
    restart_->setEnabled(engine_.enginePath().has_value() && !remote);
    portField_->setEnabled(!remote);
    Style::setShown(remoteNote_, remote);
    aboutText_->setText(remote ? tr("Vantrel chats with models on a server elsewhere. Messages go "
                                    "to %1.")
                                     .arg(engine_.endpoint().displayHost())
                               : tr("Vantrel controls Ollama on your computer: install the "
                                    "engine, download models and chat, all offline."));
    // Only a port being typed is left alone, meaning that the field has the focus and has been
    // edited. A field that merely has the cursor in it still takes the new port.
    if (!portField_->hasFocus() || !portField_->isModified())
        portField_->setText(portText(engine_.ownPort()));
}

// Returns the sentence that explains why a typed port is refused, or nothing if it can be used.
// Empty text is tested first because it would also fail as a number and get the wrong message.
std::optional<QString> SettingsView::portProblem(const QString &text) {
    const QString range =
        tr("Use a port between %1 and %2.").arg(portText(lowestPort), portText(highestPort));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return tr("Type a port number.") + QLatin1Char(' ') + range;
    bool ok = false;
    // Read as 64 bits so that a huge entry is still a number. 999999999999 fits in the field but
    // not in an int; here it gets the message about the range and not "is not a number".
    const qlonglong value = portLocale().toLongLong(trimmed, &ok);
    if (!ok)
        return tr("“%1” is not a number.").arg(trimmed) + QLatin1Char(' ') + range;
    // 0 stands for the default port.
    if (value != 0 && (value < lowestPort || value > highestPort))
        return tr("Port %1 can’t be used.").arg(trimmed) + QLatin1Char(' ') + range;
    return std::nullopt;
}

// Takes over the typed port if portProblem() has no objection; otherwise the engine keeps its port
// and the reason appears under the field.
void SettingsView::commitPort() {
    const QString typed = portField_->text();
    // Cleared before setPort(), so if that leads to refreshServer(), the field no longer counts as
    // being edited and can take the new port.
    portField_->setModified(false);
    const std::optional<QString> problem = portProblem(typed);
    if (!problem) {
        if (const auto port = parsePort(typed))
            engine_.setPort(*port);
    }
    // Called on success too, where the empty problem removes an earlier error.
    setPortError(problem);
    // Shows the port the engine will use: a bad entry goes back to it, 0 shows as 11435.
    portField_->setText(portText(engine_.ownPort()));
}

// Shows or removes the port error. The same sentence becomes the field's accessible description,
// so it is tied to the field and not only placed below it.
void SettingsView::setPortError(const std::optional<QString> &text) {
    portError_->setText(text.value_or(QString()));
    portError_->setVisible(text.has_value());
    portField_->setAccessibleDescription(text.value_or(QString()));
}

void SettingsView::launchClicked(bool on) {
    // setEnabled() returns the reason when it fails and nothing when it succeeds, so entering this
    // branch means the change was not made.
    if (const auto failure = LaunchAtLogin::setEnabled(on)) {
        setLoginError(tr("Could not change this setting: %1").arg(*failure));
    } else {
        setLoginError(std::nullopt);
    }
    // The switch shows what is on disk, whatever the click asked for.
    launchSwitch_->setChecked(LaunchAtLogin::isEnabled());
}

// Keeps the error and shows it under the switch; passing nothing clears the text and hides the
// line.
void SettingsView::setLoginError(std::optional<QString> text) {
    loginError_ = std::move(text);
    loginErrorText_->setText(loginError_.value_or(QString()));
    loginErrorText_->setVisible(loginError_.has_value());
}
