/*
 * Builds the tab screens and gives each the parts of AppState it needs, so the views get their
 * collaborators through their constructors. The server screen also gets a live feed of loaded
 * model names.
 */
#include "app/views/Screens.h"

#include "app/AppState.h"
#include "conversations/views/ChatView.h"
#include "engine/views/EngineBanner.h"
#include "engine/views/ServerView.h"
#include "library/views/ModelsView.h"

namespace Screens {

ChatParts chatParts(AppState &app) {
    return {app.chats(),  app.chatSelection(), app.generation(), app.lists(),
            app.engine(), app.modelSettings(), app.memory()};
}

ModelsView *models(AppState &app, EngineManager &engine, QWidget *parent) {
    // Reparented into the screen's page by the screen.
    auto *banner = new EngineBanner(app, app, engine);
    return new ModelsView(app.lists(), app.queue(), engine, app.memory(), app, banner, parent);
}

ChatView *chat(AppState &app, QWidget *parent) {
    return new ChatView(chatParts(app), app, parent);
}

ServerView *server(AppState &app, EngineManager &engine, QWidget *parent) {
    auto *view = new ServerView(app, engine, parent);
    // The view cannot read the lists itself: they are handed over as they change.
    const auto showLoaded = [view, &lists = app.lists()] {
        QStringList names;
        for (const LoadedModel &m : lists.loaded())
            names << m.name;
        view->setLoadedModels(names);
    };
    // The view is the connection's context object, so the connection ends when the view is
    // destroyed and the lambda cannot run on a deleted view.
    QObject::connect(&app.lists(), &ModelLists::loadedChanged, view, showLoaded);
    // The signal reports only later changes; this call fills in models that are loaded already.
    showLoaded();
    return view;
}

} // namespace Screens
