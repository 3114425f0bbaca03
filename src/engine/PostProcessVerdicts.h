#pragma once

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>

class NzbFiles;

// What the stages of an NZB's post-processing run found about its files:
// whether PAR2 vouched for them or could not repair them, and which files
// its extraction wrote. They decide whether the run ends well. GUI thread.
class PostProcessVerdicts
{
public:
    // PAR2 verification (or repair) of this run succeeded: the NZB ends well
    // even when files had missing or damaged articles.
    bool isVouched(NzbFiles* nzb) const { return vouched.contains(nzb); }
    void setVouched(NzbFiles* nzb, bool on);
    // A PAR2 repair was needed but could not be made: only an extraction
    // that checks every file may still end the NZB well.
    bool isUnrepaired(NzbFiles* nzb) const { return unrepaired.contains(nzb); }
    void setUnrepaired(NzbFiles* nzb, bool on);
    // Both PAR2 verdicts go (the files are verified again, or the run ended).
    void clearPar2(NzbFiles* nzb);

    // The outcome of the run that ends now, given success: a repair that
    // could not be made, or missing and damaged articles no PAR2 check
    // vouched for, make it a failure. The PAR2 verdicts are used up.
    bool settle(NzbFiles* nzb, bool success);

    void setExtractedFiles(NzbFiles* nzb, const QStringList& files);
    // Empty for an NZB that is not the one they were recorded for.
    QStringList extractedFiles(NzbFiles* nzb) const;

    // Everything kept about the NZB goes.
    void forget(NzbFiles* nzb);

private:
    QSet<NzbFiles*> vouched;
    QSet<NzbFiles*> unrepaired;
    QHash<NzbFiles*, QStringList> extracted;
    // Who the extracted files were recorded for: a dead NZB whose address was
    // reused by a new one must not hand its files on.
    QHash<NzbFiles*, QPointer<NzbFiles>> extractedOwners;
};
