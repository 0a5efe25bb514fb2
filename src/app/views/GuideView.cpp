/*
 * Builds the three-step first-run page once, then keeps it matched to the shared state. The
 * constructor makes the controls of all three steps and connects signals of the engine, the model
 * list, the memory and the download queue to refresh(), which reads them all again and sets texts,
 * visibility and enabled states. The two done flags that refresh() stores are what stepDone() and
 * drawSymbols() work from. The buttons act on shared state: a click queues a download, opens a
 * chat or writes the "guideDone" preference.
 */
#include "app/views/GuideView.h"

#include "app/AppState.h"
#include "core/Fmt.h"
#include "core/Prefs.h"
#include "core/views/Icons.h"
#include "core/views/ProminentButton.h"
#include "core/views/Style.h"
#include "engine/EngineManager.h"
#include "engine/views/EngineInstallView.h"
#include "library/ModelCatalog.h"
#include "library/views/DownloadProgressView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int symbolSize = 26;

// A step's panel: corner radius 12, the secondary colour at 8%.
class StepCard : public QWidget {
public:
    explicit StepCard(QWidget *parent)
        : QWidget(parent) {
        // Maximum makes the size hint the greatest height, so a card never grows past its content;
        // the spare height goes to the stretch at the end of the column.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = palette().color(QPalette::PlaceholderText);
        // Scales the colour's own alpha instead of replacing it, so a palette colour that is
        // already translucent stays in proportion: 0.5 becomes 0.04.
        c.setAlphaF(float(c.alphaF() * 0.08));
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        p.fillPath(path, c);
    }
};

QFont title3() {
    QFont f = Style::headline();
    // A font sized in pixels reports a point size of -1, which can't be scaled; it keeps the
    // headline's size. A 10 pt headline becomes 11.5 pt.
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * 1.15);
    return f;
}

// One step: its symbol on the left, the title and `content` on the right.
QVBoxLayout *step(QVBoxLayout *column, QWidget *parent, int number, const QString &title,
                  QLabel **symbol) {
    auto *card = new StepCard(parent);
    card->setObjectName(QStringLiteral("guideStep%1").arg(number));
    card->setAccessibleName(title);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    *symbol = new QLabel(card);
    (*symbol)->setObjectName(QStringLiteral("guideStep%1Symbol").arg(number));
    (*symbol)->setFixedSize(symbolSize, symbolSize);
    row->addWidget(*symbol, 0, Qt::AlignTop);
    auto *right = new QVBoxLayout;
    right->setSpacing(8);
    auto *heading = Style::label(title, title3(), card);
    heading->setObjectName(QStringLiteral("guideStep%1Title").arg(number));
    right->addWidget(heading);
    row->addLayout(right, 1);
    column->addWidget(card);
    // The caller fills this layout with widgets made under another parent; as the layout already
    // belongs to the card's, adding them makes them the card's children.
    return right;
}

} // namespace

GuideView::GuideView(AppState &app, EngineManager &engine, QWidget *parent)
    : QWidget(parent)
    , app_(app)
    , engine_(engine) {
    setObjectName(QStringLiteral("guide"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes to the controls, which scroll into view; the page itself is no stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);

    auto *page = new QWidget(scroll);
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget(page);
    content->setObjectName(QStringLiteral("guideColumn"));
    // The 60 is the column's left and right margins of 30 each, which leaves at most 640 for the
    // cards.
    content->setMaximumWidth(640 + 60);
    centre->addStretch(1);
    // The stretch of 100 against 1 on each side gives the column nearly all the width until it
    // reaches its maximum; beyond that the rest is shared by the sides. In a page 1000 wide the
    // column is 700, with 150 on either side.
    centre->addWidget(content, 100);
    centre->addStretch(1);
    scroll->setWidget(page);

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(16);
    auto *title = Style::label(tr("Welcome to Vantrel"), Style::title(), content);
    title->setObjectName(QStringLiteral("guideTitle"));
    column->addWidget(title);
    intro_ = Style::label({}, QFont(), content);
    intro_->setObjectName(QStringLiteral("guideIntro"));
    Style::secondary(intro_);
    column->addWidget(intro_);

    // Step 1: the engine.
    QVBoxLayout *one = step(column, content, 1, tr("Get the engine"), &symbols_[0]);
    engineReady_ = Style::label({}, QFont(), content);
    engineReady_->setObjectName(QStringLiteral("guideEngineReady"));
    one->addWidget(engineReady_);
    engineOffer_ = new QWidget(content);
    engineOffer_->setObjectName(QStringLiteral("guideEngineOffer"));
    auto *offer = new QVBoxLayout(engineOffer_);
    offer->setContentsMargins(0, 0, 0, 0);
    offer->setSpacing(8);
    offer->addWidget(
        Style::label(tr("Ollama is the program that runs the models."), QFont(), engineOffer_));
    offer->addWidget(new EngineInstallView(engine, engineOffer_));
    one->addWidget(engineOffer_);

    // Step 2: the best pick for this computer's memory.
    QVBoxLayout *two = step(column, content, 2, tr("Pick a model"), &symbols_[1]);
    auto *pickRow = new QHBoxLayout;
    pickRow->setSpacing(6);
    auto *star = new QLabel(content);
    star->setObjectName(QStringLiteral("guideStar"));
    star->setPixmap(Icons::tinted(Symbol::star, Style::yellow()).pixmap(16, 16));
    pickRow->addWidget(star);
    pickName_ = Style::label({}, Style::headline(), content);
    pickName_->setObjectName(QStringLiteral("guidePickName"));
    pickRow->addWidget(pickName_, 1);
    two->addLayout(pickRow);
    pickLine_ = Style::label({}, Style::callout(), content);
    pickLine_->setObjectName(QStringLiteral("guidePickLine"));
    Style::secondary(pickLine_);
    two->addWidget(pickLine_);
    modelInstalled_ = Style::label(tr("A model is installed."), QFont(), content);
    modelInstalled_->setObjectName(QStringLiteral("guideModelInstalled"));
    two->addWidget(modelInstalled_);
    progress_ = new DownloadProgressView(app.queue(), Qt::AlignLeft, content);
    progress_->setObjectName(QStringLiteral("guideProgress"));
    progress_->setFixedWidth(320);
    two->addWidget(progress_, 0, Qt::AlignLeft);
    download_ = new ProminentButton({}, content);
    download_->setObjectName(QStringLiteral("guideDownload"));
    two->addWidget(download_, 0, Qt::AlignLeft);
    connect(download_, &QPushButton::clicked, this, [this] {
        // The pick is looked up at the click, not kept from when the button was made, so it fits
        // the memory size known by then.
        const CatalogModel &pick = ModelCatalog::bestPick(app_.memory().bytes());
        app_.queue().enqueue(pick.name, pick.sizeBytes);
    });

    // Step 3: the chat.
    QVBoxLayout *three = step(column, content, 3, tr("Chat"), &symbols_[2]);
    open_ = new ProminentButton(tr("Open a chat"), content);
    open_->setObjectName(QStringLiteral("guideOpenChat"));
    three->addWidget(open_, 0, Qt::AlignLeft);
    connect(open_, &QPushButton::clicked, this, &GuideView::openChat);

    auto *skipRow = new QHBoxLayout;
    skipRow->addStretch(1);
    skip_ = new QPushButton(content);
    skip_->setObjectName(QStringLiteral("skipGuide"));
    skipRow->addWidget(skip_);
    column->addLayout(skipRow);
    column->addStretch(1);
    connect(skip_, &QPushButton::clicked, this, &GuideView::skip);

    connect(&app.lists(), &ModelLists::installedChanged, this, &GuideView::refresh);
    connect(&app.memory(), &MachineMemory::changed, this, &GuideView::refresh);
    connect(&engine, &EngineManager::enginePathChanged, this, &GuideView::refresh);
    connect(&engine, &EngineManager::endpointChanged, this, &GuideView::refresh);
    connect(&app.queue(), &DownloadQueue::itemsChanged, this, &GuideView::refresh);
    connect(&app.queue(), &DownloadQueue::itemChanged, this, [this](const QString &id) {
        // Changes to other models' downloads alter nothing shown here. The queue's id is compared
        // with the normalized name, since the catalog's own spelling may differ from it.
        if (id == ModelCatalog::normalized(ModelCatalog::bestPick(app_.memory().bytes()).name))
            refresh();
    });
    // Must come last: it touches the widgets of all three steps, and fills the labels and buttons
    // that were made with empty text.
    refresh();
}

// Reports the flags refresh() stored, not the live state; any number other than 1 or 2 gives
// false.
bool GuideView::stepDone(int step) const {
    return step == 1 ? engineDone_ : step == 2 ? modelDone_ : false;
}

void GuideView::refresh() {
    // A server someone else runs needs nothing installed here, and keeps nothing here.
    const bool remote = engine_.isRemote();
    const QString host = engine_.endpoint().displayHost();
    // With a remote server no local program is looked for; otherwise a known path is enough,
    // whether or not the engine is running.
    const bool engineKnown = remote || engine_.enginePath().has_value();
    intro_->setText(
        remote ? tr("Three steps and you are chatting with an AI. Messages go to %1.").arg(host)
               : tr("Three steps and you are chatting with an AI that runs only on "
                    "this computer."));
    engineReady_->setText(remote ? tr("The models run on %1.").arg(host)
                                 : tr("Ollama is ready on this computer."));
    // Any installed model completes step 2, not just the pick.
    const bool installed = !app_.lists().installed().isEmpty();
    const CatalogModel &pick = ModelCatalog::bestPick(app_.memory().bytes());
    const std::optional<DownloadItem> item = app_.queue().item(pick.name);

    engineReady_->setVisible(engineKnown);
    engineOffer_->setVisible(!engineKnown);

    pickName_->setText(
        tr("%1 (%2)", "a model and its size").arg(pick.name, ModelCatalog::shown(pick.sizeLabel)));
    pickLine_->setText(
        tr("%1. Best pick for %2 of memory.")
            .arg(ModelCatalog::shown(pick.bestFor), Fmt::bytes(qint64(app_.memory().bytes()))));
    // Exactly one of the line, the progress and the button shows: the line once a model is
    // installed, else the progress if the pick is in the queue, else the button. With another
    // model installed while the pick is still queued, the line wins.
    modelInstalled_->setVisible(installed);
    progress_->setVisible(!installed && item.has_value());
    if (!installed && item)
        progress_->setItem(*item);
    download_->setVisible(!installed && !item);
    download_->setText(tr("Download %1").arg(pick.name));
    download_->setAccessibleName(download_->text());
    // The button stays visible but disabled until step 1 is done.
    download_->setEnabled(engineKnown);
    open_->setEnabled(installed);
    // Step 3 is the chat itself: with the other two done there is nothing left to skip.
    skip_->setText(engineKnown && installed ? tr("Done") : tr("Skip the guide"));
    skip_->setAccessibleName(skip_->text());

    // refresh() also runs on changes to the pick's download, so the symbols are redrawn only when
    // a flag changes. The null pixmap test covers the first call, when both flags may rightly
    // still be false and nothing would otherwise be drawn.
    if (engineDone_ != engineKnown || modelDone_ != installed || symbols_[0]->pixmap().isNull()) {
        // Both flags are set before drawing, because drawSymbols() reads them through stepDone().
        engineDone_ = engineKnown;
        modelDone_ = installed;
        drawSymbols();
    }
}

void GuideView::drawSymbols() {
    static const Symbol numbers[3] = {Symbol::step1, Symbol::step2, Symbol::step3};
    for (int i = 0; i < 3; ++i) {
        const bool done = stepDone(i + 1);
        const QIcon icon =
            done ? Icons::tinted(Symbol::checkmark, Style::green()) : Icons::accent(numbers[i]);
        symbols_[i]->setPixmap(icon.pixmap(symbolSize, symbolSize));
        // The pixmap carries no text, so the step's state is given to screen readers here.
        symbols_[i]->setAccessibleName(done ? tr("Done") : tr("Step %1").arg(i + 1));
    }
}

void GuideView::changeEvent(QEvent *event) {
    // The symbols are pixmaps with their colours already painted in, so a new palette reaches them
    // only by drawing them again.
    if (event->type() == QEvent::PaletteChange)
        drawSymbols();
    QWidget::changeEvent(event);
}

void GuideView::openChat() {
    // Done first: the working layout must be in place when the chat tab is selected.
    Prefs::shared().setGuideDone(true);
    // The button is disabled while nothing is installed, but this method is public and can be
    // called then too; it leads to the models tab instead.
    const QList<InstalledModel> installed = app_.lists().installed();
    // The content view puts the cursor in the message field once the chat shows.
    if (!installed.isEmpty())
        app_.openChat(installed.first().name);
    else
        app_.setTab(AppTab::models);
}

void GuideView::focusFirstControl() {
    // Follows the Tab order from the guide itself and stops at the first widget outside it, or on
    // coming back round to the guide. If no control qualifies, the focus stays where it was.
    for (QWidget *w = nextInFocusChain(); w != this && isAncestorOf(w); w = w->nextInFocusChain()) {
        // Visibility is judged relative to the guide, so the test doesn't depend on the window
        // being on screen. With the engine known and nothing installed or queued, the hidden
        // install offer is passed over and the download button is reached.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void GuideView::skip() {
    // The guide doesn't hide itself; the content view follows the preference and switches the
    // layout.
    Prefs::shared().setGuideDone(true);
}
