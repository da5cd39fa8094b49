#pragma once

#include <QFile>
#include <QString>

// The file a container is saved into. It is written under a fresh name beside the target and
// takes the target's place only in commit(), after everything is on disk, so a save that fails
// or is cut short leaves the previous file as it was. Without a commit the new file is removed.
class PackedSaveFile : public QFile {
    Q_OBJECT

public:
    explicit PackedSaveFile(const QString &targetPath, QObject *parent = nullptr);
    ~PackedSaveFile() override;

    QString targetPath() const { return m_target; }

    // Creates the new file beside the target, open for reading and writing. The mode must ask
    // for writing.
    bool open(OpenMode mode) override;

    // Makes the new file durable and puts it in place of the target. The file is closed
    // afterwards and fileName() names the target.
    bool commit();

    // Closes and removes the new file; the target stays untouched.
    void discard();

private:
    QString m_target;
    bool m_committed = false;
};
