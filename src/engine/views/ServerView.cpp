/*
 * Lays out the Server page as four cards: status, engine program, network sharing and log. The
 * constructor builds every widget once and connects the engine's signals; from then on `refresh`
 * redraws all cards but the log, and `refreshLog` redraws the log. Both read the engine anew, so
 * the widgets hold no truth of their own; the names given to `setLoadedModels` are the exception,
 * as they are kept here. Buttons call the server switch or the engine and leave redrawing to the
 * signals. Turning sharing on takes a detour through a confirmation box, turning it off does not.
 */
#include "engine/views/ServerView.h"

#include "core/views/Card.h"
#include "core/views/ProminentButton.h"
#include "core/views/StatusDot.h"
#include "core/views/Style.h"
#include "core/views/Switch.h"
#include "engine/ServerSwitch.h"
#include "engine/views/EngineChoice.h"
#include "engine/views/EngineInstallView.h"
#include "engine/views/StateColor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

// Builds the page from top to bottom, then connects the signals and draws once. `server` and
// `engine` are kept as references and used in the click handlers, so both must outlive the view.
ServerView::ServerView(ServerSwitch &server, EngineManager &engine, QWidget *parent)
    : QScrollArea(parent)
    , server_(server)
    , engine_(engine) {
    setObjectName(QStringLiteral("serverView"));
    // The page follows the width of the view. With no horizontal scroll bar, its contents have to
    // fit that width.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab goes to the controls, which scroll into view; the page itself is no stop.
    setFocusPolicy(Qt::NoFocus);

    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("serverPage"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    auto *title = Style::label(tr("Server"), Style::title(), page);
    title->setObjectName(QStringLiteral("serverTitle"));
    column->addWidget(title);

    // Status.
    QVBoxLayout *status = nullptr;
    // `section` sets `status` to the layout inside the new card. It is null before this call, so
    // the rows can be added only afterwards; the other three cards follow the same pattern.
    column->addWidget(section(tr("Status"), QStringLiteral("statusSection"), status));
    auto *stateRow = new QHBoxLayout;
    stateRow->setSpacing(8);
    dot_ = new StatusDot(12, page);
    dot_->setObjectName(QStringLiteral("serverStateDot"));
    stateRow->addWidget(dot_);
    stateLabel_ = Style::label({}, Style::headline(), page);
    stateLabel_->setObjectName(QStringLiteral("serverStateLabel"));
    stateLabel_->setWordWrap(false);
    stateRow->addWidget(stateLabel_);
    stateRow->addStretch(1);
    stopButton_ = Style::button(tr("Stop server"), QStringLiteral("stopServer"), page);
    stateRow->addWidget(stopButton_);
    startButton_ = new ProminentButton(tr("Start server"), page);
    startButton_->setObjectName(QStringLiteral("startServer"));
    stateRow->addWidget(startButton_);
    status->addLayout(stateRow);
    // Starting and stopping go through the switch, so the wish is recorded along with the engine's
    // change. The port, install and sharing controls talk to the engine directly.
    connect(stopButton_, &QPushButton::clicked, this, [this] { server_.setServer(false); });
    connect(startButton_, &QPushButton::clicked, this, [this] { server_.setServer(true); });

    // Whose server it is, right under its status.
    remoteNote_ = Style::label(tr("This server is run by someone else."), font(), page);
    remoteNote_->setObjectName(QStringLiteral("remoteNote"));
    status->addWidget(remoteNote_);

    failure_ = Style::label({}, font(), page);
    failure_->setObjectName(QStringLiteral("failureMessage"));
    Style::tint(failure_, Style::red());
    Style::selectable(failure_);
    status->addWidget(failure_);
    anotherPort_ = Style::button(tr("Use another port"), QStringLiteral("useAnotherPort"), page);
    status->addWidget(anotherPort_, 0, Qt::AlignLeft);
    connect(anotherPort_, &QPushButton::clicked, this, [this] { this->engine_.useAnotherPort(); });

    // The address and its copy button share one widget, so `refresh` can hide them with a single
    // call.
    addressRow_ = new QWidget(page);
    addressRow_->setObjectName(QStringLiteral("addressRow"));
    auto *addressLine = new QHBoxLayout(addressRow_);
    addressLine->setContentsMargins(0, 0, 0, 0);
    addressLine->setSpacing(8);
    addressText_ = new QLabel(addressRow_);
    addressText_->setObjectName(QStringLiteral("addressText"));
    addressText_->setFont(Style::monoBody());
    Style::selectable(addressText_);
    addressLine->addWidget(addressText_);
    auto *copy = Style::button(tr("Copy"), QStringLiteral("copyServerAddress"), addressRow_);
    addressLine->addWidget(copy);
    addressLine->addStretch(1);
    status->addWidget(addressRow_);
    connect(copy, &QPushButton::clicked, this, [this] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        // Reads the address at the time of the click, so a port changed since the last drawing is
        // respected.
        clipboard->setText(this->engine_.address());
    });
    addressNote_ = Style::label({}, Style::caption(), page);
    addressNote_->setObjectName(QStringLiteral("addressNote"));
    Style::secondary(addressNote_);
    status->addWidget(addressNote_);
    // A server elsewhere: its version, when it last answered and what it has in memory.
    remoteVersion_ = Style::label({}, Style::caption(), page);
    remoteVersion_->setObjectName(QStringLiteral("remoteVersion"));
    Style::secondary(remoteVersion_);
    Style::selectable(remoteVersion_);
    status->addWidget(remoteVersion_);
    lastAnswer_ = Style::label({}, Style::caption(), page);
    lastAnswer_->setObjectName(QStringLiteral("lastAnswer"));
    Style::secondary(lastAnswer_);
    status->addWidget(lastAnswer_);
    loaded_ = Style::label({}, Style::caption(), page);
    loaded_->setObjectName(QStringLiteral("loadedModels"));
    Style::secondary(loaded_);
    Style::selectable(loaded_);
    status->addWidget(loaded_);

    // Engine (Ollama).
    QVBoxLayout *program = nullptr;
    engineSection_ = section(tr("Engine (Ollama)"), QStringLiteral("engineSection"), program);
    column->addWidget(engineSection_);
    foundAt_ = Style::label({}, Style::callout(), page);
    foundAt_->setObjectName(QStringLiteral("enginePathText"));
    Style::selectable(foundAt_);
    program->addWidget(foundAt_);
    version_ = Style::label({}, Style::caption(), page);
    version_->setObjectName(QStringLiteral("engineVersionText"));
    Style::secondary(version_);
    program->addWidget(version_);
    notFound_ = Style::label(tr("Ollama was not found on this computer."), font(), page);
    notFound_->setObjectName(QStringLiteral("engineNotFound"));
    program->addWidget(notFound_);
    // This panel follows the installation through its own connections. `refresh` merely decides
    // whether the panel as a whole is visible.
    installPanel_ = new EngineInstallView(engine, page);
    program->addWidget(installPanel_);
    // A common parent lets both buttons disappear together while an installation runs.
    engineButtons_ = new QWidget(page);
    engineButtons_->setObjectName(QStringLiteral("engineButtons"));
    auto *buttonRow = new QHBoxLayout(engineButtons_);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    auto *reinstall = Style::button(tr("Reinstall the latest Ollama"),
                                    QStringLiteral("reinstallEngine"), engineButtons_);
    buttonRow->addWidget(reinstall);
    auto *another =
        Style::button(tr("Choose another…"), QStringLiteral("chooseAnother"), engineButtons_);
    buttonRow->addWidget(another);
    buttonRow->addStretch(1);
    program->addWidget(engineButtons_);
    connect(reinstall, &QPushButton::clicked, this, [this] { this->engine_.installLatest(); });
    connect(another, &QPushButton::clicked, this,
            [this] { EngineChoice::chooseManually(window(), this->engine_); });
    // Separate from the error label inside the install panel, which is hidden once a program is
    // known and nothing is being installed.
    engineError_ = Style::label({}, Style::caption(), page);
    engineError_->setObjectName(QStringLiteral("engineInstallError"));
    Style::tint(engineError_, Style::red());
    Style::selectable(engineError_);
    program->addWidget(engineError_);

    // Network.
    QVBoxLayout *network = nullptr;
    networkSection_ = section(tr("Network"), QStringLiteral("networkSection"), network);
    column->addWidget(networkSection_);
    shareSwitch_ = new Switch(tr("Share on my network"), page);
    shareSwitch_->setObjectName(QStringLiteral("shareSwitch"));
    shareSwitch_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    network->addWidget(shareSwitch_);
    // Connected to the click and not to a change of the switch, because `refresh` also sets the
    // switch and that must not count as a request.
    connect(shareSwitch_, &Switch::clicked, this, &ServerView::shareClicked);
    shareNote_ = Style::label({}, Style::caption(), page);
    shareNote_->setObjectName(QStringLiteral("shareNote"));
    Style::secondary(shareNote_);
    network->addWidget(shareNote_);

    // Details.
    QVBoxLayout *details = nullptr;
    column->addWidget(section(tr("Details"), QStringLiteral("detailsSection"), details));
    noOutput_ = Style::label({}, Style::caption(), page);
    noOutput_->setObjectName(QStringLiteral("noOutput"));
    Style::secondary(noOutput_);
    details->addWidget(noOutput_);
    // Kept as a plain text view of fixed height with its own scroll bar, so a long log does not
    // push the page ever further down.
    log_ = new QPlainTextEdit(page);
    log_->setObjectName(QStringLiteral("logView"));
    log_->setAccessibleName(tr("Engine output"));
    log_->setReadOnly(true);
    log_->setFont(Style::monoCaption());
    log_->setFixedHeight(160);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    log_->setFrameShape(QFrame::NoFrame);
    log_->setBackgroundVisible(false);
    log_->viewport()->setAutoFillBackground(false);
    // Read-only, yet selectable with the mouse and the keyboard, and copied with the usual keys.
    log_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    log_->setFocusPolicy(Qt::StrongFocus);
    details->addWidget(log_);
    copyLog_ = Style::button(tr("Copy log"), QStringLiteral("copyLog"), page);
    details->addWidget(copyLog_, 0, Qt::AlignLeft);
    connect(copyLog_, &QPushButton::clicked, this, [this] {
        // Every kept line, also those scrolled out of the view.
        QGuiApplication::clipboard()->setText(engine_.logLines().join(QLatin1Char('\n')));
    });

    column->addStretch(1);
    setWidget(page);

    // The list works because these signals all have the same pointer type; one with other
    // parameters would not compile here and needs a connect of its own. Whatever `refresh` reads
    // from the engine should have its signal in this list, or the page goes stale.
    for (auto signal : {&EngineManager::stateChanged, &EngineManager::enginePathChanged,
                        &EngineManager::engineVersionChanged, &EngineManager::installChanged,
                        &EngineManager::installErrorChanged, &EngineManager::portConflictChanged,
                        &EngineManager::portChanged, &EngineManager::shareOnNetworkChanged,
                        &EngineManager::remoteChanged, &EngineManager::endpointChanged,
                        &EngineManager::lastAnswerChanged})
        connect(&engine, signal, this, &ServerView::refresh);
    connect(&engine, &EngineManager::logLinesChanged, this, &ServerView::refreshLog);
    // remoteChanged is connected twice: `refresh` uses it for the cards, and the log needs it too
    // because its contents and its placeholder text depend on who runs the server.
    connect(&engine, &EngineManager::remoteChanged, this, &ServerView::refreshLog);
    refresh();
    refreshLog();
}

// Makes a titled card and hands back two things: the card as the return value and its inner layout
// through `content`, which is overwritten. The card starts without a parent, so the caller has to
// add it to a layout that belongs to a widget, which then owns it. The heading is named after the
// card, for example "statusSectionTitle".
Card *ServerView::section(const QString &title, const QString &name, QVBoxLayout *&content) {
    auto *card = new Card(0.08);
    card->setObjectName(name);
    content = new QVBoxLayout(card);
    content->setContentsMargins(12, 12, 12, 12);
    content->setSpacing(8);
    auto *heading = Style::label(title, Style::headline(), card);
    heading->setObjectName(name + QStringLiteral("Title"));
    content->addWidget(heading);
    return card;
}

// Redraws everything except the log from the engine's present state. Three facts steer most of it:
// whether the server is remote, whether a program path is known, and the kind of state. Texts are
// set even for labels that stay hidden, so visibility is the thing to check when something is
// missing from the page.
void ServerView::refresh() {
    using Kind = EngineManager::State::Kind;
    const auto state = engine_.state();
    const bool on = engine_.isOn();
    const bool known = engine_.enginePath().has_value();
    // Someone else runs it: nothing here starts, stops, installs or shares it.
    const bool remote = engine_.isRemote();

    dot_->setColor(EngineViews::stateColor(state.kind));
    const QString status = engine_.statusText();
    dot_->setAccessibleName(status);
    stateLabel_->setText(status);
    // For a local server exactly one of the two buttons shows; for a remote one neither does.
    stopButton_->setVisible(!remote && on);
    startButton_->setVisible(!remote && !on);
    // Without a known program the start button stays visible but disabled, as there is nothing to
    // start.
    startButton_->setEnabled(!remote && known);

    const bool failed = state.kind == Kind::failed;
    failure_->setText(state.text(EngineManager::State::Place::serverScreen));
    // "Cannot reach …." under "Cannot reach …" says nothing new.
    QString sentence = state.message;
    // The full stop is cut from a copy for the comparison. With the status "Cannot reach box" and
    // the message "Cannot reach box." the two become equal and the red line is left out. This
    // applies to remote servers; a local failure is always shown.
    if (sentence.endsWith(QLatin1Char('.')))
        sentence.chop(1);
    failure_->setVisible(failed && !(remote && sentence == status));
    // Another port is offered when the failure is a port conflict, and just for a local server,
    // whose port is ours to choose.
    anotherPort_->setVisible(!remote && failed && engine_.portConflict());

    const bool running = state.kind == Kind::running;
    addressText_->setText(engine_.address());
    // A remote address is worth showing even when the server does not answer; a local one is of
    // use only while the server runs.
    addressRow_->setVisible(remote || running);
    addressNote_->setText(
        remote ? tr("Other tools can use this address too, if the server lets them.")
               : tr("Other tools on this computer can use this address as their Ollama URL."));
    addressNote_->setVisible(remote || running);
    remoteNote_->setVisible(remote);
    // Left empty for a local server, which hides the label below; the local version has its place
    // in the engine card.
    const QString serverVersion = remote ? engine_.engineVersion() : QString();
    remoteVersion_->setText(tr("Ollama %1").arg(serverVersion));
    // The label says "Ollama", so it is held back when the endpoint speaks a different API.
    remoteVersion_->setVisible(!serverVersion.isEmpty() &&
                               engine_.endpoint().api() == EngineEndpoint::Api::ollama);
    const QDateTime answered = engine_.lastAnswer();
    lastAnswer_->setText(
        answered.isValid()
            ? tr("Last answer at %1").arg(QLocale().toString(answered.time(), QLocale::ShortFormat))
            : tr("No answer yet."));
    lastAnswer_->setVisible(remote);
    // The names come from `setLoadedModels`, not from the engine, so this line is as fresh as the
    // last call to it.
    loaded_->setText(loadedNames_.isEmpty()
                         ? tr("No model in memory.")
                         : tr("In memory: %1").arg(loadedNames_.join(QStringLiteral(", "))));
    // Hidden unless the remote server is running, since an unreachable one would otherwise be
    // described with old names.
    loaded_->setVisible(remote && state.kind == Kind::running);
    engineSection_->setVisible(!remote);
    networkSection_->setVisible(!remote);

    const bool installing = engine_.install().has_value();
    foundAt_->setVisible(known);
    // With no path the text ends after "Found at", but the line above has hidden the label then.
    foundAt_->setText(tr("Found at %1").arg(engine_.enginePath().value_or(QString())));
    version_->setVisible(known && !engine_.engineVersion().isEmpty());
    version_->setText(tr("Version %1").arg(engine_.engineVersion()));
    notFound_->setVisible(!known);
    // Without a program the panel offers installing; with one it only shows a reinstall.
    installPanel_->setVisible(!known || installing);
    engineButtons_->setVisible(known && !installing);
    const auto error = engine_.installError();
    engineError_->setText(error.value_or(QString()));
    // This is the exact opposite of the panel's condition. The panel shows the error itself while
    // visible, so the message appears in one of the two places and never in both.
    engineError_->setVisible(known && !installing && error.has_value());

    // Puts the switch back in line with the stored setting, whatever was clicked before.
    shareSwitch_->setChecked(engine_.shareOnNetwork());
    shareNote_->setText(tr("Off by default. When on, the server listens on all network "
                           "interfaces (%1) and anyone on your network could use it.")
                            .arg(engine_.endpoint().listenAddress(true)));
}

// Called from outside with the names of the models in memory. An equal list is ignored, which
// saves a full redraw; the comparison includes the order, so the same names in another order do
// redraw.
void ServerView::setLoadedModels(const QStringList &names) {
    if (loadedNames_ == names)
        return;
    loadedNames_ = names;
    refresh();
}

// Replaces the whole log text each time. With no lines, the view and its copy button give way to a
// short note, whose wording depends on whether the server is remote.
void ServerView::refreshLog() {
    // A server elsewhere writes its log on its own computer.
    const QStringList lines = engine_.isRemote() ? QStringList() : engine_.logLines();
    noOutput_->setText(engine_.isRemote() ? tr("The log is on the server.") : tr("No output yet."));
    noOutput_->setVisible(lines.isEmpty());
    log_->setVisible(!lines.isEmpty());
    copyLog_->setVisible(!lines.isEmpty());
    QScrollBar *bar = log_->verticalScrollBar();
    // Has to be read before the text is replaced, since that changes the range of the bar. A log
    // too short to scroll has 0 for both values and counts as being at the end.
    const bool atEnd = bar->value() >= bar->maximum();
    // Shows the last `shownLogLines` lines: with 20 lines more than that, the first 20 are
    // skipped. For a shorter log the difference is negative and qMax makes it 0, so everything is
    // shown. "Copy log" is not limited this way.
    log_->setPlainText(lines.mid(qMax(0, lines.size() - shownLogLines)).join(QLatin1Char('\n')));
    // Keep the newest line in view unless the person scrolled back to read.
    if (atEnd)
        bar->setValue(bar->maximum());
}

void ServerView::shareClicked(bool on) {
    // The switch shows the setting, never the click: turning on waits for the confirmation.
    shareSwitch_->setChecked(engine_.shareOnNetwork());
    if (on) {
        askToShare();
        return;
    }
    // Turning off takes effect without a question, because it narrows who can reach the server.
    engine_.setShareOnNetwork(false);
    // The running server is restarted to take up the setting. One that is off is not started by
    // this.
    if (engine_.isOn())
        engine_.restart();
}

// Opens the warning and returns at once; the answer is handled in the `finished` handler further
// down. Until then the setting is untouched and the switch stays off.
void ServerView::askToShare() {
    // One box at a time: another click while it is open must not put a second one on top.
    if (confirmation_)
        return;
    // True from here until the box finishes, whichever way it is answered.
    confirmShare_ = true;
    auto *box = new QMessageBox(window());
    confirmation_ = box;
    box->setObjectName(QStringLiteral("shareConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks the window it belongs to, not the other windows of the application.
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Share on your network?"));
    box->setText(tr("Share on your network?"));
    box->setInformativeText(
        tr("Anyone on your network could use this server and your models, with no password."));
    QPushButton *share = box->addButton(tr("Share"), QMessageBox::DestructiveRole);
    share->setObjectName(QStringLiteral("confirmShare"));
    share->setAccessibleName(share->text());
    // Changes a copy of the button's own palette, so the remaining colours stay as the style set
    // them.
    QPalette warn = share->palette();
    warn.setColor(QPalette::ButtonText, Style::red());
    share->setPalette(warn);
    QPushButton *cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelShare"));
    cancel->setAccessibleName(cancel->text());
    // The safe choice answers Return and Escape.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);

    // A short alert reads better as a wide block than as a narrow column.
    if (auto *title = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        title->setFont(Style::headline());
    if (auto *message = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        message->setMinimumWidth(320);

    // Becomes null if the button is destroyed before the handler runs, so the handler never
    // compares with a stale address.
    QPointer<QPushButton> shareButton(share);
    // With `this` as the context, the connection ends with the view, so the handler cannot run on
    // a destroyed one.
    connect(box, &QMessageBox::finished, this, [this, box, shareButton] {
        confirmShare_ = false;
        // The null test matters by itself: clickedButton() can be null too, and two nulls would
        // compare as equal and pass for consent. Cancel, Escape and closing the box all end here.
        if (!shareButton || box->clickedButton() != shareButton)
            return;
        // The setting comes before the restart, so that the server comes back up with sharing on.
        // As in `shareClicked`, a server that is off stays off.
        engine_.setShareOnNetwork(true);
        if (engine_.isOn())
            engine_.restart();
    });
    box->open();
}
