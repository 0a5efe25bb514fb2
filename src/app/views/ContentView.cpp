#include "app/views/ContentView.h"

#include "app/AppState.h"
#include "app/views/BannerRow.h"
#include "app/views/GuideView.h"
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
    , app(app) {
    setObjectName(QStringLiteral("content"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new BannerRow(app, this));

    body = new QStackedWidget(this);
    body->setObjectName(QStringLiteral("body"));
    column->addWidget(body, 1);

    // The guide writes "guideDone" itself; the preference's signal switches the layout. It is
    // made only when it is to be shown.
    makeGuide = [this, &app, &engine] { return new GuideView(app, engine, body); };

    work = new QWidget(body);
    work->setObjectName(QStringLiteral("workingLayout"));
    auto *row = new QHBoxLayout(work);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new SidebarView(app, work));
    auto *divider = new QFrame(work);
    divider->setObjectName(QStringLiteral("sidebarDivider"));
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    divider->setFixedWidth(1);
    row->addWidget(divider);

    // Indexed by AppTab. A screen is made the first time its tab is shown: start-up pays only
    // for the one on screen.
    screens = new QStackedWidget(work);
    screens->setObjectName(QStringLiteral("screens"));
    makeScreen = {
        [this, &app, &engine]() -> QWidget * { return new ModelsView(app, engine, screens); },
        [this, &app]() -> QWidget * { return new ChatView(app, screens); },
        [this, &app, &engine]() -> QWidget * { return new ServerView(app, engine, screens); },
    };
    for (size_t i = 0; i < makeScreen.size(); ++i)
        screens->addWidget(new QWidget(screens)); // stands in until the screen is made
    row->addWidget(screens, 1);
    body->addWidget(work);

    connect(&app, &AppState::tabChanged, this, &ContentView::showTab);
    done = Prefs::shared().guideDone();
    // Follows the preference wherever it is changed.
    connect(&Prefs::shared(), &Prefs::guideDoneChanged, this, [this] {
        const bool value = Prefs::shared().guideDone();
        if (done == value)
            return;
        done = value;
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
    const int index = int(app.tab());
    if (auto &make = makeScreen.at(size_t(index))) {
        QWidget *stand = screens->widget(index);
        QWidget *screen = make();
        screen->setGeometry(screens->contentsRect());
        make = nullptr;
        screens->insertWidget(index, screen);
        screens->removeWidget(stand);
        delete stand;
    }
    screens->setCurrentIndex(index);
}

void ContentView::showGuideOrWork() {
    if (!isVisible())
        return;
    if (!done && makeGuide) {
        guide = makeGuide();
        guide->setGeometry(body->contentsRect());
        makeGuide = nullptr;
        body->insertWidget(0, guide);
    }
    body->setCurrentWidget(done ? work : guide);
}
