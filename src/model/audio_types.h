#pragma once

#include <QStringList>

// The files the player offers to open: every audio type the system's MIME database knows, and of
// the playlist types filed under audio only those the player reads (M3U and PLS). The open panel,
// the desktop entry and the media-player bus service all list these same types.
namespace AudioTypes {

// Names of the audio MIME types ("audio/mpeg", "audio/flac", …), sorted.
QStringList mimeTypeNames();

// Their file name patterns in lower and upper case ("*.mp3", "*.MP3", …), sorted: file names on
// Linux keep their case, and "SONG.MP3" is as much audio as "song.mp3".
QStringList filePatterns();

// The lower-case suffixes of the audio files among them ("mp3", "flac", …; no playlists): what a
// folder opened in the player is searched for.
QStringList audioFileSuffixes();

} // namespace AudioTypes
