#pragma once
// Keeps an unpacked engine release to itself: what tar is allowed to keep, how much room
// the archive needs, and a tree in which nothing points outside and the program found is
// one of the archive's own regular files. Links are never followed out of the tree.
#include <QString>
#include <QStringList>

#include <optional>

namespace UnpackedTree {

// Lists the archive's members with their sizes (read by `listedSize`).
QStringList listArguments(const QString &archive);
// Unpacks without the archive's owners or permission bits.
QStringList extractArguments(const QString &archive, const QString &into);

// The sum of the member sizes in the output of `tar` run with `listArguments`; absent when
// a line reads neither as a member nor as one of tar's own messages.
std::optional<qint64> listedSize(const QString &listing);

// Walks the tree without following links and leaves only folders, regular files and
// relative links that resolve inside it; every other entry goes (devices, pipes, links out
// or dangling, a file hard-linked to one outside). Folders become 0755 and files 0644, or
// 0755 when the archive marked them executable: no set-id or sticky bit survives. False
// when the tree could not be walked.
bool secure(const QString &root);

// The program, relative to `root`: "bin/ollama" when that is a regular file under a real
// folder, otherwise the first regular file named "ollama" below `root`.
std::optional<QString> findProgram(const QString &root);

// Sets 0755 on root/relative, reaching it through real folders only (no link, no "..");
// 0 on success, else the system's error number (EINVAL for a step that is "..", "." or
// empty, or for something that is not a regular file).
int makeExecutable(const QString &root, const QString &relative);

// Removes the work folders that runs which never finished left in `tempDir`: only entries
// named like ours (an upper-case UUID), never anything they point to.
void removeLeftovers(const QString &tempDir);

} // namespace UnpackedTree
