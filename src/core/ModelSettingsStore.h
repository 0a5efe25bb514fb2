#pragma once
// The per-model settings of this user, kept under the preference "modelSettings". A model
// without an entry uses ModelSettings{}.
#include "core/ModelSettings.h"

#include <QObject>

class ModelSettingsStore : public QObject {
    Q_OBJECT
public:
    // Reads the stored map; a damaged one is ignored as a whole and replaced at the next
    // change.
    explicit ModelSettingsStore(QObject *parent = nullptr);

    const ModelSettingsMap &map() const { return map_; }
    // Every assignment is stored.
    void setMap(ModelSettingsMap map);
    void setSettings(const ModelSettings &settings, const QString &model);
    // The entry for exactly this name, or the defaults.
    ModelSettings settingsFor(const QString &model) const;

signals:
    void changed();

private:
    ModelSettingsMap map_;
};
