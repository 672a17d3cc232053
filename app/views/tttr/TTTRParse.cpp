/*
 * Finds the data file that a recorded TTTR run left on disk, and builds the parser program's
 * arguments for it. recordedFile makes a short list of candidate names from the run's reported
 * first file or its typed name. It gets the folders the run could have written to from
 * candidateFolders, then returns the first candidate that exists as a file. modeArguments builds
 * the mode, resolution and family arguments from the device model tables.
 */
#include "app/views/tttr/TTTRParse.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/core/ModelTable.h"
#include "app/views/recording/RecordingInputs.h"

namespace tttrparse {

namespace {

// Segment 0 of a segmented name ("run_s3.dat" -> "run_s0.dat"), else empty.
QString firstSegment(const QString& name) {
    // The greedy first group settles on the last "_s" that is followed by digits and then an
    // extension with no dot or slash, so "a_s1_s12.bin" becomes "a_s1_s0.bin".
    static const QRegularExpression segmented(QStringLiteral("^(.*_s)([0-9]+)(\\.[^./\\\\]+)$"));
    const QRegularExpressionMatch m = segmented.match(name);
    // A name that is already segment 0 gives an empty result, so the caller never lists the same
    // name twice.
    if (!m.hasMatch() || m.captured(2) == QLatin1String("0")) return QString();
    return m.captured(1) + QStringLiteral("0") + m.captured(3);
}

QStringList candidateFolders(const RunRecord& run) {
    // Only splitUnit 2 sends the data one folder deeper; every other value searches the save
    // folder alone.
    if (run.splitUnit != 2) return {run.savePath};
    if (run.manualName) {
        // A typed name that is not plain gives no folder, so recordedFile returns an empty text.
        if (!recording::isPlainFileName(run.fileName)) return {};
        return {QDir(run.savePath).filePath(run.fileName)};
    }
    // Stamped by the worker: the newest sub-folder that holds the file.
    QStringList folders;
    const QFileInfoList subs =
        QDir(run.savePath).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time);
    for (const QFileInfo& sub : subs) folders.append(sub.absoluteFilePath());
    return folders;
}

}  // namespace

QStringList modeArguments(int mode, int devType, int binResolution) {
    QString modeText;
    QString resolution;
    if (mode == task::T2) {
        modeText = QStringLiteral("T2");
        // T2 uses the model's finest resolution and ignores binResolution.
        resolution = QString::number(modelOf(devType).finestPs);
    } else {
        modeText = QStringLiteral("T3");
        resolution = QString::number(binResolution);
    }
    return {modeText, resolution, QString::fromLatin1(familyOf(devType).parserName)};
}

QString recordedFile(const RunRecord& run) {
    QStringList names;
    if (!run.firstFile.isEmpty()) {
        const QString first = firstSegment(run.firstFile);
        if (!first.isEmpty()) names.append(first);
        names.append(run.firstFile);
    } else if (run.manualName && recording::isPlainFileName(run.fileName)) {
        names = QStringList{run.fileName + QStringLiteral("_s0.dat"), run.fileName + QStringLiteral(".dat")};
    }
    // Folders form the outer loop, so a later name in an earlier folder beats segment 0 in a later
    // folder.
    for (const QString& folder : candidateFolders(run)) {
        for (const QString& name : names) {
            const QFileInfo file(QDir(folder).filePath(name));
            if (file.isFile()) return QDir::cleanPath(file.absoluteFilePath());
        }
    }
    return QString();
}

}  // namespace tttrparse
