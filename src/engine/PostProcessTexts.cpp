/*
 * Turns the numeric result codes of the PAR2 and unrar workers into sentences for the user. Both
 * functions are plain switches that keep nothing between calls. The texts are looked up in
 * DownloadNzbManager's translation context, so translation files must list them under that class
 * and not under this namespace.
 */
#include "engine/PostProcessTexts.h"

#include "engine/DownloadNzbManager.h"
#include "engine/UnrarWorker.h"
#include "platform/ParInterface.h"

namespace PostProcessTexts {

// The code arrives as a plain int, so the compiler cannot warn when a new status has no case here;
// such a status falls to the default and shows nothing.
QString par2CodeText(int code)
{
    switch (code) {
    case ParInterface::StatusRepairPossible:
        // The adjacent literals are joined before tr() sees them, so the whole sentence is the
        // lookup key. Changing the wording of a text here loses its translation until the
        // translation files follow.
        return DownloadNzbManager::tr("Data files are damaged and there is enough recovery data "
                                      "available to repair them");
    case ParInterface::StatusInvalidArguments:
        return DownloadNzbManager::tr("There was something wrong with the command line arguments");
    case ParInterface::StatusInsufficientCriticalData:
        return DownloadNzbManager::tr("The PAR2 files did not contain sufficient information about "
                                      "the data files to be able to verify them");
    case ParInterface::StatusRepairFailed:
        return DownloadNzbManager::tr("Repair completed but the data files still appear to be "
                                      "damaged");
    case ParInterface::StatusFileIOError:
        return DownloadNzbManager::tr("An error occured when accessing files");
    case ParInterface::StatusLogicError:
        return DownloadNzbManager::tr("An internal error occurred");
    case ParInterface::StatusMemoryError:
        return DownloadNzbManager::tr("Out of memory");
    case ParInterface::StatusFailedToStart:
        return DownloadNzbManager::tr("Failed to start PAR2: you may have insufficient permissions "
                                      "to invoke the program");
    case ParInterface::StatusCancelled:
        // The PAR2 worker was stopped while it verified (shutdown).
        return DownloadNzbManager::tr("Verification stopped by user");
    default:
        // A null string, for which isEmpty() is true: the caller can test for it and choose a text
        // of its own.
        return QString();
    }
}

// Works as par2CodeText does, but for the worker's own codes. The two sets of numbers are
// separate, so a code must go to the function of the worker that reported it.
QString unrarErrorText(int code)
{
    switch (code) {
    case UnrarWorker::DestinationFailed:
        return DownloadNzbManager::tr("Failed to create extract directory");
    case UnrarWorker::OpenFailed:
        return DownloadNzbManager::tr("Failed to open file");
    case UnrarWorker::ListFailed:
        return DownloadNzbManager::tr("Failed to list archives");
    case UnrarWorker::HeaderFailed:
        return DownloadNzbManager::tr("Failed to parse RAR archive file");
    case UnrarWorker::Stopped:
        return DownloadNzbManager::tr("Stop required by user");
    case UnrarWorker::FilesFailed:
        return DownloadNzbManager::tr("Unrar error encountered while processing files");
    case UnrarWorker::PasswordNeeded:
        return DownloadNzbManager::tr("Unrar error : password needed in order to extract");
    default:
        return QString();
    }
}

}  // namespace PostProcessTexts
