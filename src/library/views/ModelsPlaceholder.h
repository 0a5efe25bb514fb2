#pragma once
// The Models tab until the models screen exists: the engine banner at the top and a quiet
// note where the model list will be.
#include <QWidget>

class AppState;
class EngineManager;

class ModelsPlaceholder : public QWidget {
    Q_OBJECT
public:
    ModelsPlaceholder(AppState &app, EngineManager &engine, QWidget *parent = nullptr);
};
