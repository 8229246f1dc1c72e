// Where the window's runs put their folders: beside the program when it can
// be written, else in the user's Pictures folder.
#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>

// The folder that holds the run folders: `programFolder` when files can be
// written there, else `picturesFolder`/Kestrix (made when missing), so a
// program installed in a system folder still works for a normal user.
// Empty, and nothing made, when neither will do (no Pictures folder is
// known).
std::filesystem::path RunsFolder(const QString& programFolder, const QString& picturesFolder);
// The same for this process: the folder of the program file, else the
// user's Pictures folder.
std::filesystem::path RunsFolder();

// The user's Pictures folder, from `homeVariable` (the value of HOME) when
// it is not empty, else from `passwordHome` (the user's home folder in the
// password database). Empty when neither gives a home folder other than the
// file-system root.
QString PicturesFolder(const QByteArray& homeVariable, const QByteArray& passwordHome);
// The same for this process and its user.
QString PicturesFolder();
