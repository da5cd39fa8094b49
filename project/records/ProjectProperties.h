#pragma once

#include <QDateTime>
#include <QString>

// Per-project values kept in "ProjectsProperties.ini" in the application's writable data
// folder: one group per project key with the file's date and time and whether it is pinned.
// An empty key names no project: reading answers the defaults and changing does nothing.
namespace ProjectProperties {

// The full path of the settings file, worked out once at start-up from the writable data
// location; it stays the same when that location changes later.
QString settingsPath();

QDateTime fileDateTime(const QString &key);
bool filePin(const QString &key);
void setFileDateTime(const QString &key, const QDateTime &dateTime);
void setFilePin(const QString &key, bool pin);
void remove(const QString &key);
// Moves the values present under from to to and removes from.
void move(const QString &from, const QString &to);

} // namespace ProjectProperties
