#include "app/views/ContentView.h"

#include "app/AppState.h"
#include "app/views/BannerRow.h"
#include "app/views/GuideView.h"
#include "app/views/PlaceholderScreen.h"
#include "app/views/SidebarView.h"
#include "core/Prefs.h"
#include "engine/views/ServerView.h"
#include "library/views/ModelsView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {}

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

    // The guide writes "guideDone" itself; the preference's signal switches the layout.
    guide = new GuideView(app, engine, body);
    body->addWidget(guide);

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

    // Indexed by AppTab.
    screens = new QStackedWidget(work);
    screens->setObjectName(QStringLiteral("screens"));
    screens->addWidget(new ModelsView(app, engine, screens));
    auto *chat = new PlaceholderScreen(QStringLiteral("Chat"),
                                       QStringLiteral("Conversations will appear here."), screens);
    chat->setObjectName(QStringLiteral("chatScreen"));
    screens->addWidget(chat);
    screens->addWidget(new ServerView(app, engine, screens));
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

void ContentView::showTab() {
    screens->setCurrentIndex(int(app.tab()));
}

void ContentView::showGuideOrWork() {
    body->setCurrentWidget(done ? work : guide);
}
