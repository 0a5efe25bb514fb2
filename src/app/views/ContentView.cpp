#include "app/views/ContentView.h"

#include "app/AppState.h"
#include "app/views/BannerRow.h"
#include "app/views/GuideView.h"
#include "app/views/Screens.h"
#include "app/views/SidebarView.h"
#include "conversations/views/ChatView.h"
#include "core/Prefs.h"
#include "engine/views/ServerView.h"
#include "library/views/ModelsView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

ContentView::ContentView(AppState &app, EngineManager &engine, QWidget *parent)
    : QWidget(parent)
    , app_(app) {
    setObjectName(QStringLiteral("content"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    body_ = new QStackedWidget(this);
    body_->setObjectName(QStringLiteral("body"));
    column->addWidget(body_, 1);

    // The guide writes "guideDone" itself; the preference's signal switches the layout. It is
    // made only when it is to be shown.
    makeGuide_ = [this, &app, &engine] { return new GuideView(app, engine, body_); };

    work_ = new QWidget(body_);
    work_->setObjectName(QStringLiteral("workingLayout"));
    auto *row = new QHBoxLayout(work_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new SidebarView(app, work_));
    auto *divider = new QFrame(work_);
    divider->setObjectName(QStringLiteral("sidebarDivider"));
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    divider->setFixedWidth(1);
    row->addWidget(divider);

    // Indexed by AppTab. A screen is made the first time its tab is shown: start-up pays only
    // for the one on screen.
    screens_ = new QStackedWidget(work_);
    screens_->setObjectName(QStringLiteral("screens"));
    makeScreen_ = {
        [this, &app, &engine]() -> QWidget * { return Screens::models(app, engine, screens_); },
        [this, &app]() -> QWidget * { return Screens::chat(app, screens_); },
        [this, &app, &engine]() -> QWidget * { return Screens::server(app, engine, screens_); },
    };
    for (size_t i = 0; i < makeScreen_.size(); ++i)
        screens_->addWidget(new QWidget(screens_)); // stands in until the screen is made
    row->addWidget(screens_, 1);
    body_->addWidget(work_);

    // Made after the sidebar, so Tab reaches the sidebar first; shown above the body.
    column->insertWidget(0, new BannerRow(app, this));

    connect(&app, &AppState::tabChanged, this, &ContentView::showTab);
    // Wherever a chat is opened from (a model's row, the guide), the cursor goes where the
    // user types.
    connect(&app, &AppState::chatOpened, this, [this] {
        if (auto *chat = screens_->findChild<ChatView *>(); chat && chat->isVisible())
            chat->focusComposer();
    });
    done_ = Prefs::shared().guideDone();
    // Follows the preference wherever it is changed.
    connect(&Prefs::shared(), &Prefs::guideDoneChanged, this, [this] {
        const bool value = Prefs::shared().guideDone();
        if (done_ == value)
            return;
        done_ = value;
        showGuideOrWork();
        emit guideDoneChanged();
    });
    showTab();
    showGuideOrWork();
}

void ContentView::setGuideDone(bool value) {
    Prefs::shared().setGuideDone(value);
}

void ContentView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    showTab();
    showGuideOrWork();
}

void ContentView::showTab() {
    // Screens are made while on screen only. By then the window is laid out, so a new screen
    // is laid out once, at its real size; made before, Qt lays it out at a size it never has
    // and then again.
    if (!isVisible())
        return;
    const int index = int(app_.tab());
    if (auto &make = makeScreen_.at(size_t(index))) {
        QWidget *stand = screens_->widget(index);
        QWidget *screen = make();
        screen->setGeometry(screens_->contentsRect());
        make = nullptr;
        screens_->insertWidget(index, screen);
        screens_->removeWidget(stand);
        delete stand;
    }
    screens_->setCurrentIndex(index);
}

void ContentView::showGuideOrWork() {
    if (!isVisible())
        return;
    if (!done_ && makeGuide_) {
        guide_ = makeGuide_();
        guide_->setGeometry(body_->contentsRect());
        makeGuide_ = nullptr;
        body_->insertWidget(0, guide_);
    }
    QWidget *shown = done_ ? work_ : guide_;
    if (body_->currentWidget() == shown && shownOnce_)
        return;
    shownOnce_ = true;
    body_->setCurrentWidget(shown);
    // While the guide shows, the focus is in it, on its first control.
    if (!done_)
        guide_->focusFirstControl();
}
