/*
 * Keeps the settings map in memory and in the preferences, with setMap() as the one way to change
 * it.
 */
#include "core/ModelSettingsStore.h"

#include "core/Prefs.h"

ModelSettingsStore::ModelSettingsStore(QObject *parent)
    : QObject(parent) {
    if (Prefs::shared().isStored(Prefs::Key::modelSettings)) {
        // Going through setMap() writes the map straight back, without the extra members that
        // decode() ignored.
        if (auto map = ModelSettingsCodec::decode(Prefs::shared().modelSettings()))
            setMap(std::move(*map));
    }
}

void ModelSettingsStore::setMap(ModelSettingsMap map) {
    // Stored on every assignment; an encoding failure keeps the change for this run only.
    if (const auto bytes = ModelSettingsCodec::encode(map))
        Prefs::shared().setModelSettings(*bytes);
    // Compared only after storing, so an equal map is still saved but not signalled.
    if (map_ == map)
        return;
    map_ = std::move(map);
    emit changed();
}

void ModelSettingsStore::setSettings(const ModelSettings &settings, const QString &model) {
    // Works on a copy, so that setMap() can still compare with the old map.
    ModelSettingsMap map = map_;
    map.insert(model, settings);
    setMap(std::move(map));
}

ModelSettings ModelSettingsStore::settingsFor(const QString &model) const {
    return map_.value(model, ModelSettings{});
}
