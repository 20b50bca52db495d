#pragma once

#include <QStringList>

// The files the player offers to open: every audio type the system's MIME database knows. The open
// panel, the desktop entry and the media-player bus service all list these same types.
namespace AudioTypes {

// Names of the audio MIME types ("audio/mpeg", "audio/flac", …), sorted.
QStringList mimeTypeNames();

// Their file name patterns in lower and upper case ("*.mp3", "*.MP3", …), sorted: file names on
// Linux keep their case, and "SONG.MP3" is as much audio as "song.mp3".
QStringList filePatterns();

} // namespace AudioTypes
