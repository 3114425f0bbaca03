#pragma once

#include <QByteArray>
#include <QString>

// Qt's document reader builds and frees its tree by recursion: an answer
// nesting its elements some ten thousand deep (a few hundred kilobytes)
// overflows the reading thread's stack and ends the program. What comes
// from outside is measured first, without recursion, and refused past the
// bound; no page or answer a site or service really sends comes near it.
namespace XmlNesting {

constexpr int kMaxDepth = 256;

// False when elements open more than maxDepth deep. Text that is not
// well-formed otherwise passes: the reader refuses it. (Qt bounds what an
// entity expands to, so entities cannot hide much depth.)
bool withinBound(const QByteArray& xml, int maxDepth = kMaxDepth);
bool withinBound(const QString& xml, int maxDepth = kMaxDepth);

}  // namespace XmlNesting
