#pragma once
// Where the application keeps its files, and a few file-system and port helpers.
// Folder getters compute the path on every call and never create anything.
#include <QString>

#include <functional>
#include <optional>

namespace AppPaths {

QString appDir();    // $XDG_DATA_HOME/Vantrel
QString engineDir(); // appDir/engine
QString modelsDir(); // appDir/models
QString chatsDir();  // appDir/chats
QString tempDir();   // appDir/tmp
// tempDir/pasted: images pasted into the message field, kept until sent; emptied at start.
QString pastedDir();

// $XDG_RUNTIME_DIR/Vantrel when that folder is usable, else appDir/run: small files that
// describe this session (the engine child we started).
QString runtimeDir();

// Creates the folder and its parents, each one made here the owner's only (0700) whatever
// the umask; an existing folder keeps its mode. Errors are swallowed.
void ensure(const QString &folder);

// A file named "ollama" directly in the folder, else the first regular file of that name
// anywhere below it.
std::optional<QString> findBinary(const QString &folder);

// The first free port among after+1 … after+200.
std::optional<int> findFreePort(int after);

// Binds an IPv4 socket to 0.0.0.0:port and closes it again: free when a listener could bind.
bool isPortFree(int port);

// Sum of the sizes of the regular files below the folder; 0 when it cannot be read.
qint64 directorySize(const QString &folder);

// Bytes available on the volume holding `location`; absent when unknown.
std::optional<qint64> freeBytes(const QString &location);

// Tests replace the free-space figure; an empty function restores the real one.
void setFreeBytesOverride(std::function<std::optional<qint64>(const QString &)> f);

} // namespace AppPaths
