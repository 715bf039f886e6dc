/*
 * The program file's name with only its final extension removed.
 */
#include "app/program_name.h"

#include <QCoreApplication>
#include <QFileInfo>

QString ProgramBaseName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}
