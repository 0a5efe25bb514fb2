#pragma once
// The status colour of an engine state, shared by the toolbar and the server screen.
#include "engine/EngineManager.h"

#include <QColor>

namespace EngineViews {

// Grey, orange, green or red.
QColor stateColor(EngineManager::State::Kind kind);

} // namespace EngineViews
