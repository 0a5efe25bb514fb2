#pragma once
// The person's own pick of an engine program: a file dialog, then the engine manager
// checks that the file runs and adopts it.
class EngineManager;
class QWidget;

namespace EngineChoice {

// Opens the window-modal file dialog and returns at once. A picked file is handed to
// EngineManager::chooseEngine, which reports a failure in installError.
void chooseManually(QWidget *parent, EngineManager &engine);

} // namespace EngineChoice
