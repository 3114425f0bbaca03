#pragma once

#include <QString>

// The names of the files in the queue folder: the records "Nzb_<id>", their
// backups "Nzb_<id>.rec" and change logs "Nzb_<id>.log", and the temporary
// files of their atomic writes. Anything else there is not ours.
class NzbRecordNames
{
public:
    static bool isBackupName(const QString& name);
    // "Nzb_" and a decimal number: the only names a record of ours can have.
    static bool isRecordName(const QString& name);
    // A record or backup whose atomic write was cut short (killed, disk
    // full): the temporary file the write goes through, "<name>.XXXXXX". The
    // file it was to replace is still whole beside it.
    static bool isUnfinishedWrite(const QString& name);
    // "Nzb_<id>.log": a record's change log, read with its record.
    static bool isLogName(const QString& name);
    // "Nzb_<id>.log.bad-<date-time>": a damaged change log kept aside.
    static bool isSetAsideLog(const QString& name);
    // The id of a record name (isRecordName).
    static int recordId(const QString& recordName);
};
