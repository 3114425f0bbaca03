#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>

// Whether the yEnc articles of a posted file make up the whole file their
// "=ybegin" lines state. An NZB may list fewer articles than were posted,
// and each of those may decode cleanly all the same: only the file's
// articles together show the hole. Each article tells where its data went;
// once all have, verdict() says. Linear in the articles (their ranges come
// in file order almost always, so nothing is sorted then).
class PostedSize
{
public:
    explicit PostedSize(int articles = 0);

    // The article at index (in the file's order) decoded cleanly: the whole
    // file's size its "=ybegin" line states (0 when none, as uuencoded and
    // MIME data have), and the bytes of the file its data covered from
    // begin. A later report for the same index replaces the earlier one.
    void add(int index, quint64 statedSize, quint64 begin, quint64 bytes);
    int articles() const { return parts.size(); }

    enum class Verdict {
        Whole,
        // Nothing to go by: an article without a stated size, or one that
        // did not report (not decoded cleanly, or decoded before a restart
        // whose record kept nothing of it).
        Unknown,
        Short,         // some of [0, size) is covered by no article
        SizesDisagree  // an article states another size than the first one
    };
    struct Result
    {
        Verdict verdict = Verdict::Unknown;
        int index = -1;         // the article it is told on: the last one, or the one that disagrees
        quint64 size = 0;       // stated by the first article that states one
        quint64 covered = 0;    // Short: bytes of [0, size) the articles cover
        quint64 otherSize = 0;  // SizesDisagree: what the article at index states
    };
    Result verdict() const;
    // The same where the articles that did not report were decoded and
    // written before a restart, into an output that is now writtenLength
    // bytes long (negative: not known). Where they went is not known, but
    // no article wrote past the output's end: one ending before the stated
    // size is short.
    Result verdict(qint64 writtenLength) const;

    // What the articles told, as a text without spaces, kept with the
    // NZB's record: after a restart the articles written before it are not
    // fetched again, and tell nothing more. Empty when none told.
    QString placedText() const;
    // Takes back a placedText for the articles written says were written
    // (the others stay as they are). False, with nothing taken, when the
    // text is damaged or names articles this file does not have.
    bool addPlaced(const QString& text, const std::function<bool(int index)>& written);

private:
    struct Part
    {
        quint64 stated = 0;
        quint64 begin = 0;
        quint64 bytes = 0;
        bool known = false;
    };
    QVector<Part> parts;
};
