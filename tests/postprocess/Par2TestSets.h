#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "TestFiles.h"
#include "TestFixtures.h"

// Recovery sets made by Debian's par2 program at test time.
namespace Par2TestSets {

using Files = QList<QPair<QString, QByteArray>>;

// Writes files into folder and protects them with "<name>.par2" and one
// recovery volume of recovery slices of sliceSize bytes.
inline bool make(const QString& folder, const QString& name, const Files& files, int sliceSize, int recovery,
                 QString* error)
{
    QStringList args{"create",
                     "-q",
                     "-q",
                     "-s" + QString::number(sliceSize),
                     "-c" + QString::number(recovery),
                     "-n1",
                     name + ".par2"};
    for (const auto& file : files) {
        if (!TestFiles::writeFile(folder + "/" + file.first, file.second)) {
            *error = "cannot write " + file.first;
            return false;
        }
        args << file.first;
    }
    return TestFixtures::runPar2(args, folder, error);
}

}  // namespace Par2TestSets
