#include "engine/PostProcessVerdicts.h"

#include "engine/NzbFiles.h"

void PostProcessVerdicts::setVouched(NzbFiles* nzb, bool on)
{
    if (on)
        vouched.insert(nzb);
    else
        vouched.remove(nzb);
}

void PostProcessVerdicts::setUnrepaired(NzbFiles* nzb, bool on)
{
    if (on)
        unrepaired.insert(nzb);
    else
        unrepaired.remove(nzb);
}

void PostProcessVerdicts::clearPar2(NzbFiles* nzb)
{
    unrepaired.remove(nzb);
    vouched.remove(nzb);
}

bool PostProcessVerdicts::settle(NzbFiles* nzb, bool success)
{
    // A repair that was needed and could not be made leaves damaged files
    // behind; only an extraction that checked every file clears that.
    if (unrepaired.remove(nzb))
        success = false;
    // Missing or damaged articles leave a success only to a PAR2 check.
    if (!vouched.remove(nzb) && !nzb->allFilesClean())
        success = false;
    return success;
}

void PostProcessVerdicts::setExtractedFiles(NzbFiles* nzb, const QStringList& files)
{
    extracted.insert(nzb, files);
    extractedOwners.insert(nzb, QPointer<NzbFiles>(nzb));
}

QStringList PostProcessVerdicts::extractedFiles(NzbFiles* nzb) const
{
    if (!nzb || !extractedOwners.value(nzb))
        return QStringList();
    return extracted.value(nzb);
}

void PostProcessVerdicts::forget(NzbFiles* nzb)
{
    extracted.remove(nzb);
    extractedOwners.remove(nzb);
    clearPar2(nzb);
}
