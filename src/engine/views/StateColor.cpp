/*
 * Maps an engine state to its status colour; the kinds without a colour of their own leave the
 * switch for the grey return below it.
 */
#include "engine/views/StateColor.h"

#include "core/views/Style.h"

namespace EngineViews {

QColor stateColor(EngineManager::State::Kind kind) {
    using Kind = EngineManager::State::Kind;
    switch (kind) {
    case Kind::starting:
        return Style::orange();
    case Kind::running:
        return Style::green();
    case Kind::failed:
        return Style::red();
    case Kind::notInstalled:
    case Kind::stopped:
        break;
    }
    return Style::grey();
}

} // namespace EngineViews
