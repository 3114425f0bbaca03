// Reads one stored password from standard input and writes it in clear text,
// followed by CR LF, to standard output. Exits with 1 when the input is not
// a stored password. Nothing comes from the command line, so the secret never
// shows in the process list.
#include <QFile>
#include <QString>

#include <cstdio>

#include "servers/OldPasswordForm.h"

int main()
{
    QFile in;
    QFile out;
    if (!in.open(stdin, QIODevice::ReadOnly) || !out.open(stdout, QIODevice::WriteOnly))
        return 2;
    const QByteArray stored = in.readAll();
    QString clear;
    if (!OldPasswordForm::decode(stored, &clear)) {
        std::fputs("not a stored password\n", stderr);
        return 1;
    }
    const QByteArray answer = clear.toUtf8() + "\r\n";
    if (out.write(answer) != answer.size() || !out.flush())
        return 3;
    return 0;
}
