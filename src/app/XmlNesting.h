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
// well-formed otherwise passes: the reader refuses it. (Qt bounds what one
// entity expands to, so entities cannot hide much depth.)
bool withinBound(const QByteArray& xml, int maxDepth = kMaxDepth);
bool withinBound(const QString& xml, int maxDepth = kMaxDepth);

// True when the document declares an entity in its internal subset. Qt
// bounds each entity, not how often it is used: a small answer using one
// entity a few hundred thousand times makes the reader's text outgrow the
// memory and ends the program. No answer we read needs one.
bool declaresEntities(const QByteArray& xml);
bool declaresEntities(const QString& xml);

}  // namespace XmlNesting
