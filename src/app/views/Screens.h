#pragma once
// The three tab screens made from the application's owners: each is handed only what it
// uses. The content view makes them this way; tests and tools do the same.
#include "conversations/views/ChatPane.h"

class AppState;
class ChatView;
class EngineManager;
class ModelsView;
class QWidget;
class ServerView;

namespace Screens {
ChatParts chatParts(AppState &app);
// The models screen with the engine's banner above the library.
ModelsView *models(AppState &app, EngineManager &engine, QWidget *parent = nullptr);
ChatView *chat(AppState &app, QWidget *parent = nullptr);
ServerView *server(AppState &app, EngineManager &engine, QWidget *parent = nullptr);
} // namespace Screens
