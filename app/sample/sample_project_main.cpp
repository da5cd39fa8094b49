/*
 * Hands its one argument to SampleProjectWriter as an absolute folder and reports by exit status:
 * 0 with the project path on stdout, 1 with the writer's reason on stderr, 2 for wrong usage.
 */
#include "app/sample/SampleProjectWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

// zentrix-sample-project DIR: writes the sample project into DIR; open DIR/project.xml in the
// program.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTextStream err(stderr);
    const QStringList arguments = QCoreApplication::arguments();
    // The program name counts too, so one DIR gives 2.
    if (arguments.size() != 2) {
        err << "usage: " << QFileInfo(arguments.value(0)).fileName() << " DIR\n";
        return 2;
    }
    const QString folder = QDir(arguments.at(1)).absolutePath();
    QString error;
    if (!SampleProjectWriter().write(folder, &error)) {
        err << error << '\n';
        return 1;
    }
    QTextStream(stdout) << QDir(folder).filePath(QStringLiteral("project.xml")) << '\n';
    return 0;
}
