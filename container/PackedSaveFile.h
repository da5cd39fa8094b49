#pragma once

#include <QFile>
#include <QString>

// The file a container is saved into. It is written under a fresh name beside the target
// ("<target>.saving-" and eight hex digits) and takes the target's place only in commit(), after
// everything is on disk, so a save that fails or is cut short leaves the previous file as it
// was. Without a commit the new file is removed.
//
// A process killed while saving cannot remove its file. The new file therefore carries an
// advisory lock for as long as its save runs, and every save first removes the files of its own
// target that no live process holds.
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

    // Removes the files that saves of target left behind when they were killed: those no live
    // save holds. Answers how many were removed.
    static int removeStaleSaves(const QString &target);

private:
    // Creates a fresh file at name, locked, or answers -1 (errno tells why).
    static int createLocked(const QString &name);
    void releaseHandle();

    QString m_target;
    // The new file's name and its descriptor, which holds the lock until the file is in place or
    // removed (the QFile only borrows it).
    QString m_temporary;
    int m_handle = -1;
    bool m_committed = false;
};
