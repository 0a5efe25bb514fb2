#pragma once
// The person's own pick of an engine program: a file dialog, then the engine manager
// checks that the file runs and adopts it.
class EngineManager;
class QWidget;

namespace EngineChoice {

// Shows the modal file dialog; returns once it is closed. A picked file is handed to
// EngineManager::chooseEngine, which reports a failure in installError.
void chooseManually(QWidget *parent, EngineManager &engine);

} // namespace EngineChoice
