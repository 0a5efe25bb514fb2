#pragma once
// The Markdown export of a conversation and the atomic file write behind "Export".
#include "conversations/Conversation.h"
#include "core/Error.h"

#include <QString>

namespace Markdown {

// "# <title>\n\n_Model: <model>_\n\n", then per message a "## You" or "## Assistant"
// heading, a <details> block when it carries reasoning, and its body. Nothing is escaped.
QString markdown(const Conversation &conversation);

// The name offered in the save dialog: the title with "/" replaced by "-", plus ".md".
QString suggestedFileName(const QString &title);

// Writes the text as UTF-8, all or nothing: an existing file at `path` is replaced only by
// the complete new text. The error is a SimpleError holding the system's reason.
Result<void> writeFile(const QString &path, const QString &text);

} // namespace Markdown
