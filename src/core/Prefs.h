#pragma once
// The per-user preferences: $XDG_CONFIG_HOME/Vantrel/Vantrel.conf (QSettings, organization
// and application both "Vantrel"). One table in Prefs.cpp names every key with its stored
// name, type, default and change signal; reads and writes go through the typed accessors
// below, so a change made in one window shows in every other at once. A default answers
// reads while nothing is stored and is never written. Adding a setting takes an enum value,
// its table row, its accessors and its signal.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class Prefs : public QObject {
    Q_OBJECT
public:
    enum class Key {
        serverWanted,
        modelSettings,
        guideDone,
        showTrayIcon,
        port,
        shareOnNetwork,
        ownEnginePath,
        manualEnginePath,
        githubAPI,
        serverKind,
        ollamaServerAddress,
        openAIServerAddress,
        trustedCertificates,
        windowGeometry,
        selectedTab,
    };
    Q_ENUM(Key)

    static constexpr int defaultPort = 11435;

    // The one instance, made on first use and kept until the process ends.
    static Prefs &shared();

    // The key's name in the store.
    static QString name(Key key);
    // The stored name of every row of the table, in table order.
    static QStringList names();
    // Moves values stored under a key's former name to its current one (done on first use;
    // tests call it again after writing a former name by hand). A current value wins and
    // the former name is removed either way.
    void migrateRenamedKeys();
    // Whether a value is stored (a default alone does not count).
    bool isStored(Key key) const;
    void remove(Key key);

    // The user's lasting wish to run the server (default true).
    bool serverWanted() const;
    void setServerWanted(bool on);
    // The per-model settings in their stored form (compact JSON; empty when none).
    QByteArray modelSettings() const;
    void setModelSettings(const QByteArray &json);
    bool guideDone() const;
    void setGuideDone(bool done);
    // The tray item is shown while this is true (default false). Stored as "showTrayIcon";
    // older versions stored it as "showMenuBar".
    bool showTrayIcon() const;
    void setShowTrayIcon(bool on);
    // The port the engine uses: 11435 when nothing, 0 or a number outside 1 to 65535 is
    // stored. `storedPort` is what the store holds (0 when nothing).
    int port() const;
    int storedPort() const;
    void setPort(int port);
    bool shareOnNetwork() const;
    void setShareOnNetwork(bool on);
    // Paths of engine programs; empty when none. Setting an empty path removes the key.
    QString ownEnginePath() const;
    void setOwnEnginePath(const QString &path);
    QString manualEnginePath() const;
    void setManualEnginePath(const QString &path);
    // The release service's base address, "https://api.github.com" unless a test stores
    // another one.
    QString githubAPI() const;
    void setGithubAPI(const QString &base);

    // Which engine the app uses: "thisComputer" (our own child, the default), "ollama" (an
    // Ollama server elsewhere) or "openAI" (an OpenAI-compatible server). Anything else
    // reads as "thisComputer".
    QString serverKind() const;
    void setServerKind(const QString &kind);
    // The address last connected to for each kind of server; empty when none. Tokens and
    // keys are never stored here (they live in the system keyring).
    QString ollamaServerAddress() const;
    void setOllamaServerAddress(const QString &address);
    QString openAIServerAddress() const;
    void setOpenAIServerAddress(const QString &address);
    // Certificates the user chose to trust: "host:port" -> SHA-256 fingerprint (hex), one
    // per host and port.
    QStringList trustedCertificates() const;
    void setTrustedCertificates(const QStringList &entries);

    // The main window's size and place (QWidget::saveGeometry); empty when none is stored.
    QByteArray windowGeometry() const;
    void setWindowGeometry(const QByteArray &geometry);
    // The tab last shown: "models" (the default), "chat" or "server".
    QString selectedTab() const;
    void setSelectedTab(const QString &tab);

    // Removes every stored key (tests only); signals each key that held a value.
    void clearAllForTesting();

signals:
    void changed(Prefs::Key key);
    void serverWantedChanged();
    void modelSettingsChanged();
    void guideDoneChanged();
    void showTrayIconChanged();
    void portChanged();
    void shareOnNetworkChanged();
    void ownEnginePathChanged();
    void manualEnginePathChanged();
    void githubAPIChanged();
    void serverKindChanged();
    void ollamaServerAddressChanged();
    void openAIServerAddressChanged();
    void trustedCertificatesChanged();
    void windowGeometryChanged();
    void selectedTabChanged();

private:
    Prefs();
    QVariant read(Key key) const;
    void write(Key key, const QVariant &value);
    void notify(Key key);
};
