#pragma once
// Case-insensitive substring tests for the chat list's search, without lowered copies.
#include <QStringView>

namespace TextSearch {

// True when `needle` occurs in `haystack`, case ignored. An empty needle is found
// everywhere. ASCII needles (the usual case) take a vectorised scan with ASCII case
// folding; others fall back to Qt's Unicode case folding.
bool contains(QStringView haystack, QStringView needle);

// The text without spaces and tabs at both ends.
QStringView trimSpacesAndTabs(QStringView text);

} // namespace TextSearch
