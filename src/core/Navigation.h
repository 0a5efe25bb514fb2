#pragma once
// What the screens ask of the application around them: which tab shows and where a chat
// starts. The application implements it; a screen is handed it and nothing more.
#include <QString>

enum class AppTab { models, chat, server };

class Navigation {
public:
    virtual ~Navigation() = default;
    virtual void setTab(AppTab tab) = 0;
    // A new conversation with the default model, or a banner when nothing is installed.
    virtual void newChat() = 0;
    // Shows a conversation for the model, reusing the selected one while it is empty.
    virtual void openChat(const QString &model) = 0;

protected:
    Navigation() = default;
    Navigation(const Navigation &) = default;
    Navigation &operator=(const Navigation &) = default;
};
